// The bench check of bramlet-flash.

#include "bench_check.h"

#include <optional>

#include "boot_entry_play.h"
#include "comm.h"
#include "link_host.h"
#include "module1.h"
#include "network_port.h"
#include "profile_record.h"
#include "wire_bytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <optional>

namespace {

const QString kModemManager = QStringLiteral("ModemManager");
const QString kProcessName = QStringLiteral("comm");
const QString kLatencyTimer = QStringLiteral("device/latency_timer");
constexpr int kLowestLatencyMs = 1;
constexpr uint8_t kBootstrapByte = 0x00;

CheckItem Ok(const char* item, const QString& text)
{
    return {QString::fromLatin1(item), true, text, ExitStatus::Done};
}

CheckItem Problem(const char* item, const QString& text, ExitStatus failure)
{
    return {QString::fromLatin1(item), false, text, failure};
}

QString HexByte(uint8_t byte)
{
    return QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0')) + QLatin1Char('h');
}

// The words of a port failure on one line.
QString OneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.simplified();
}

// Collects the boxes of the file checks instead of showing them.
class CheckHost final : public LinkHost {
public:
    void SetStatusText(int, const QString&) override {}
    QString StatusText(int) const override { return {}; }
    void ShowMessage(const QString& text, MessageIcon) override { boxes << OneLine(text); }
    void NotRespondingBox() override {}
    TargetMemory SelectedMemory() const override { return memory; }
    void DoEvents() override { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }
    FileFormat ApplicationFormat() const override { return format; }

    TargetMemory memory = TargetMemory::CpuFlash;
    FileFormat format = FileFormat::Auto;
    QStringList boxes;
};

bool ModemManagerRuns(const QString& processFolder)
{
    const QDir folder(processFolder);
    for (const QString& pid : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        pid.toLongLong(&number);
        if (!number)
            continue;
        QFile name(folder.filePath(pid + QLatin1Char('/') + kProcessName));
        if (name.open(QIODevice::ReadOnly) && QString::fromLatin1(name.readAll().trimmed()) == kModemManager)
            return true;
    }
    return false;
}

CheckItem CheckLatency(const CheckSetup& setup, const CheckSeams& seams)
{
    const QString resolved = QFileInfo(setup.device).canonicalFilePath();
    const QString name = QFileInfo(resolved.isEmpty() ? setup.device : resolved).fileName();
    const QString path = QDir(seams.ttyClassFolder).filePath(name + QLatin1Char('/') + kLatencyTimer);
    QFile timer(path);
    if (!timer.open(QIODevice::ReadOnly))
        return Ok("latency", QStringLiteral("no latency timer (not an FTDI adapter); the driver's low-latency "
                                            "flag is asked for while the port is open"));
    bool number = false;
    const int ms = timer.readAll().trimmed().toInt(&number);
    if (!number || ms <= kLowestLatencyMs)
        return Ok("latency", QStringLiteral("the adapter's latency timer is %1 ms").arg(ms));
    return Problem("latency",
                   QStringLiteral("the adapter's latency timer is %1 ms: each answer of the target waits up "
                                  "to %1 ms and a large file takes minutes longer. Set it to 1 ms: "
                                  "echo 1 | sudo tee %2 (or a udev rule that does so when the adapter is "
                                  "plugged in)")
                       .arg(ms)
                       .arg(path),
                   ExitStatus::SerialPort);
}

CheckItem CheckFiles(const CheckSetup& setup)
{
    CheckHost host;
    host.memory = setup.memory;
    host.format = setup.format;
    if (!CheckLoaders(host, setup.memory))
        return Problem("files", host.boxes.join(QStringLiteral(" ")), ExitStatus::InputFile);
    QStringList files{CurrentProfile.PreLoaderFile, LoaderFileOf(CurrentProfile, setup.memory)};
    if (setup.application) {
        QString why;
        if (!ApplicationFileOpens(host, setup.memory, &why) || !CheckApplication(host, setup.memory)) {
            if (!why.isEmpty())
                host.boxes << OneLine(why);
            return Problem("files", host.boxes.join(QStringLiteral(" ")), ExitStatus::InputFile);
        }
        files << ApplFileOf(CurrentProfile, setup.memory);
    }
    const QString last = files.takeLast();
    return Ok("files", files.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last + QStringLiteral(" read cleanly"));
}

// What the board's answer to the zero byte says.
CheckItem AnswerItem(const CheckSetup& setup, const QByteArray& bytes, const QString& after)
{
    if (bytes.isEmpty())
        return Problem("board",
                       QStringLiteral("no answer to the zero byte%1 within %2 ms: bring the board into bootstrap "
                                      "mode (hold its bootstrap pin while it is reset), or set its entry "
                                      "sequence (--entry)")
                           .arg(after)
                           .arg(kEntryAnswerMs),
                       ExitStatus::NoAnswer);
    const bool echo = static_cast<uint8_t>(bytes[0]) == kBootstrapByte;
    const QByteArray answer = echo ? bytes.mid(1) : bytes;
    const QString echoText = QStringLiteral("the line sends back every byte written (an echoing adapter; "
                                            "--echo auto reads the echo back)");
    if (answer.isEmpty())
        return Problem("board", echoText + QStringLiteral(", but the board did not answer: bring it into "
                                                          "bootstrap mode"),
                       ExitStatus::NoAnswer);
    const auto id = static_cast<uint8_t>(answer[0]);
    const bool known = id == kIdC167 || id == kIdST10F168;
    if (setup.cpuAuto && known)
        CurrentProfile.ProcessorCode = id == kIdST10F168 ? kProcessorST10F168 : kProcessorC167;
    const uint8_t expected = IsST10F168(CurrentProfile) ? kIdST10F168 : kIdC167;
    const QString cpu = id == kIdC167 ? kProcessorC167 : kProcessorST10F168;
    const QString said = echo ? echoText + QStringLiteral("; ") : QString();
    if (id == expected)
        return Ok("board", said + QStringLiteral("identification byte ") + HexByte(id) + QStringLiteral(" (") + cpu
                               + QLatin1Char(')') + after);
    if (id == kIdC167 || id == kIdST10F168)
        return Problem("board",
                       said + QStringLiteral("identification byte ") + HexByte(id) + QStringLiteral(" is an ") + cpu
                           + QStringLiteral(", not the profile's processor: check --cpu or the profile"),
                       ExitStatus::TargetError);
    return Problem("board",
                   said + QStringLiteral("the board answered ") + WireBytesText(answer)
                       + QStringLiteral(" instead of an identification byte: a wrong line rate? The port runs at ")
                       + setup.settings + QStringLiteral("; check --baud and the board's crystal"),
                   ExitStatus::NoAnswer);
}

CheckItem CheckBoard(const CheckSetup& setup, const CheckSeams& seams)
{
    Comm comm(seams.factory);
    comm.Device = setup.device;
    comm.Settings = setup.settings;
    comm.Echo = EchoMode::Off;   // the echo is what is looked for
    comm.Entry = setup.entry;
    if (!comm.SetPortOpen(true))
        return Problem("board", QStringLiteral("the port does not open: ") + comm.LastError(), ExitStatus::SerialPort);
    CheckHost host;
    const QByteArray bytes = TestBootEntry(comm, host, setup.entry);
    const QString after = setup.entry.Active() ? QStringLiteral(" after the entry sequence") : QString();
    CheckItem item = AnswerItem(setup, bytes, after);
    const bool onlyTheEcho = bytes.size() == 1 && static_cast<uint8_t>(bytes[0]) == kBootstrapByte;
    if (bytes.isEmpty() || onlyTheEcho)
        return item;
    // The board took the zero byte and waits for its pre-loader: the entry sequence puts it back
    // into bootstrap mode as it was found; without one, only a reset by hand does.
    if (setup.entry.Active() && PlayBootEntry(comm, host, setup.entry))
        item.text += QStringLiteral("; the entry sequence was played again, so the board waits in "
                                    "bootstrap mode, ready");
    else
        item.resetNeeded = true;
    return item;
}

}  // namespace

std::vector<CheckItem> CheckBench(const CheckSetup& setup, const CheckSeams& seams)
{
    std::vector<CheckItem> items;
    bool usable = true;
    if (IsNetworkPortName(setup.device)) {
        items.push_back(Ok("device", setup.portShown + QStringLiteral(" is a port on the network: checked by "
                                                                      "talking to the board")));
    } else {
        // A program that holds the device names itself in a lock file.
        const PortTrouble held = DiagnosePort(setup.device, PortFault::Denied, QString(), seams.probe);
        if (!seams.probe.exists(setup.device)) {
            items.push_back(Problem("device",
                                    QStringLiteral("there is no device ") + setup.device
                                        + QStringLiteral(": plug the adapter in, or name the device with --port "
                                                         "(see --list-ports)"),
                                    ExitStatus::SerialPort));
            usable = false;
        } else if (held.failure == PortFailure::InUse && held.holderPid != 0) {
            items.push_back(Problem("device", OneLine(ExplainPortFailure(held, setup.portNumber, {})),
                                    ExitStatus::SerialPort));
            usable = false;
        } else {
            items.push_back(Ok("device", setup.portShown + QStringLiteral(" is there and held by no program")));
        }
        if (usable && !seams.probe.mayReadWrite(setup.device)) {
            PortTrouble denied;
            denied.failure = PortFailure::NoPermission;
            denied.device = setup.device;
            denied.group = seams.probe.groupOf(setup.device);
            items.push_back(Problem("access", OneLine(ExplainPortFailure(denied, setup.portNumber, {})),
                                    ExitStatus::SerialPort));
            usable = false;
        } else if (usable) {
            items.push_back(Ok("access", QStringLiteral("this user may open ") + setup.device));
        }
        if (ModemManagerRuns(seams.probe.processFolder))
            items.push_back(Problem("modemmanager",
                                    QStringLiteral("ModemManager runs: it probes serial adapters as they are "
                                                   "plugged in and holds them meanwhile. Stop it (sudo "
                                                   "systemctl stop ModemManager) or let it ignore the adapter "
                                                   "(a udev rule with ENV{ID_MM_DEVICE_IGNORE}=\"1\")"),
                                    ExitStatus::SerialPort));
        else
            items.push_back(Ok("modemmanager", QStringLiteral("ModemManager does not run")));
        if (usable)
            items.push_back(CheckLatency(setup, seams));
    }
    // The board is asked first: with --cpu auto its answer names the chip loader to read.
    std::optional<CheckItem> board;
    if (usable)
        board = CheckBoard(setup, seams);
    items.push_back(CheckFiles(setup));
    if (board)
        items.push_back(*board);
    return items;
}

ExitStatus CheckStatus(const std::vector<CheckItem>& items)
{
    for (const CheckItem& item : items) {
        if (!item.ok)
            return item.failure;
    }
    return ExitStatus::Done;
}
