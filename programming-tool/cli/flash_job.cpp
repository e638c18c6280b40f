// One run of bramlet-flash: the profile, the port, then the boards.

#include "entry_file.h"
#include "flash_job.h"

#include "bench_check.h"
#include "check_report.h"
#include "boot_entry_play.h"
#include "comm.h"
#include "serial_device_list.h"
#include "flash_host.h"
#include "module1.h"
#include "port_listing.h"
#include "port_map.h"
#include "port_trouble.h"
#include "profile.h"
#include "profile_record.h"
#include "serial_trace.h"
#include "station_log.h"
#include "stop_request.h"
#include "station_loop.h"
#include "settings_store.h"
#include "target_memory.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <chrono>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

// From the start of one bootstrap try to the start of the next, while waiting for a board.
constexpr int kBootstrapRetryMs = 200;

// The step of the bootstrap handshake (Bramlet's status panel shows nothing new for it).
const QString kIdentifying = QStringLiteral("Identifying the target ...");

// The window's not-responding box, with the command line's way of trying again.
QString NotRespondingText()
{
    return QStringLiteral("The target device is not responding\nPlease Reset your target device\nand run ")
           + QCoreApplication::applicationName() + QStringLiteral(" again.");
}

struct Run {
    const FlashOptions& options;
    FlashReport& report;
    Comm& comm;
    FlashHost& host;
    QString detail;            // said after the boxes: the file check's reason
    Clock::time_point start = Clock::now();
    StationLog* log = nullptr; // --log
    Clock::time_point boardStart = Clock::now();
    bool echoTold = false;     // the line was said to echo
    QString logFailure = QString();  // why the station log could not be written
    TraceLog* trace = nullptr; // --trace
    // The files as they were read once for the whole run: the application by the file check,
    // the loaders by the first bootstrap that sends them.
    LoadedApplication application = LoadedApplication();
    LoaderFiles loaders = LoaderFiles();
    QString cpu = QString();   // the processor of the last board that identified itself
};

QString Quoted(const QString& text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

QString Hex(quint32 address)
{
    return QString::number(address, 16).toUpper().rightJustified(6, QLatin1Char('0')) + QLatin1Char('h');
}

QString Seconds(Clock::time_point since)
{
    return QString::number(std::chrono::duration<double>(Clock::now() - since).count(), 'f', 1);
}

// The profile the run starts from, with the options laid over it. Nothing is written.
bool PrepareProfile(const FlashOptions& o, QString& error)
{
    if (o.profile) {
        const QStringList names = ProfileNames();
        if (!names.contains(*o.profile, Qt::CaseInsensitive)) {
            const QString store = SettingsStore::FilePath();
            error = QStringLiteral("The Profile '") + *o.profile + QStringLiteral("' is not a valid Profile!\n")
                    + (names.isEmpty() ? QStringLiteral("No profile is stored in ") + store
                                       : QStringLiteral("Profiles stored in ") + store + QStringLiteral(": ")
                                             + names.join(QStringLiteral(", ")))
                    + QLatin1Char('.');
            return false;
        }
        ReadProfile(*o.profile, CurrentProfile);
    } else {
        // As on Bramlet's first start: the default values, file names relative to the working
        // folder.
        CurrentProfile = ProfileRecord{};
        CurrentProfile.Name = kDefaultProfileName;
    }
    if (o.portNumber)
        CurrentProfile.COMPort = static_cast<int16_t>(*o.portNumber);
    if (o.baud) {
        QStringList parts = CurrentProfile.COMSettings.split(QLatin1Char(','));
        if (parts.size() != 4)
            parts = ProfileRecord{}.COMSettings.split(QLatin1Char(','));
        parts[0] = QString::number(*o.baud);
        CurrentProfile.COMSettings = parts.join(QLatin1Char(','));
    }
    if (!o.cpu.isEmpty())
        CurrentProfile.ProcessorCode = o.cpu;
    if (!o.file.isEmpty())
        ApplFileOf(CurrentProfile, o.memory) = o.file;
    if (o.offset)
        ApplFileOffsetOf(CurrentProfile, o.memory) = *o.offset;
    if (!o.preloader.isEmpty())
        CurrentProfile.PreLoaderFile = o.preloader;
    if (!o.loader.isEmpty()) {
        LoaderFileOf(CurrentProfile, o.memory) = o.loader;
        // The processor is not known yet: the chip loader named is the CPU flash loader of both.
        if (o.cpuAuto && o.memory == TargetMemory::CpuFlash) {
            CurrentProfile.C167LoaderFile = o.loader;
            CurrentProfile.C168LoaderFile = o.loader;
        }
    }
    return true;
}

// The bootstrap entry of the run: --entry, else the port number's setting, with the times given.
BootEntry EntryOf(const FlashOptions& o)
{
    BootEntry entry = o.entry ? *o.entry : o.portDevice.isEmpty() ? EntryFile::Read(CurrentProfile.COMPort) : BootEntry{};
    entry.resetMs = o.resetMs.value_or(entry.resetMs);
    entry.settleMs = o.settleMs.value_or(entry.settleMs);
    if (o.boardPresentGiven)
        entry.boardPresent = o.boardPresent;
    return entry;
}

// Whether the run only resets the board (--reset-only, --run).
bool ResetsOnly(const FlashOptions& o)
{
    return o.action == FlashAction::EnterBootstrap || o.action == FlashAction::StartApplication;
}

// The device the run talks to, for the messages and the JSON lines.
QString PortName(const FlashOptions& o)
{
    if (!o.portDevice.isEmpty())
        return o.portDevice;
    const int n = CurrentProfile.COMPort;
    if (n < kFirstPort || n > kLastPort)
        return QStringLiteral("port ") + QString::number(n);
    return Comm::DeviceForPort(n);
}

// The processor named in the progress and the result.
QString ProcessorName()
{
    return IsST10F168(CurrentProfile) ? kProcessorST10F168 : kProcessorC167;
}

// What the run is about to do, in one line.
QString Intro(const FlashOptions& o, const LoadedApplication& application)
{
    const QString target = MemoryWords(o.memory)
                           + (o.cpuAuto ? QStringLiteral(" of the processor that identifies itself (C167 or ST10F168)")
                                        : QStringLiteral(" of a ") + ProcessorName());
    if (o.eraseOnly)
        return QStringLiteral("Erasing ") + target + QLatin1Char('.');
    const QString kind = application.type == FileType::SRecord
                             ? QStringLiteral("S-record text")
                             : QStringLiteral("binary image at ") + Hex(application.start);
    return QStringLiteral("Programming ") + Quoted(application.file) + QStringLiteral(" (") + kind
           + QStringLiteral(", ") + QString::number(application.total) + QStringLiteral(" bytes) into ") + target
           + QLatin1Char('.');
}

// The window's file check of Erase & Program, and the whole file read as it will be sent, once
// for the run: a file that cannot be used is told before the target is touched.
bool CheckFile(Run& run)
{
    if (run.options.eraseOnly)
        return true;
    QString why;
    if (!ApplicationFileOpens(run.host, run.options.memory, &why)) {
        run.detail = why;
        return false;
    }
    return LoadApplication(run.host, run.options.memory, run.application);
}

// Why the port did not open, and what to do about it on a command line.
QString PortAdvice(const Run& run)
{
    const PortTrouble& trouble = run.comm.Trouble();
    switch (trouble.failure) {
    case PortFailure::NoSuchDevice: {
        QString text = QStringLiteral("There is no device ") + trouble.device;
        if (run.options.portDevice.isEmpty())
            text += QStringLiteral(" (port ") + QString::number(run.comm.CommPort) + QLatin1Char(')');
        text += QStringLiteral(".\n");
        const QList<SerialDeviceInfo> present = ListSerialDevices();
        if (present.isEmpty()) {
            text += QStringLiteral("No serial device is present: plug the adapter in.\n");
        } else {
            text += QStringLiteral("Serial devices present:\n");
            for (const SerialDeviceInfo& d : present)
                text += QStringLiteral("    ") + DeviceSummary(d) + QLatin1Char('\n');
        }
        return text + QStringLiteral("Name the device with --port DEVICE, or its number with --port N "
                                     "(see --list-ports).");
    }
    case PortFailure::NoPermission:
    case PortFailure::InUse:
    case PortFailure::ConnectionRefused:
    case PortFailure::HostNotFound:
    case PortFailure::TimedOut:
    case PortFailure::NotComPortServer:
    case PortFailure::SettingRefused:
        return ExplainPortFailure(trouble, run.comm.CommPort, {});
    case PortFailure::None:
    case PortFailure::Other:
        break;
    }
    return QStringLiteral("Reason: ") + run.comm.LastError();
}

bool OpenPort(Run& run, QString& message)
{
    run.host.SetStatusText(1, QStringLiteral("Opening ") + PortName(run.options) + QStringLiteral(" at ")
                                  + CurrentProfile.COMSettings + QStringLiteral(" ..."));
    OpenCommPort(run.comm, run.host);
    const bool open = run.comm.PortOpen();
    run.host.EndStep(open);
    if (!open && run.host.StopRequested()) {
        // Ctrl-C while the port opened (a connection to a port server under way).
        message = QStringLiteral("Interrupted by ") + StopRequestWords()
                  + QStringLiteral(" while the port opened; nothing was sent.");
        return false;
    }
    if (!open) {
        run.host.Fail(ExitStatus::SerialPort);
        // The window's first line; the rest is said for the command line.
        message = QStringLiteral("Comm port error.\n") + PortAdvice(run);
    }
    return open;
}

// Where in the file the record awaiting its answer lies.
QString Where(const FlashHost::Failure& failure, TargetMemory memory)
{
    if (!failure.at)
        return QString();
    const RecordPosition& at = *failure.at;
    const QString file = Quoted(ApplFileOf(CurrentProfile, memory));
    const QString record =
        at.line > 0 ? QStringLiteral("at line ") + QString::number(at.line) + QStringLiteral(" of ") + file
                          + QStringLiteral(" (address ") + Hex(at.address) + QLatin1Char(')')
                    : QStringLiteral("at address ") + Hex(at.address) + QStringLiteral(" of ") + file;
    return record + QStringLiteral(", ") + QString::number(at.count) + QStringLiteral(" of ")
           + QString::number(at.total) + QStringLiteral(" bytes of the file sent");
}

// The records of the board that went out again after the loader's checksum error, for the station
// log and the result; empty when none did.
QString SentAgainText(const FlashHost& host)
{
    if (host.SentAgain().isEmpty())
        return QString();
    QStringList records;
    for (const RecordPosition& at : host.SentAgain())
        records << (at.line > 0 ? QStringLiteral("line ") + QString::number(at.line) : Hex(at.address));
    return QStringLiteral("sent again after \"?\": ") + records.join(QStringLiteral(", "));
}

// Whether a reply is one of the processors' identification bytes.
bool IsIdentificationByte(const QByteArray& reply)
{
    const auto first = reply.isEmpty() ? 0 : static_cast<uint8_t>(reply[0]);
    return !reply.isEmpty() && (first == kIdC167 || first == kIdST10F168);
}

// Whether the run had begun to erase or program the memory when it failed.
bool ChangedTheMemory(const FlashHost::Failure& failure)
{
    return failure.during == LinkStep::Erase || failure.during == LinkStep::Application;
}

// What a board's failure was and what to do, with the window's texts where it has them.
QString FailureMessage(const Run& run)
{
    const FlashHost::Failure& f = run.host.failure();
    const QString step = run.host.StatusText(1);
    const QString where = Where(f, run.options.memory);
    QStringList lines;
    if (f.status != ExitStatus::Interrupted && !step.isEmpty())
        lines << step;
    switch (f.status) {
    case ExitStatus::Done:
    case ExitStatus::Usage:
        break;
    case ExitStatus::InputFile:
        lines << f.boxes;
        if (!run.detail.isEmpty())
            lines << run.detail;
        break;
    case ExitStatus::SerialPort:
        // The port went away under the run (a port that does not open is told by OpenPort).
        lines << QStringLiteral("Comm port error.") << run.comm.LastError();
        if (!where.isEmpty())
            lines << where;
        lines << QStringLiteral("Check the cable and the adapter, reset the target device and run ")
                     + QCoreApplication::applicationName() + QStringLiteral(" again.");
        break;
    case ExitStatus::NoAnswer:
        if (!where.isEmpty())
            lines << QStringLiteral("No answer ") + where + QLatin1Char('.');
        lines << NotRespondingText();
        if (f.during == LinkStep::Identification && run.options.waitForBoardSeconds == 0 && !run.options.repeat)
            lines << QStringLiteral("(--wait-for-board SECONDS keeps trying while the board is reset.)");
        break;
    case ExitStatus::TargetError:
        lines << f.boxes;
        if (!where.isEmpty())
            lines << where;
        if (f.reply.startsWith('?') && run.options.retries > 0)
            lines << QStringLiteral("The record was sent ") + QString::number(run.options.retries + 1)
                         + QStringLiteral(" times and each time found garbled on the line: check the cable, "
                                          "the adapter and the baud rate.");
        if (IsIdentificationByte(f.reply))
            lines << QStringLiteral("C5h is how a C167 identifies itself, D5h an ST10F168: check --cpu or "
                                    "the profile's processor.");
        lines << NotRespondingText().section(QLatin1Char('\n'), 1);
        break;
    case ExitStatus::Interrupted:
        lines << QStringLiteral("Interrupted by ") + StopRequestWords() + QStringLiteral(" at: ") + f.step;
        if (!where.isEmpty())
            lines << where;
        lines << QStringLiteral("Nothing more was sent, and the port is closed.");
        if (ChangedTheMemory(f))
            lines << QStringLiteral("Reset the target device and run ") + QCoreApplication::applicationName()
                         + QStringLiteral(" again to program it whole.");
        break;
    }
    return lines.join(QLatin1Char('\n'));
}

// --log: the board's line in the station log. False when it could not be written; the reason
// is then in run.logFailure.
bool LogBoard(Run& run, ExitStatus status)
{
    if (!run.log)
        return true;
    const FlashHost::Failure& f = run.host.failure();
    StationLogLine line;
    line.time = QDateTime::currentDateTimeUtc();
    line.port = PortName(run.options);
    line.target = MemoryOption(run.options.memory);
    line.result = StatusName(status);
    line.seconds = std::chrono::duration<double>(Clock::now() - run.boardStart).count();
    if (!run.options.eraseOnly) {
        line.file = ApplFileOf(CurrentProfile, run.options.memory);
        line.sha256 = run.application.sha256;
    }
    if (status != ExitStatus::Done) {
        QStringList parts;
        parts << f.step;
        if (!f.reply.isEmpty())
            parts << ReplyMessage(f.reply);
        if (status == ExitStatus::SerialPort)
            parts << run.comm.LastError();
        parts << Where(f, run.options.memory);
        parts << SentAgainText(run.host);
        parts.removeAll(QString());
        line.failure = parts.join(QStringLiteral("; "));
    } else {
        // A board that took a record again is done, and the log says which.
        line.failure = SentAgainText(run.host);
    }
    QString why;
    if (run.log->Append(line, &why))
        return true;
    run.logFailure = QStringLiteral("The station log ") + Quoted(run.options.log)
                     + QStringLiteral(" cannot be written: ") + why;
    run.report.Failure(run.logFailure);
    return false;
}

// Says how the run ended: on standard error, and as the last JSON line.
ExitStatus End(Run* run, FlashReport& report, ExitStatus status, QString message, bool told = false)
{
    if (run)
        CloseCommPort(run->comm);
    // A trace that did not take every byte is no trace of the run.
    QString why;
    if (run && run->trace && !run->trace->Flush(&why) && status != ExitStatus::Interrupted) {
        if (!told && status != ExitStatus::Done)
            report.Failure(message);
        status = ExitStatus::InputFile;
        message = QStringLiteral("The trace file ") + Quoted(run->options.trace)
                  + QStringLiteral(" cannot be written: ") + why;
        told = false;
    }
    QJsonObject extra;
    if (run)
        extra.insert(QStringLiteral("seconds"), Seconds(run->start).toDouble());
    if (run && !run->cpu.isEmpty())
        extra.insert(QStringLiteral("cpu"), run->cpu);
    if (run && !run->host.SentAgain().isEmpty())
        extra.insert(QStringLiteral("retries"), static_cast<int>(run->host.SentAgain().size()));
    if (status == ExitStatus::Done)
        report.Say(message);
    else if (!told)
        report.Failure(message);
    report.Result(status, message, extra);
    return status;
}

// The bootstrap as the window's Reset runs it: the zero byte, the identification, then the
// pre-loader and the memory's chip loader. While waiting for a board (waitMs above 0, or -1 for
// as long as it takes) a try that is not answered is made again. noBoard: Ctrl-C came before a
// board identified itself.
bool ResetBoard(Run& run, qint64 waitMs, const QString& waitingText, bool& noBoard)
{
    const QDeadlineTimer until = waitMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                            : QDeadlineTimer(waitMs, Qt::PreciseTimer);
    run.host.SetStatusText(1, kIdentifying);
    bool told = false;
    for (;;) {
        run.host.StartOver();
        const QDeadlineTimer nextTry(kBootstrapRetryMs, Qt::PreciseTimer);
        const Clock::time_point tryStart = Clock::now();
        const int32_t bootstrap = BootstrapTarget(run.comm, run.host, &run.loaders);
        if (bootstrap == kBootstrapFileRefused) {
            // Read before the port opened, so only a file that changed meanwhile comes here.
            run.host.EndStep(false);
            return false;
        }
        if (bootstrap == 1) {
            run.cpu = ProcessorName();   // the processor that answered, for the result
            // The board's time starts with the try it answered: the wait for it is not its own.
            run.boardStart = tryStart;
            if (run.comm.LineEchoes() && !run.echoTold) {
                run.report.Say(QStringLiteral("The line echoes every byte sent (a K-line or half-duplex "
                                              "RS-485 adapter): each byte is read back and checked."));
                run.echoTold = true;
            }
            return true;
        }
        // A board that answers with another processor's identification byte was tried, and
        // failed: waiting on would only reset and ask it again.
        if (run.host.Failed() && run.host.failure().status == ExitStatus::TargetError
            && IsIdentificationByte(run.host.failure().reply)) {
            run.boardStart = tryStart;
            run.host.EndStep(false);
            return false;
        }
        if (!run.host.Interrupted() && run.comm.PortOpen() && !until.hasExpired()) {
            if (!told) {
                run.host.SetStatusText(1, waitingText);
                told = true;
            }
            run.host.Pause(static_cast<int>(nextTry.remainingTime()));
            if (!run.host.Interrupted())
                continue;
        }
        // No board answered: silence, Ctrl-C, or the port gone.
        noBoard = true;
        run.host.NotRespondingBox();
        if (!run.host.Interrupted())
            run.host.EndStep(false);
        return false;
    }
}

int Banks(TargetMemory memory)
{
    const MemoryEntry* entry = FindMemory(memory);
    return entry ? entry->eraseBanks : 0;
}

ExitStatus Outcome(const FlashHost& host)
{
    return host.Failed() ? host.failure().status : ExitStatus::NoAnswer;
}

// One board after the file check: Reset, then Erase & Program.
ExitStatus RunBoard(Run& run, qint64 waitMs, const QString& waitingText, bool& noBoard)
{
    // Ctrl-C is looked for before each step as well, so that a step that waits little (a
    // file check of a large file) is not followed by the next.
    if (run.host.StopRequested()) {
        noBoard = true;
        return ExitStatus::Interrupted;
    }
    if (!ResetBoard(run, waitMs, waitingText, noBoard))
        return run.host.Interrupted() ? ExitStatus::Interrupted : Outcome(run.host);
    const std::optional<StepOutcome>& loader = run.host.LastEnded(LinkStep::ChipLoader);
    if (!loader || !loader->Done() || run.host.StopRequested())  // the chip loader did not go
        return Outcome(run.host);
    if (Banks(run.options.memory) > 0 && !EraseBanks(run.comm, run.host, run.options.memory))
        return Outcome(run.host);
    if (run.host.StopRequested())
        return Outcome(run.host);
    if (!run.options.eraseOnly && !SendApplication(run.comm, run.host, run.application))
        return Outcome(run.host);
    if (run.options.afterRun) {
        if (!run.comm.Entry.Active())
            run.report.Say(QStringLiteral("--after run: the port has no entry sequence; the board stays in its loader."));
        else if (PlayRunReset(run.comm, run.host, run.comm.Entry))
            run.report.Say(QStringLiteral("Reset with the bootstrap pin released: the board runs its application."));
    }
    return ExitStatus::Done;
}

QString DoneText(const Run& run)
{
    const QString target = MemoryWords(run.options.memory);
    if (run.options.eraseOnly && Banks(run.options.memory) == 0)
        return QStringLiteral("Done: ") + target + QStringLiteral(" has no banks to erase; the loader runs (")
               + Seconds(run.start) + QStringLiteral(" s).");
    if (run.options.eraseOnly)
        return QStringLiteral("Done: ") + target + QStringLiteral(" is erased (") + Seconds(run.start)
               + QStringLiteral(" s).");
    return QStringLiteral("Done: ") + Quoted(ApplFileOf(CurrentProfile, run.options.memory))
           + QStringLiteral(" is programmed into ") + target + QStringLiteral(" (") + Seconds(run.start)
           + QStringLiteral(" s).");
}

enum class SwitchEnd { Reached, Stopped, NoBoard, Failed };

// With a board-present switch: waits until it says a board is seated (or, seated false, that the
// board was taken out), as long as limitMs (-1: no limit). The live table shows what it waits for.
SwitchEnd WaitForSwitch(Run& run, bool seated, qint64 limitMs)
{
    const BoardPresentLine line = *run.comm.Entry.boardPresent;
    run.report.Step(seated ? QStringLiteral("insert board") : QStringLiteral("remove board"));
    const ModemLineSource port{[&run](ModemLines& lines) { return run.comm.ReadModemLines(lines); },
                               [&run](int ms) { return run.comm.WaitModemLinesChange(ms); }};
    const BoardWait wait = BoardWaitFromNow([&run] { return run.host.StopRequested(); }, limitMs);
    switch (WaitForBoardState(port, line, seated, wait)) {
    case BoardWaitEnd::Reached: return SwitchEnd::Reached;
    case BoardWaitEnd::Stopped: return SwitchEnd::Stopped;
    case BoardWaitEnd::TimedOut: return SwitchEnd::NoBoard;
    case BoardWaitEnd::CannotTell:
    case BoardWaitEnd::Swapped: break;  // not asked for here
    }
    run.host.Fail(ExitStatus::SerialPort);
    return SwitchEnd::Failed;
}

// Why the switch could not be read.
QString SwitchFailureText(const Run& run)
{
    if (!run.comm.PortOpen())
        return QStringLiteral("Comm port error.\n") + run.comm.LastError();
    return QStringLiteral("The port cannot tell its input lines, so the fixture's switch (")
           + DescribeBoardPresent(*run.comm.Entry.boardPresent)
           + QStringLiteral(") cannot be read: a pseudo-terminal or a raw socket has none. Use a serial "
                            "adapter or an RFC 2217 port server, or leave --board-present out.");
}

// With --repeat and the switch: waits until a board is seated (or, seated false, taken out), as
// long as it takes; a board taken out and another seated while the port was busy ends the wait
// for it to be taken out as Swapped. The live table shows what it waits for.
BoardWaitEnd WatchSwitch(Run& run, bool seated, bool& switchRead, QString& why)
{
    if (!run.comm.PortOpen())
        return BoardWaitEnd::CannotTell;
    run.report.Step(seated ? QStringLiteral("insert board") : QStringLiteral("remove board"));
    const ModemLineSource port{[&run](ModemLines& lines) { return run.comm.ReadModemLines(lines); },
                               [&run](int ms) { return run.comm.WaitModemLinesChange(ms); }};
    BoardWait wait = BoardWaitFromNow([&run] { return run.host.StopRequested(); });
    wait.seesSwap = true;
    const BoardWaitEnd end = WaitForBoardState(port, *run.comm.Entry.boardPresent, seated, wait);
    if (end == BoardWaitEnd::CannotTell && switchRead) {
        // A switch that was read before and no longer is: the port has failed (a connection
        // closed with bytes still unread looks open until they are taken).
        why = run.comm.LastError();
        run.comm.SetPortOpen(false);
    } else if (end == BoardWaitEnd::Reached || end == BoardWaitEnd::Swapped) {
        switchRead = true;
    }
    return end;
}

// The milliseconds since t.
qint64 MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// With --repeat: one board after the other, each waited for, until Ctrl-C.
ExitStatus RunBoards(Run& run)
{
    const bool switched = run.comm.Entry.boardPresent.has_value();
    // With the switch a seated board that never answers is a failed board once this has passed.
    const qint64 answerMs =
        qint64(run.options.waitForBoardSeconds > 0 ? run.options.waitForBoardSeconds : kStationBoardAnswerSeconds) * 1000;
    bool traceFailed = false;  // the trace did not take a board (else the station log did not)
    StationPort port;
    bool switchRead = false;  // the switch has been read on this port
    QString portWhy;          // why the port failed last
    port.waitSwitch = [&](bool seated) { return WatchSwitch(run, seated, switchRead, portWhy); };
    port.runBoard = [&](int board) {
        run.detail.clear();
        run.host.StartOver();
        run.boardStart = Clock::now();
        const QString waiting =
            switched ? QStringLiteral("Board %1 is seated: waiting up to %2 s for it to answer ...")
                           .arg(board)
                           .arg(answerMs / 1000)
                     : QStringLiteral("Waiting for board ") + QString::number(board)
                           + QStringLiteral(": reset it into bootstrap mode (Ctrl-C ends) ...");
        bool noBoard = false;
        ExitStatus status = RunBoard(run, switched ? answerMs : -1, waiting, noBoard);
        if (status == ExitStatus::NoAnswer && run.comm.PortOpen())
            run.comm.DiscardInput();  // what a board left unread; the next bootstrap drops it too
        if (status == ExitStatus::NoAnswer && !run.comm.PortOpen()) {
            // The answer did not come because the port went away under the board.
            run.host.PortFailedUnder();
            status = ExitStatus::SerialPort;
        }
        // With the switch the board is seated, whether it answered or not: it is accounted for;
        // but for a port that failed before it answered, which leaves it as it was: it is run
        // again once the port is back.
        return StationBoard{status, !noBoard || (switched && status != ExitStatus::SerialPort),
                            MsSince(run.boardStart)};
    };
    port.endBoard = [&](int board, const StationBoard& outcome, const StationTally& tally) {
        if (outcome.status != ExitStatus::Done)
            run.report.Failure(FailureMessage(run));
        const bool logged = LogBoard(run, outcome.status);
        run.report.Board(board, outcome.status, tally.done, tally.failed);
        if (!logged)
            return false;
        if (run.trace && !run.trace->Flush(nullptr)) {
            traceFailed = true;
            return false;
        }
        return true;
    };
    port.portWorks = [&run] { return run.comm.PortOpen(); };
    port.reopen = [&run] {
        run.comm.SetPortOpen(false);
        const bool open = run.comm.SetPortOpen(true);
        run.comm.TakeNotices();  // said when the port first opened
        return open;
    };
    port.portLost = [&] {
        // Said once, even with --quiet: the station stands until the port is back.
        const QString why = run.comm.LastError().isEmpty() ? portWhy : run.comm.LastError();
        run.report.Failure(QStringLiteral("The port failed: ") + (why.isEmpty() ? PortName(run.options) : why)
                           + QStringLiteral(". Opening it again until it is back (Ctrl-C ends) ..."));
    };
    port.portBack = [&run](int tries, qint64 ms) {
        run.report.Say(QStringLiteral("The port is back (after %1 s, %2 tries).").arg(double(ms) / 1000.0, 0, 'f', 1).arg(tries));
    };
    port.pause = [](int ms) { return PauseUnlessStopped(ms); };
    port.stopRequested = [&run] { return run.host.StopRequested(); };
    const Clock::time_point origin = Clock::now();
    port.nowMs = [origin] { return MsSince(origin); };
    StationRules rules;
    rules.switched = switched;
    rules.giveUpAfterMs = qint64(run.options.giveUpAfterSeconds) * 1000;
    rules.portWorked = true;  // it opened before the first board

    const StationEnd end = RunStation(port, rules);
    const StationTally& t = end.tally;
    QString tally = QStringLiteral("%1 programmed, %2 failed.").arg(t.done).arg(t.failed);
    if (t.portFaults > 0)
        tally += QStringLiteral(" ") + PortFaultsText(t) + QLatin1Char('.');
    const ExitStatus afterAll = t.failed > 0 ? t.lastFailure : ExitStatus::Done;
    switch (end.stop) {
    case StationStop::Stopped:
        if (end.portAway)
            return End(&run, run.report, afterAll,
                       QStringLiteral("Ended by ") + StopRequestWords()
                           + QStringLiteral(" while waiting for the port to come back: ") + tally);
        if (switched)
            return End(&run, run.report, afterAll,
                       QStringLiteral("Ended by %3 while waiting for board %1 to be %2: ")
                               .arg(end.waitingSeated ? end.board : end.board - 1)
                               .arg(end.waitingSeated ? QStringLiteral("seated") : QStringLiteral("taken out"))
                               .arg(StopRequestWords())
                           + tally);
        return End(&run, run.report, afterAll,
                   QStringLiteral("Ended by %2 while waiting for board %1: ").arg(end.board).arg(StopRequestWords()) + tally);
    case StationStop::BoardStopped:
        return End(&run, run.report, ExitStatus::Interrupted, FailureMessage(run), true);
    case StationStop::NoFurtherBoard:
    case StationStop::BoardEnds:
        if (end.last.board)
            return End(&run, run.report, end.last.status, FailureMessage(run), true);
        return End(&run, run.report, end.last.status, FailureMessage(run) + QStringLiteral("\nBefore that: ") + tally);
    case StationStop::NotRecorded:
        if (traceFailed)
            return End(&run, run.report, end.last.status, FailureMessage(run), true);  // End tells the trace
        return End(&run, run.report, ExitStatus::InputFile, run.logFailure, true);
    case StationStop::SwitchUnreadable:
        return End(&run, run.report, ExitStatus::SerialPort,
                   SwitchFailureText(run) + QStringLiteral("\nBefore that: ") + tally);
    case StationStop::PortGone:
        if (rules.giveUpAfterMs > 0)
            return End(&run, run.report, ExitStatus::SerialPort,
                       QStringLiteral("Comm port error.\n") + run.comm.LastError()
                           + QStringLiteral("\nThe port did not come back within %1 s (--give-up-after). ")
                                 .arg(run.options.giveUpAfterSeconds)
                           + tally);
        if (end.last.board && end.last.status == ExitStatus::SerialPort)
            return End(&run, run.report, ExitStatus::SerialPort, FailureMessage(run), true);
        if (!run.comm.PortOpen() && end.last.status != ExitStatus::SerialPort)
            return End(&run, run.report, ExitStatus::SerialPort,
                       SwitchFailureText(run) + QStringLiteral("\nBefore that: ") + tally);
        return End(&run, run.report, ExitStatus::SerialPort,
                   FailureMessage(run) + QStringLiteral("\nBefore that: ") + tally);
    case StationStop::FailedAtOnce:
        return End(&run, run.report, end.last.status,
                   QStringLiteral("The port stops: %1 boards in a row failed at once, as the last one did "
                                  "(%2). Trying again would only fail again; see what the last board "
                                  "was told above. ")
                           .arg(end.atOnce)
                           .arg(StatusName(end.last.status))
                       + tally);
    }
    return End(&run, run.report, afterAll, QStringLiteral("Ended by ") + StopRequestWords() + QStringLiteral(": ") + tally);
}

// --reset-only and --run: the port opens, the entry sequence (or the reset into the application)
// is played, and the port closes. Nothing is sent and no board is logged.
ExitStatus ResetBoardOnly(Run& run)
{
    QString message;
    if (!OpenPort(run, message))
        return End(&run, run.report, run.host.Interrupted() ? ExitStatus::Interrupted : ExitStatus::SerialPort, message);
    const BootEntry& entry = run.comm.Entry;
    const bool intoLoader = run.options.action == FlashAction::EnterBootstrap;
    const bool played = intoLoader ? PlayBootEntry(run.comm, run.host, entry) : PlayRunReset(run.comm, run.host, entry);
    if (!played) {
        const QString why = run.comm.PortOpen() ? QStringLiteral("The port refused a control line of the sequence.")
                                                : QStringLiteral("Comm port error.\n") + run.comm.LastError();
        return End(&run, run.report, ExitStatus::SerialPort, why + QStringLiteral(" (") + DescribeEntry(entry) + QStringLiteral(")"));
    }
    return End(&run, run.report, ExitStatus::Done,
               intoLoader ? QStringLiteral("Done: the board was reset into its bootstrap loader (") + DescribeEntry(entry)
                                + QStringLiteral(").")
                          : QStringLiteral("Done: the board was reset with the bootstrap pin released and runs its "
                                           "application (")
                                + DescribeEntry(entry) + QStringLiteral(")."));
}

}  // namespace

ExitStatus RunFlash(const FlashOptions& options, FlashReport& report)
{
    SettingsStore::UseStoreOf(QString::fromLatin1(kWindowProgram));
    QString error;
    if (!PrepareProfile(options, error))
        return End(nullptr, report, ExitStatus::Usage, error);
    report.SetPort(PortName(options));

    TraceLog trace;
    if (!options.trace.isEmpty()) {
        QString why;
        const QString heading = QCoreApplication::applicationName() + QLatin1Char(' ')
                                + QCoreApplication::applicationVersion() + QStringLiteral(" trace of ")
                                + PortName(options) + QStringLiteral(", ")
                                + QDateTime::currentDateTime().toString(Qt::ISODate);
        if (!trace.Open(options.trace, heading, &why))
            return End(nullptr, report, ExitStatus::InputFile,
                       QStringLiteral("The trace file ") + Quoted(options.trace)
                           + QStringLiteral(" cannot be written.\n") + why);
    }
    StationLog log;
    if (!options.log.isEmpty()) {
        QString why;
        if (!log.Open(options.log, &why))
            return End(nullptr, report, ExitStatus::InputFile,
                       QStringLiteral("The station log ") + Quoted(options.log)
                           + QStringLiteral(" cannot be written.\n") + why);
    }
    Comm comm(trace.IsOpen() ? TracingFactory(trace) : PortLineFactory(MakeCommLine));
    comm.Device = options.portDevice;
    comm.Echo = options.echo;
    if (options.entry || options.resetMs || options.settleMs || options.boardPresentGiven) {
        comm.Entry = EntryOf(options);
        comm.EntryGiven = true;
    }
    FlashHost host(comm, report, options.memory);
    host.SetRecordRetries(options.retries);
    host.SetApplicationFormat(options.format);
    host.SetProcessorByIdentification(options.cpuAuto);
    Run run{options, report, comm, host, QString(), Clock::now()};
    run.log = log.IsOpen() ? &log : nullptr;
    run.trace = trace.IsOpen() ? &trace : nullptr;
    run.boardStart = run.start;

    if (ResetsOnly(options) && !EntryOf(options).Active())
        return End(nullptr, report, ExitStatus::Usage,
                   QStringLiteral("--reset-only and --run play the port's entry sequence, and it has none: give "
                                  "--entry RESET,BOOT or set it in the Serial Ports window."));
    if (ResetsOnly(options))
        return ResetBoardOnly(run);
    // Every file the run sends is read whole and checked before the port opens: the application
    // here, the pre-loader and the chip loader (with --cpu auto both CPU flash loaders) below.
    if (!CheckFile(run) || !CheckLoaders(host, options.memory, &run.loaders)) {
        LogBoard(run, ExitStatus::InputFile);
        return End(&run, report, ExitStatus::InputFile, FailureMessage(run));
    }
    report.Say(Intro(options, run.application));
    QString message;
    if (!OpenPort(run, message)) {
        if (run.host.Interrupted())
            return End(&run, report, ExitStatus::Interrupted, message);
        LogBoard(run, ExitStatus::SerialPort);
        return End(&run, report, ExitStatus::SerialPort, message);
    }
    if (comm.Entry.Active())
        report.Say(QStringLiteral("Bootstrap entry by the control lines: ") + DescribeEntry(comm.Entry) + QLatin1Char('.'));
    if (comm.Entry.boardPresent)
        report.Say(QStringLiteral("Each board is waited for until the fixture's switch says it is seated (")
                   + DescribeBoardPresent(*comm.Entry.boardPresent) + QStringLiteral(")")
                   + (options.repeat ? QStringLiteral(", and after it until it is taken out.") : QStringLiteral(".")));
    else if (options.repeat && comm.Entry.Active())
        report.Say(QStringLiteral("No board-present switch: every reset starts the next board, so the board in the "
                                  "fixture is programmed again at once unless a handler swaps it at each reset "
                                  "(--board-present LINE waits for each board)."));
    if (options.repeat)
        return RunBoards(run);
    if (comm.Entry.boardPresent) {
        const SwitchEnd seated =
            WaitForSwitch(run, true, static_cast<qint64>(options.waitForBoardSeconds) * 1000 + kBoardPresentDebounceMs);
        if (seated == SwitchEnd::Stopped)
            return End(&run, report, ExitStatus::Interrupted,
                       QStringLiteral("Interrupted by ") + StopRequestWords()
                           + QStringLiteral(" while waiting for a board to be seated; nothing was sent."));
        if (seated == SwitchEnd::NoBoard)
            return End(&run, report, ExitStatus::NoAnswer,
                       QStringLiteral("No board is seated: the fixture's switch (")
                           + DescribeBoardPresent(*comm.Entry.boardPresent)
                           + QStringLiteral(") says there is none. Seat the board, or give --wait-for-board SECONDS."));
        if (seated == SwitchEnd::Failed)
            return End(&run, report, ExitStatus::SerialPort, SwitchFailureText(run));
    }
    bool noBoard = false;
    const qint64 waitMs = static_cast<qint64>(options.waitForBoardSeconds) * 1000;
    const ExitStatus status =
        RunBoard(run, waitMs,
                 QStringLiteral("Waiting for the board: reset it into bootstrap mode (up to ")
                     + QString::number(options.waitForBoardSeconds) + QStringLiteral(" s) ..."),
                 noBoard);
    // Ctrl-C before a board answered leaves no board to account for.
    if (!(status == ExitStatus::Interrupted && noBoard) && !LogBoard(run, status)) {
        if (status != ExitStatus::Done)
            report.Failure(FailureMessage(run));
        return End(&run, report, ExitStatus::InputFile, run.logFailure, true);
    }
    return End(&run, report, status, status == ExitStatus::Done ? DoneText(run) : FailureMessage(run));
}

ExitStatus CheckFlashBench(const FlashOptions& options, FlashReport& report)
{
    SettingsStore::UseStoreOf(QString::fromLatin1(kWindowProgram));
    QString error;
    if (!PrepareProfile(options, error))
        return End(nullptr, report, ExitStatus::Usage, error);
    report.SetPort(PortName(options));
    CheckSetup setup;
    setup.portNumber = options.portDevice.isEmpty() ? CurrentProfile.COMPort : 0;
    setup.device = options.portDevice.isEmpty() ? Comm::DeviceForPort(CurrentProfile.COMPort) : options.portDevice;
    setup.portShown = options.portDevice.isEmpty() ? QStringLiteral("port ") + QString::number(setup.portNumber)
                                                         + QStringLiteral(" (") + setup.device + QLatin1Char(')')
                                                   : setup.device;
    setup.settings = CurrentProfile.COMSettings;
    setup.memory = options.memory;
    setup.application = !options.eraseOnly;
    setup.format = options.format;
    setup.cpuAuto = options.cpuAuto;
    setup.entry = EntryOf(options);
    const std::vector<BenchItem> items = CheckBench(setup);
    for (const BenchItem& item : items)
        report.CheckLine(item);
    const ExitStatus status = CheckStatus(items);
    QString message = CheckSummaryText(CheckProblems(items), static_cast<int>(items.size()));
    for (const BenchItem& item : items) {
        if (item.resetNeeded)
            message += QStringLiteral("\nThe board answered the zero byte and now waits for its pre-loader: "
                                      "reset it into bootstrap mode before programming it.");
    }
    return End(nullptr, report, status, message);
}

ExitStatus ListPorts(const FlashOptions& options, FlashReport& report, std::FILE* out)
{
    SettingsStore::UseStoreOf(QString::fromLatin1(kWindowProgram));
    const QList<PortRow> rows = ListPortRows(ListSerialDevices(), ReadPortMap(PortMapPath()));
    if (!options.json) {
        const QByteArray table = PortTable(rows).toLocal8Bit();
        std::fwrite(table.constData(), 1, static_cast<size_t>(table.size()), out);
        return ExitStatus::Done;
    }
    for (const PortRow& row : rows) {
        QJsonArray ports;
        for (const int n : row.ports)
            ports.append(n);
        report.Json({{QStringLiteral("kind"), QStringLiteral("port")},
                     {QStringLiteral("ports"), ports},
                     {QStringLiteral("device"), row.device.path},
                     {QStringLiteral("description"), row.device.description},
                     {QStringLiteral("manufacturer"), row.device.manufacturer},
                     {QStringLiteral("serial_number"), row.device.serialNumber},
                     {QStringLiteral("stable_name"), row.device.stableName},
                     {QStringLiteral("present"), RowPresent(row)}});
    }
    report.Result(ExitStatus::Done, QString());
    return ExitStatus::Done;
}
