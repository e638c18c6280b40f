/*
 * Checks a bench before a run and returns one item per check, each ok or a problem carrying an
 * exit status. The port's items come first and decide whether the board is probed at all. The
 * loader and hex files are checked in every case, using the same readers the upload uses. Once the
 * port is usable, the board is sent the zero byte and its first answer byte is judged. Only when
 * that zero byte actually went out is a last "reset" item added, to say how the board is left.
 */
#include "bench_check.h"

#include "hex_file.h"
#include "input_file.h"
#include "upload.h"
#include "network_port_name.h"
#include "port.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

namespace {

// An answer counts as an identification only when both of these bits are set: 0xC5 & 0x05 and 0xD5
// & 0x05 both give 0x05.
constexpr unsigned char kIdentifyMask = 0x05;  // bits the identification byte has set
constexpr unsigned char kEndRecordType = 0x01;
// Within a record's bytes in the image, the record's type sits at offset 3 from the record's
// start.
constexpr int kRecordTypeIndex = 3;
const char kResetBeforeProgramming[] =
    "the board answered the zero byte and now waits for a loader: reset it into bootstrap mode "
    "before programming";

struct KnownCpu {
    unsigned char id;
    const char* name;
};
// An identification byte missing from this table is still accepted; it is then shown without a
// processor name.
constexpr KnownCpu kKnownCpus[] = {{0xC5, "C167"}, {0xD5, "ST10F168"}};

// For example, 0xC5 gives "identification byte <hex> (C167)", while an unlisted byte gives the
// same text without the parenthesis.
QString Identification(unsigned char id)
{
    for (const KnownCpu& cpu : kKnownCpus) {
        if (cpu.id == id)
            return QStringLiteral("identification byte %1 (%2)").arg(HexByteText(id), QString::fromLatin1(cpu.name));
    }
    return QStringLiteral("identification byte %1").arg(HexByteText(id));
}

BenchItem Ok(const char* item, const QString& text)
{
    return OkItem(QString::fromLatin1(item), text);
}

BenchItem Problem(const char* item, const QString& text, ExitStatus failure)
{
    return ProblemItem(QString::fromLatin1(item), text, failure);
}

// Returns the first problem found, in order: loaders, then the hex file's readability, then its
// parse, then its end record.
BenchItem CheckFiles(const BenchSetup& setup)
{
    // The loaders by the upload's own rules, so that a file passed here is one the upload takes.
    for (qsizetype i = 0; i < setup.loaderPaths.size(); ++i) {
        const QString& path = setup.loaderPaths[i];
        QByteArray bytes;
        // The first path is read as the first-stage loader; every later path is read as a
        // second-stage one.
        const QString problem =
            ReadLoaderFile(path, i == 0 ? LoaderStage::Level1 : LoaderStage::Level2, bytes);
        if (!problem.isEmpty())
            return Problem("files", QStringLiteral("%1: %2").arg(PrintableName(path), problem), ExitStatus::InputFile);
    }
    if (setup.hexPath.isEmpty())
        return Ok("files", QStringLiteral("the loaders read cleanly (no hex file given)"));
    // Only a file that exists is put through InputFileProblem; a missing file falls through to the
    // open below and is reported as "cannot read".
    if (QFileInfo::exists(setup.hexPath) && !InputFileProblem(setup.hexPath).isEmpty())
        return Problem("files", QStringLiteral("%1: %2").arg(PrintableName(setup.hexShown), InputFileProblem(setup.hexPath)),
                       ExitStatus::InputFile);
    QFile hex(setup.hexPath);
    if (!hex.open(QIODevice::ReadOnly))
        return Problem("files", QStringLiteral("cannot read %1: %2").arg(setup.hexShown, hex.errorString()),
                       ExitStatus::InputFile);
    // The same check as the upload's, so that a file passed here is one the upload takes.
    const HexFileLoad load = LoadHexFile(hex);
    if (!load.ok)
        return Problem("files", InvalidHexFileText(setup.hexShown, load.problem), ExitStatus::InputFile);
    const HexImage& image = load.image;
    // Walks the records in file order and stops at the first end record. If the end record is the
    // third record, the text says "3 records".
    for (std::size_t i = 0; i < image.records.size(); ++i) {
        if (image.bytes[image.records[i].offset + kRecordTypeIndex] == kEndRecordType)
            return Ok("files", QStringLiteral("the loaders and %1 read cleanly (%2 records up to the end record)")
                                   .arg(setup.hexShown)
                                   .arg(i + 1));
    }
    // Reached when no record has the end type, including a hex image with no records at all.
    return Problem("files",
                   QStringLiteral("%1 has no end record before its end or a blank line: the upload "
                                  "would stop unconfirmed")
                       .arg(setup.hexShown),
                   ExitStatus::InputFile);
}

// zeroByteSent: whether the port opened and the zero byte went out.
BenchItem CheckBoard(const BenchSetup& setup, const BenchSeams& seams, bool& zeroByteSent)
{
    // zeroByteSent follows probe.opened, so a port that opened counts as one the zero byte
    // reached; the caller uses it to decide on the "reset" item.
    const BootstrapProbe probe =
        ProbeBootstrap(setup.portNumber, setup.deviceGiven, setup.entry, seams.answerMs, EchoMode::Off);
    zeroByteSent = probe.opened;
    if (!probe.opened)
        return Problem("board", PortFailureText(probe.failure), ExitStatus::SerialPort);
    const ZeroByteAnswer judged = JudgeZeroByteAnswer(probe.received, setup.entry.Active(), seams.answerMs);
    // The judge already yields a finished item for answers it decides itself. Past this point the
    // answer holds at least one byte.
    if (judged.verdict)
        return *judged.verdict;
    // Only the first byte of the answer is judged. An echo found by the judge is reported ahead of
    // the identification.
    const auto first = static_cast<unsigned char>(judged.answer.front());
    if ((first & kIdentifyMask) == kIdentifyMask)
        return Ok("board", (judged.echo ? EchoingLineText() + QStringLiteral("; ") : QString()) + Identification(first)
                               + judged.after);
    // A first byte lacking the identification bits is reported against the configured baud rate,
    // e.g. "9600 baud".
    return WrongLineRateItem(judged.answer, QStringLiteral("%1 baud").arg(setup.baudRate));
}

// The zero byte has started the board's bootstrap loader, which now waits for a first-stage
// loader: with an entry sequence the board is put back into bootstrap mode, ready for an upload;
// without one the operator must reset it.
BenchItem LeaveBoardReady(const BenchSetup& setup)
{
    // With no entry sequence nothing is sent; the item stays ok but tells the operator to reset
    // the board by hand.
    if (!setup.entry.Active())
        return Ok("reset", QString::fromLatin1(kResetBeforeProgramming));
    // The port is opened again to replay the entry sequence. If it will not open, the board stays
    // in the loader-waiting state, so the same reset advice is given as a problem.
    if (!ReplayEntry(setup.portNumber, setup.deviceGiven, setup.entry))
        return Problem("reset",
                       QStringLiteral("the port did not open again for the entry sequence: %1")
                           .arg(QString::fromLatin1(kResetBeforeProgramming)),
                       ExitStatus::SerialPort);
    return Ok("reset", QStringLiteral("the entry sequence played once more: the board waits in "
                                      "bootstrap mode, ready for an upload"));
}

}  // namespace

// Only a local device is explained here; for a network port name the port's finding and finding
// text are left at their defaults.
std::vector<BenchItem> CheckBench(const BenchSetup& setup, const BenchSeams& seams)
{
    BenchPort port;
    port.device = setup.device;
    port.portShown = setup.portShown;
    port.network = IsNetworkPortName(setup.device);
    port.processFolder = seams.port.processFolder;
    port.ttyClassFolder = seams.ttyClassFolder;
    if (!port.network) {
        const PortFailure failure =
            ExplainOpenFailure(setup.portShown, setup.device, QString(), portState.listDevices, seams.port);
        port.findingText = PortFailureText(failure);
        // Only the three listed failure kinds mark the device as unusable in some way; every other
        // kind maps to Usable.
        port.finding = failure.kind == PortFailureKind::NoSuchDevice ? DeviceFinding::Missing
                       : failure.kind == PortFailureKind::InUse      ? DeviceFinding::Held
                       : failure.kind == PortFailureKind::NoPermission ? DeviceFinding::NoPermission
                                                                       : DeviceFinding::Usable;
    }
    bool usable = true;
    // PortItems clears usable when the port cannot be used. The files are still checked in that
    // case, but the board is not probed.
    std::vector<BenchItem> items = PortItems(port, &usable);
    items.push_back(CheckFiles(setup));
    if (usable) {
        bool zeroByteSent = false;
        items.push_back(CheckBoard(setup, seams, zeroByteSent));
        // The reset item follows the board item only once the zero byte went out, because only
        // then has the board left its prior state.
        if (zeroByteSent)
            items.push_back(LeaveBoardReady(setup));
    }
    return items;
}
