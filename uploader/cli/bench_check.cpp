#include "bench_check.h"

#include "hex_file.h"
#include "network_address.h"
#include "port.h"
#include "wire_bytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

namespace {

const char kModemManagerName[] = "ModemManager";
const char kProcessNameFile[] = "comm";
const char kLatencyTimerFile[] = "device/latency_timer";
constexpr int kLowLatencyMs = 1;
constexpr int kLevel2Limit = 1024;            // the second stage's length with its padding
constexpr unsigned char kIdentifyMask = 0x05;  // bits the identification byte has set
constexpr unsigned char kBootstrapByte = 0x00;
constexpr unsigned char kEndRecordType = 0x01;
constexpr int kRecordTypeIndex = 3;
const char kResetBeforeProgramming[] =
    "the board answered the zero byte and now waits for a loader: reset it into bootstrap mode "
    "before programming";

struct KnownCpu {
    unsigned char id;
    const char* name;
};
constexpr KnownCpu kKnownCpus[] = {{0xC5, "C167"}, {0xD5, "ST10F168"}};

QString Hex(unsigned char byte)
{
    return QStringLiteral("%1h").arg(QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper());
}

QString Identification(unsigned char id)
{
    for (const KnownCpu& cpu : kKnownCpus) {
        if (cpu.id == id)
            return QStringLiteral("identification byte %1 (%2)").arg(Hex(id), QString::fromLatin1(cpu.name));
    }
    return QStringLiteral("identification byte %1").arg(Hex(id));
}

BenchItem Ok(const char* item, const QString& text)
{
    return BenchItem{item, true, text, ExitStatus::Done};
}

BenchItem Problem(const char* item, const QString& text, ExitStatus failure)
{
    return BenchItem{item, false, text, failure};
}

bool ModemManagerRuns(const QString& procFolder)
{
    const QStringList pids = QDir(procFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool number = false;
        pid.toLongLong(&number);
        if (!number)
            continue;
        QFile comm(QDir(procFolder).filePath(pid + QLatin1Char('/') + QLatin1String(kProcessNameFile)));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == kModemManagerName)
            return true;
    }
    return false;
}

BenchItem CheckLatency(const BenchSetup& setup, const BenchSeams& seams)
{
    const QString canonical = QFileInfo(setup.device).canonicalFilePath();
    const QString name = QFileInfo(canonical.isEmpty() ? setup.device : canonical).fileName();
    const QString path = QDir(seams.ttyClassFolder).filePath(name + QLatin1Char('/') + QLatin1String(kLatencyTimerFile));
    QFile timer(path);
    if (!timer.open(QIODevice::ReadOnly))
        return Ok("latency", QStringLiteral("no latency timer (not an FTDI adapter)"));
    bool number = false;
    const int ms = timer.readAll().trimmed().toInt(&number);
    if (!number || ms <= kLowLatencyMs)
        return Ok("latency", QStringLiteral("the adapter's latency timer is %1 ms").arg(ms));
    return Problem("latency",
                   QStringLiteral("the adapter's latency timer is %1 ms: every answer of the device "
                                  "waits up to %1 ms, and a large file takes minutes longer. Set "
                                  "it to 1 ms: echo 1 | sudo tee %2 (or a udev rule that does so "
                                  "when the adapter is plugged in)")
                       .arg(ms)
                       .arg(path),
                   ExitStatus::SerialPort);
}

BenchItem CheckFiles(const BenchSetup& setup)
{
    for (const QString& path : setup.loaderPaths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return Problem("files", QStringLiteral("cannot read %1: %2").arg(path, file.errorString()),
                           ExitStatus::InputFile);
        if (path == setup.loaderPaths.constLast() && file.size() > kLevel2Limit)
            return Problem("files",
                           QStringLiteral("%1 holds %2 bytes; the device takes at most %3")
                               .arg(path)
                               .arg(file.size())
                               .arg(kLevel2Limit),
                           ExitStatus::InputFile);
    }
    if (setup.hexPath.isEmpty())
        return Ok("files", QStringLiteral("the loaders read cleanly (no hex file given)"));
    QFile hex(setup.hexPath);
    if (!hex.open(QIODevice::ReadOnly))
        return Problem("files", QStringLiteral("cannot read %1: %2").arg(setup.hexShown, hex.errorString()),
                       ExitStatus::InputFile);
    // The same check as the upload's, so that a file passed here is one the upload takes.
    const HexFileLoad load = LoadHexFile(hex);
    if (!load.ok)
        return Problem("files", InvalidHexFileText(setup.hexShown, load.problem), ExitStatus::InputFile);
    const HexImage& image = load.image;
    for (std::size_t i = 0; i < image.records.size(); ++i) {
        if (image.bytes[image.records[i].offset + kRecordTypeIndex] == kEndRecordType)
            return Ok("files", QStringLiteral("the loaders and %1 read cleanly (%2 records up to the end record)")
                                   .arg(setup.hexShown)
                                   .arg(i + 1));
    }
    return Problem("files",
                   QStringLiteral("%1 has no end record before its end or a blank line: the upload "
                                  "would stop unconfirmed")
                       .arg(setup.hexShown),
                   ExitStatus::InputFile);
}

// zeroByteSent: whether the port opened and the zero byte went out.
BenchItem CheckBoard(const BenchSetup& setup, const BenchSeams& seams, bool& zeroByteSent)
{
    const BootstrapProbe probe =
        ProbeBootstrap(setup.portNumber, setup.deviceGiven, setup.entry, seams.answerMs, EchoMode::Off);
    zeroByteSent = probe.opened;
    if (!probe.opened)
        return Problem("board", PortFailureText(probe.failure), ExitStatus::SerialPort);
    const QString entry = setup.entry.Active() ? QStringLiteral(" after the entry sequence") : QString();
    const QByteArray& bytes = probe.received;
    if (bytes.isEmpty())
        return Problem("board",
                       QStringLiteral("no answer to the zero byte%1 within %2 s: bring the board into "
                                      "bootstrap mode (hold its bootstrap pin while it is reset), or "
                                      "set its entry sequence (--entry)")
                           .arg(entry)
                           .arg(double(seams.answerMs) / 1000.0),
                       ExitStatus::NoAnswer);
    const bool echo = static_cast<unsigned char>(bytes.front()) == kBootstrapByte;
    const QByteArray answer = echo ? bytes.mid(1) : bytes;
    const QString echoText = QStringLiteral("the line sends back every byte written (an echoing "
                                            "adapter; --echo auto reads the echo back)");
    if (answer.isEmpty())
        return Problem("board", echoText + QStringLiteral(", but the board did not answer: bring "
                                                          "it into bootstrap mode"),
                       ExitStatus::NoAnswer);
    const auto first = static_cast<unsigned char>(answer.front());
    if ((first & kIdentifyMask) == kIdentifyMask)
        return Ok("board", (echo ? echoText + QStringLiteral("; ") : QString()) + Identification(first) + entry);
    return Problem("board",
                   QStringLiteral("the board answered %1 instead of an identification byte: a wrong "
                                  "line rate? The port runs at %2 baud; check --baud and the "
                                  "board's crystal")
                       .arg(WireBytesText(answer))
                       .arg(setup.baudRate),
                   ExitStatus::NoAnswer);
}

// The zero byte has started the board's bootstrap loader, which now waits for a first-stage
// loader: with an entry sequence the board is put back into bootstrap mode, ready for an upload;
// without one the operator must reset it.
BenchItem LeaveBoardReady(const BenchSetup& setup)
{
    if (!setup.entry.Active())
        return Ok("reset", QString::fromLatin1(kResetBeforeProgramming));
    if (!ReplayEntry(setup.portNumber, setup.deviceGiven, setup.entry))
        return Problem("reset",
                       QStringLiteral("the port did not open again for the entry sequence: %1")
                           .arg(QString::fromLatin1(kResetBeforeProgramming)),
                       ExitStatus::SerialPort);
    return Ok("reset", QStringLiteral("the entry sequence played once more: the board waits in "
                                      "bootstrap mode, ready for an upload"));
}

}  // namespace

std::vector<BenchItem> CheckBench(const BenchSetup& setup, const BenchSeams& seams)
{
    std::vector<BenchItem> items;
    bool portUsable = true;
    if (IsNetworkDevice(setup.device)) {
        items.push_back(Ok("device", QStringLiteral("%1 is a port on the network: checked by "
                                                    "talking to the board").arg(setup.device)));
    } else {
        const PortFailure failure =
            ExplainOpenFailure(setup.portShown, setup.device, QString(), portState.listDevices, seams.port);
        if (failure.kind == PortFailureKind::NoSuchDevice || failure.kind == PortFailureKind::InUse) {
            items.push_back(Problem("device", PortFailureText(failure), ExitStatus::SerialPort));
            portUsable = false;
        } else {
            items.push_back(Ok("device", QStringLiteral("%1 is there and held by no program").arg(setup.portShown)));
        }
        if (portUsable && failure.kind == PortFailureKind::NoPermission) {
            items.push_back(Problem("access", PortFailureText(failure), ExitStatus::SerialPort));
            portUsable = false;
        } else if (portUsable) {
            items.push_back(Ok("access", QStringLiteral("this user may open %1").arg(setup.device)));
        }
        if (ModemManagerRuns(seams.port.processFolder))
            items.push_back(Problem("modemmanager",
                                    QStringLiteral("ModemManager runs: it probes serial adapters as "
                                                   "they are plugged in and holds them meanwhile. "
                                                   "Stop it (sudo systemctl stop ModemManager) or "
                                                   "let it ignore the adapter (a udev rule with "
                                                   "ENV{ID_MM_DEVICE_IGNORE}=\"1\")"),
                                    ExitStatus::SerialPort));
        else
            items.push_back(Ok("modemmanager", QStringLiteral("ModemManager does not run")));
        if (portUsable)
            items.push_back(CheckLatency(setup, seams));
    }
    items.push_back(CheckFiles(setup));
    if (portUsable) {
        bool zeroByteSent = false;
        items.push_back(CheckBoard(setup, seams, zeroByteSent));
        if (zeroByteSent)
            items.push_back(LeaveBoardReady(setup));
    }
    return items;
}

ExitStatus CheckStatus(const std::vector<BenchItem>& items)
{
    // The first problem, as the other command line does: the items go from the device to the
    // board, so the first one that fails is where to start.
    for (const BenchItem& item : items) {
        if (!item.ok)
            return item.failure;
    }
    return ExitStatus::Done;
}
