// The bench check of bramlet-flash.

#include "bench_check.h"

#include <optional>

#include "boot_entry_play.h"
#include "comm.h"
#include "link_host.h"
#include "module1.h"
#include "network_port.h"
#include "profile_record.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <optional>

namespace {

// Both helpers take the item name as a Latin-1 literal, so the callers below can pass plain string
// constants.
BenchItem Ok(const char* item, const QString& text)
{
    return OkItem(QString::fromLatin1(item), text);
}

BenchItem Problem(const char* item, const QString& text, ExitStatus failure)
{
    return ProblemItem(QString::fromLatin1(item), text, failure);
}

// The words of a port failure on one line.
QString OneLine(QString text)
{
    // Carriage returns and line feeds become spaces first, so that simplified() then folds each
    // run into one space and trims the ends; for example "no\r\nport " becomes "no port".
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
    // WaitForMoreEvents makes each call block until at least one event arrives, so a caller that
    // loops on DoEvents waits instead of spinning.
    void DoEvents() override { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }
    FileFormat ApplicationFormat() const override { return format; }

    // CheckFiles copies these from the setup; SelectedMemory and ApplicationFormat hand them to
    // the file checks.
    TargetMemory memory = TargetMemory::CpuFlash;
    FileFormat format = FileFormat::Auto;
    QStringList boxes;
};

BenchItem CheckFiles(const CheckSetup& setup)
{
    CheckHost host;
    host.memory = setup.memory;
    host.format = setup.format;
    // The loaders are checked first. If they fail, the boxes collected so far, joined by spaces,
    // become the problem text, and the application is not looked at.
    if (!CheckLoaders(host, setup.memory))
        return Problem("files", host.boxes.join(QStringLiteral(" ")), ExitStatus::InputFile);
    QStringList files{CurrentProfile.PreLoaderFile, LoaderFileOf(CurrentProfile, setup.memory)};
    if (setup.application) {
        QString why;
        // By short-circuit, CheckApplication runs only once the file opens. An opening failure may
        // leave its reason in why, which is added after the boxes.
        if (!ApplicationFileOpens(host, setup.memory, &why) || !CheckApplication(host, setup.memory)) {
            if (!why.isEmpty())
                host.boxes << OneLine(why);
            return Problem("files", host.boxes.join(QStringLiteral(" ")), ExitStatus::InputFile);
        }
        files << ApplFileOf(CurrentProfile, setup.memory);
    }
    // The last name is taken off so the text reads as a list: pre-loader, loader and application
    // give "P, L and A read cleanly", or "P and L read cleanly" without an application. The list
    // always holds at least two names, so takeLast has an element to take.
    const QString last = files.takeLast();
    return Ok("files", files.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last + QStringLiteral(" read cleanly"));
}

// What the board's answer to the zero byte says.
BenchItem AnswerItem(const CheckSetup& setup, const QByteArray& bytes)
{
    // The judgement either settles the item by itself or leaves an answer whose first byte is the
    // identification byte read below.
    const ZeroByteAnswer judged = JudgeZeroByteAnswer(bytes, setup.entry.Active(), kEntryAnswerMs);
    if (judged.verdict)
        return *judged.verdict;
    const auto id = static_cast<uint8_t>(judged.answer[0]);
    const bool known = id == kIdC167 || id == kIdST10F168;
    // With --cpu auto, a known byte rewrites the profile's processor before the expected byte is
    // derived, so a known chip then always matches.
    if (setup.cpuAuto && known)
        CurrentProfile.ProcessorCode = id == kIdST10F168 ? kProcessorST10F168 : kProcessorC167;
    const uint8_t expected = IsST10F168(CurrentProfile) ? kIdST10F168 : kIdC167;
    // Any byte other than kIdC167 is named as the ST10F168. The name is used only on the two
    // branches where the byte is known.
    const QString cpu = id == kIdC167 ? kProcessorC167 : kProcessorST10F168;
    const QString said = judged.echo ? EchoingLineText() + QStringLiteral("; ") : QString();
    if (id == expected)
        return Ok("board", said + QStringLiteral("identification byte ") + HexByteText(id) + QStringLiteral(" (") + cpu
                               + QLatin1Char(')') + judged.after);
    if (known)
        return Problem("board",
                       said + QStringLiteral("identification byte ") + HexByteText(id) + QStringLiteral(" is an ") + cpu
                           + QStringLiteral(", not the profile's processor: check --cpu or the profile"),
                       ExitStatus::TargetError);
    // An unknown byte is judged as a sign of a wrong line rate, and the echo note is put in front
    // of that text.
    BenchItem wrong = WrongLineRateItem(judged.answer, setup.settings);
    wrong.text.prepend(said);
    return wrong;
}

BenchItem CheckBoard(const CheckSetup& setup, const CheckSeams& seams)
{
    Comm comm(seams.factory);
    comm.Device = setup.device;
    comm.Settings = setup.settings;
    comm.Echo = EchoMode::Off;   // the echo is what is looked for
    comm.Entry = setup.entry;
    // A port that does not open ends the board check with the SerialPort status and the port's own
    // error text.
    if (!comm.SetPortOpen(true))
        return Problem("board", QStringLiteral("the port does not open: ") + comm.LastError(), ExitStatus::SerialPort);
    CheckHost host;
    const QByteArray bytes = TestBootEntry(comm, host, setup.entry);
    BenchItem item = AnswerItem(setup, bytes);
    // Unless the board waits for its pre-loader, the item stands as judged and nothing is
    // replayed.
    if (!BoardWaitsForPreLoader(bytes))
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

// The port is judged first, then the board is asked, and last the files are checked. The board
// goes before the files because its answer can set the profile's processor.
std::vector<BenchItem> CheckBench(const CheckSetup& setup, const CheckSeams& seams)
{
    BenchPort port;
    port.device = setup.device;
    port.portShown = setup.portShown;
    port.network = IsNetworkPortName(setup.device);
    port.processFolder = seams.probe.processFolder;
    port.ttyClassFolder = seams.ttyClassFolder;
    port.noTimerNote = QStringLiteral("; the driver's low-latency flag is asked for while the port is open");
    if (!port.network) {
        // A program that holds the device names itself in a lock file.
        const PortTrouble held = DiagnosePort(setup.device, PortFault::Denied, QString(), seams.probe);
        // The branches are tried in order: a missing device before a holding program, and that
        // before permissions. The lock-file diagnosis is made beforehand but is used only by the
        // second branch.
        if (!seams.probe.exists(setup.device)) {
            port.finding = DeviceFinding::Missing;
            port.findingText = QStringLiteral("there is no device ") + setup.device
                               + QStringLiteral(": plug the adapter in, or name the device with --port (see "
                                                "--list-ports)");
        } else if (held.failure == PortFailure::InUse && held.holderPid != 0) {
            port.finding = DeviceFinding::Held;
            port.findingText = OneLine(ExplainPortFailure(held, setup.portNumber, {}));
        } else if (!seams.probe.mayReadWrite(setup.device)) {
            PortTrouble denied;
            denied.failure = PortFailure::NoPermission;
            denied.device = setup.device;
            denied.group = seams.probe.groupOf(setup.device);
            port.finding = DeviceFinding::NoPermission;
            port.findingText = OneLine(ExplainPortFailure(denied, setup.portNumber, {}));
        }
    }
    // PortItems reports the port findings, and the board is asked only if usable is still true
    // afterwards.
    bool usable = true;
    std::vector<BenchItem> items = PortItems(port, &usable);
    // The board is asked first: with --cpu auto its answer names the chip loader to read.
    std::optional<BenchItem> board;
    if (usable)
        board = CheckBoard(setup, seams);
    // The file item is listed before the board item even though it runs after the board check.
    items.push_back(CheckFiles(setup));
    if (board)
        items.push_back(*board);
    return items;
}
