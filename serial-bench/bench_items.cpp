// The bench check's items that both command lines find alike.

#include "bench_items.h"

#include "wire_bytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString kModemManager = QStringLiteral("ModemManager");
const QString kProcessName = QStringLiteral("comm");
const QString kLatencyTimer = QStringLiteral("device/latency_timer");
constexpr int kLowestLatencyMs = 1;
constexpr std::uint8_t kBootstrapByte = 0x00;

// Lists the numeric subfolders of processFolder, which are process ids, reads each one's comm file
// and returns true as soon as a trimmed name equals ModemManager. Folders with other names and
// files that cannot be opened are skipped, so an unreadable or empty folder gives false.
bool ModemManagerRuns(const QString& processFolder)
{
    const QDir folder(processFolder);
    for (const QString& pid : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        // Only the check flag is used: a name such as "self" fails the conversion and is skipped.
        pid.toLongLong(&number);
        if (!number)
            continue;
        QFile name(folder.filePath(pid + QLatin1Char('/') + kProcessName));
        if (name.open(QIODevice::ReadOnly) && QString::fromLatin1(name.readAll().trimmed()) == kModemManager)
            return true;
    }
    return false;
}

// Reads the adapter's latency timer as ttyClassFolder/<node>/device/latency_timer. A missing or
// unreadable file counts as ok, with noTimerNote added after the text. A value of 1 ms or less is
// ok, and so is a value that is not a number. Anything higher is a SerialPort problem whose text
// gives the file to write.
BenchItem LatencyItem(const BenchPort& port)
{
    const QString resolved = QFileInfo(port.device).canonicalFilePath();
    // Symlinks are followed to the real node, so a link that resolves to /dev/ttyUSB0 gives
    // ttyUSB0. canonicalFilePath is empty when the path cannot be resolved, and then the device's
    // own file name is used.
    const QString name = QFileInfo(resolved.isEmpty() ? port.device : resolved).fileName();
    const QString path = QDir(port.ttyClassFolder).filePath(name + QLatin1Char('/') + kLatencyTimer);
    QFile timer(path);
    if (!timer.open(QIODevice::ReadOnly))
        return OkItem(QStringLiteral("latency"), QStringLiteral("no latency timer (not an FTDI adapter)") + port.noTimerNote);
    bool number = false;
    const int ms = timer.readAll().trimmed().toInt(&number);
    // When the conversion fails, toInt returns 0, so the text reports 0 ms.
    if (!number || ms <= kLowestLatencyMs)
        return OkItem(QStringLiteral("latency"), QStringLiteral("the adapter's latency timer is %1 ms").arg(ms));
    return ProblemItem(QStringLiteral("latency"),
                       QStringLiteral("the adapter's latency timer is %1 ms: every answer of the board waits "
                                      "up to %1 ms, and a large file takes minutes longer. Set it to 1 ms: "
                                      "echo 1 | sudo tee %2 (or a udev rule that does so when the adapter is "
                                      "plugged in)")
                           .arg(ms)
                           .arg(path),
                       ExitStatus::SerialPort);
}

}  // namespace

// An ok item always carries ExitStatus::Done as its failure, and resetNeeded keeps its default of
// false.
BenchItem OkItem(const QString& item, const QString& text)
{
    return {item, true, text, ExitStatus::Done};
}

BenchItem ProblemItem(const QString& item, const QString& text, ExitStatus failure)
{
    return {item, false, text, failure};
}

// The items are checked in order. For example, [ok, problem(SerialPort), problem(NoAnswer)] gives
// SerialPort, and an empty list gives Done.
ExitStatus CheckStatus(const std::vector<BenchItem>& items)
{
    const auto problem = std::find_if(items.cbegin(), items.cend(), [](const BenchItem& i) { return !i.ok; });
    return problem == items.cend() ? ExitStatus::Done : problem->failure;
}

// Counts every failed item, not only the first.
int CheckProblems(const std::vector<BenchItem>& items)
{
    return static_cast<int>(std::count_if(items.cbegin(), items.cend(), [](const BenchItem& i) { return !i.ok; }));
}

// Only the name, ok flag and text are written; failure and resetNeeded do not appear in the JSON.
QJsonObject BenchItemObject(const BenchItem& item)
{
    return {{QStringLiteral("kind"), QStringLiteral("check")},
            {QStringLiteral("item"), item.item},
            {QStringLiteral("ok"), item.ok},
            {QStringLiteral("text"), item.text}};
}

// usable starts true and only the device and access checks clear it. A network port gets a single
// ok device item and skips the remaining checks. Missing or Held gives a device problem and no
// access item at all. NoPermission passes the device check but fails access. ModemManager is
// checked even when the port is unusable, while latency is checked only when it is usable.
std::vector<BenchItem> PortItems(const BenchPort& port, bool* usable)
{
    std::vector<BenchItem> items;
    *usable = true;
    if (port.network) {
        items.push_back(OkItem(QStringLiteral("device"),
                               port.portShown + QStringLiteral(" is a port on the network: checked by talking "
                                                               "to the board")));
        return items;
    }
    const QString device = QStringLiteral("device");
    // NoPermission is left for the access check, so the device item for that finding is ok.
    if (port.finding == DeviceFinding::Missing || port.finding == DeviceFinding::Held) {
        items.push_back(ProblemItem(device, port.findingText, ExitStatus::SerialPort));
        *usable = false;
    } else {
        items.push_back(OkItem(device, port.portShown + QStringLiteral(" is there and held by no program")));
    }
    if (*usable && port.finding == DeviceFinding::NoPermission) {
        items.push_back(ProblemItem(QStringLiteral("access"), port.findingText, ExitStatus::SerialPort));
        *usable = false;
    } else if (*usable) {
        items.push_back(OkItem(QStringLiteral("access"), QStringLiteral("this user may open ") + port.device));
    }
    // A running ModemManager is reported as a problem but leaves usable unchanged, so the latency
    // item still follows.
    if (ModemManagerRuns(port.processFolder))
        items.push_back(ProblemItem(QStringLiteral("modemmanager"),
                                    QStringLiteral("ModemManager runs: it probes serial adapters as they are "
                                                   "plugged in and holds them meanwhile. Stop it (sudo "
                                                   "systemctl stop ModemManager) or let it ignore the adapter "
                                                   "(a udev rule with ENV{ID_MM_DEVICE_IGNORE}=\"1\")"),
                                    ExitStatus::SerialPort));
    else
        items.push_back(OkItem(QStringLiteral("modemmanager"), QStringLiteral("ModemManager does not run")));
    if (*usable)
        items.push_back(LatencyItem(port));
    return items;
}

QString EchoingLineText()
{
    return QStringLiteral("the line sends back every byte written (an echoing adapter; --echo auto reads the "
                          "echo back)");
}

// Empty bytes give a NoAnswer verdict whose time is shown in seconds: for example, answerMs 1500
// appears as "1.5 s". A leading 0x00 is taken as the echo and dropped. Bytes {0x00} leave an empty
// answer, which gives the echo-only verdict. Bytes {0x55} give echo false, answer {0x55} and no
// verdict, leaving the judgement to the caller.
ZeroByteAnswer JudgeZeroByteAnswer(const QByteArray& bytes, bool afterEntry, int answerMs)
{
    ZeroByteAnswer judged;
    // after is kept in the result so the caller can reuse the same wording in its own items.
    judged.after = afterEntry ? QStringLiteral(" after the entry sequence") : QString();
    if (bytes.isEmpty()) {
        judged.verdict = ProblemItem(QStringLiteral("board"),
                                     QStringLiteral("no answer to the zero byte%1 within %2 s: bring the board "
                                                    "into bootstrap mode (hold its bootstrap pin while it is "
                                                    "reset), or set its entry sequence (--entry)")
                                         .arg(judged.after)
                                         .arg(answerMs / 1000.0),
                                     ExitStatus::NoAnswer);
        return judged;
    }
    judged.echo = static_cast<std::uint8_t>(bytes.front()) == kBootstrapByte;
    judged.answer = judged.echo ? bytes.mid(1) : bytes;
    if (judged.answer.isEmpty())
        judged.verdict = ProblemItem(QStringLiteral("board"),
                                     EchoingLineText()
                                         + QStringLiteral(", but the board did not answer: bring it into bootstrap "
                                                          "mode"),
                                     ExitStatus::NoAnswer);
    return judged;
}

// WireBytesText formats the received bytes for the text, and lineSettings is inserted exactly as
// given.
BenchItem WrongLineRateItem(const QByteArray& answer, const QString& lineSettings)
{
    return ProblemItem(QStringLiteral("board"),
                       QStringLiteral("the board answered %1 instead of an identification byte: a wrong line "
                                      "rate? The port runs at %2; check --baud and the board's crystal")
                           .arg(WireBytesText(answer), lineSettings),
                       ExitStatus::NoAnswer);
}
