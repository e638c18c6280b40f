#include "quorra_upload.h"

#include "bench_check.h"
#include "check_report.h"
#include "board_farm.h"
#include "command_line.h"
#include "command_line_host.h"
#include "exit_status.h"
#include "stop_request.h"
#include "port.h"
#include "progress_report.h"
#include "serial_port_list.h"
#include "settings.h"
#include "station_log_line.h"
#include "station_loop.h"
#include "trace_log.h"
#include "upload.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include "input_file.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <climits>
#include <cstdio>
#include <optional>

namespace {

const char kProgramName[] = "quorra-upload";
const char kLevel1Name[] = "LEVEL1.BIN";

// Everything a board's upload needs besides the settings.
struct BoardSetup {
    int model = 1;
    QString loaderDirectory;  // instead of the model's folder, when set
    QString hexPath;          // absolute
    QString hexShown;         // as given
    QString device;           // --port DEVICE; empty: the port number's device
    QString deviceOpened;     // the device the port opens
    QString portShown;        // "COM1 (/dev/ttyS0)" or the device
    QString modelShown;       // --model as given
    QString log;              // --log FILE
    QString traceShown;       // --trace FILE
    int retries = 0;          // --retries
    EchoMode echo = EchoMode::Auto;
    BootEntry entry;      // played before each bootstrap
    bool afterRun = false;    // --after run
};

struct BoardResult {
    ExitStatus status = ExitStatus::Done;
    QString message;
    QJsonObject details;      // step, line, answer, seconds
    bool identified = false;  // a board answered: the upload got past the identification
};

void Print(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

QString AnswerText(int answer)
{
    if (answer >= 0x21 && answer <= 0x7E)
        return QStringLiteral("\"%1\"").arg(QChar(answer));
    return QStringLiteral("%1h").arg(answer, 2, 16, QLatin1Char('0')).toUpper();
}

// "; records sent again after a checksum error: line 3, line 9 (twice)", or nothing.
QString SentAgainText(const QList<int>& lines)
{
    if (lines.isEmpty())
        return QString();
    QStringList parts;
    for (qsizetype i = 0; i < lines.size();) {
        qsizetype j = i;
        while (j < lines.size() && lines[j] == lines[i])
            ++j;
        const qsizetype times = j - i;
        parts << (times == 1 ? QStringLiteral("line %1").arg(lines[i])
                             : QStringLiteral("line %1 (%2 times)").arg(lines[i]).arg(times));
        i = j;
    }
    return QStringLiteral("; sent again after a checksum error: %1")
        .arg(parts.join(QStringLiteral(", ")));
}

// Where an upload stopped, in words, with how far the hex file was read.
QString Where(const CommandLineHost& host, const BoardSetup& setup, bool beforeTheRecord)
{
    const QString where = WhereUploadStopped(host.ending, setup.hexShown, beforeTheRecord);
    if (host.ending.step != UploadStep::Records)
        return where;
    return QStringLiteral("%1 (%2 of %3 bytes of the file read)")
        .arg(where)
        .arg(host.fileBytesRead)
        .arg(host.fileSize);
}

// The exit status and the message of a board's upload: the upload's own text first, then what
// the command line adds (file, line, step, answer).
BoardResult Conclude(const CommandLineHost& host, const BoardSetup& setup, qint64 limitMs)
{
    BoardResult r;
    const UploadEnding& e = host.ending;
    r.identified = host.ended && e.step != UploadStep::Prepare && e.step != UploadStep::Identify;
    r.details.insert(QStringLiteral("step"), QString::fromLatin1(StepName(e.step)));
    if (!e.file.isEmpty())
        r.details.insert(QStringLiteral("file"), e.file);
    if (e.line > 0)
        r.details.insert(QStringLiteral("line"), e.line);
    if (e.answer >= 0)
        r.details.insert(QStringLiteral("answer"),
                         QStringLiteral("%1").arg(e.answer, 2, 16, QLatin1Char('0')).toUpper());
    if (!host.linesSentAgain.isEmpty())
        r.details.insert(QStringLiteral("retries"), static_cast<int>(host.linesSentAgain.size()));
    const QString text = host.message;
    const QString again = SentAgainText(host.linesSentAgain);
    const auto said = [&text, &again](const QString& more) {
        return (text.isEmpty() ? more : QStringLiteral("%1 (%2)").arg(text, more)) + again;
    };

    if (!host.outputProblem.isEmpty()) {
        r.status = ExitStatus::InputFile;
        r.message = QStringLiteral("%1; the upload stopped %2")
                        .arg(host.outputProblem, Where(host, setup, false));
        return r;
    }
    if (!host.portProblem.isEmpty() && ::StopRequested()) {
        // Ctrl-C while the port opened (a connection to a port server under way).
        r.status = ExitStatus::Interrupted;
        r.message = QStringLiteral("interrupted by %1 while %2 opened; nothing was sent")
                        .arg(StopRequestWords(), setup.portShown);
        return r;
    }
    if (!host.portProblem.isEmpty()) {
        r.status = ExitStatus::SerialPort;
        // The upload's own message names the port and the reason; without one, say it here.
        r.message = text.isEmpty()
                        ? QStringLiteral("cannot use %1: %2").arg(setup.portShown, host.portProblem)
                        : text;
        return r;
    }
    if (host.lineLost) {
        r.status = ExitStatus::SerialPort;
        // What the OS says after a hang-up is seldom to the point; the trace keeps it.
        r.message = said(LineLostText(setup.portShown, setup.deviceOpened, Where(host, setup, false)));
        return r;
    }
    if (!host.lineFault.isEmpty()) {
        r.status = ExitStatus::SerialPort;
        r.message = said(QStringLiteral("%1: %2 (%3)")
                             .arg(setup.portShown, host.lineFault, Where(host, setup, false)));
        return r;
    }
    if (host.interrupted || e.end == UploadEnd::Cancelled) {
        r.status = ExitStatus::Interrupted;
        r.message = QStringLiteral("interrupted %1 by %2; the port is closed")
                        .arg(Where(host, setup, e.end == UploadEnd::Cancelled), StopRequestWords());
        return r;
    }
    if (!host.ended) {
        r.status = ExitStatus::NoAnswer;
        r.message = said(QStringLiteral("the upload ended without a result"));
        return r;
    }

    const QString line = QStringLiteral("line %1 of %2").arg(e.line).arg(setup.hexShown);
    switch (e.end) {
    case UploadEnd::Done:
        r.message = said(QStringLiteral("%1, %2 bytes").arg(setup.hexShown).arg(host.fileSize));
        r.status = ExitStatus::Done;
        break;
    case UploadEnd::InputFile:
        r.status = ExitStatus::InputFile;
        r.message = e.step == UploadStep::Records ? said(line) : text;
        break;
    case UploadEnd::Unconfirmed:
        r.status = ExitStatus::InputFile;
        r.message = said(e.line == 0 ? QStringLiteral("%1 holds no record").arg(setup.hexShown)
                                     : QStringLiteral("%1 ended after line %2 without an end "
                                                      "record answered \"G\"")
                                           .arg(setup.hexShown)
                                           .arg(e.line));
        break;
    case UploadEnd::NoAnswer:
        r.status = ExitStatus::NoAnswer;
        switch (e.step) {
        case UploadStep::Identify:
            r.message = said(QStringLiteral("no identification within %1 s on %2: is the board "
                                            "in bootstrap mode? The number is the last byte the "
                                            "device sent, in decimal; 0 when nothing came")
                                 .arg(double(limitMs) / 1000.0)
                                 .arg(setup.portShown));
            break;
        case UploadStep::Level1:
            r.message = said(QStringLiteral("no \"1\" after LEVEL1.BIN"));
            break;
        case UploadStep::Level2:
            r.message = said(QStringLiteral("no \"2\" after LEVEL2.BIN"));
            break;
        case UploadStep::Erase:
            r.message = said(e.answer >= 0 ? QStringLiteral("no \"A\" after the erase within its %1 s: the device "
                                                            "answered %2 instead")
                                                 .arg(20)
                                                 .arg(AnswerText(e.answer))
                                           : QStringLiteral("no \"A\" after the erase"));
            break;
        default:
            r.message = said(QStringLiteral("no answer to the record at %1").arg(line));
            break;
        }
        break;
    case UploadEnd::DeviceError:
        r.status = ExitStatus::TargetError;
        r.message = said(
            QStringLiteral("answer %1 to the record at %2").arg(AnswerText(e.answer), line));
        break;
    case UploadEnd::Cancelled: break;  // above
    }
    return r;
}

BoardResult RunBoard(const BoardSetup& setup, ProgressReport& report, TraceLog* trace,
                     qint64 limitMs, qint64 shownLimitMs)
{
    CommandLineHost host(report, trace, shownLimitMs);
    host.upload.model = setup.model;
    host.upload.loaderDirectory = setup.loaderDirectory;
    host.upload.hexFilePath = setup.hexPath;
    host.upload.identifyLimitMs = limitMs;
    host.upload.recordRetries = setup.retries;
    host.afterRun = setup.afterRun;
    host.hexShown = setup.hexShown;
    host.traceShown = setup.traceShown;
    portState.entry = setup.entry;
    portState.device = setup.device;
    portState.makeLine = [&host](const QString& device) -> std::unique_ptr<PortLine> {
        return std::make_unique<ObservedPortLine>(MakeUploadLine(device), device, host);
    };
    portState.note = [&host](const QString&, const QString& text) { host.Noted(text); };
    portState.lineFault = [&host](const QString&, const QString& text) { host.LineFaulted(text); };
    portState.echo = setup.echo;
    host.upload.RunUpload();
    if (trace && host.outputProblem.isEmpty() && !trace->Failure().isEmpty())
        host.outputProblem = QStringLiteral("--trace: cannot write %1: %2").arg(setup.traceShown, trace->Failure());
    portState.makeLine = MakeUploadLine;
    portState.note = LogLineNote;
    portState.lineFault = LogLineNote;
    portState.entry.reset();
    portState.device.clear();
    BoardResult r = Conclude(host, setup, limitMs);
    r.details.insert(QStringLiteral("seconds"), double(host.BoardMs()) / 1000.0);
    return r;
}

// The board's line of the station log, when there is one. Empty, or why the log cannot be written:
// that ends the run.
QString LogBoard(const BoardSetup& setup, const BoardResult& r)
{
    if (setup.log.isEmpty())
        return QString();
    QJsonObject outcome = r.details;
    outcome.insert(QStringLiteral("status"), (StatusName(r.status)));
    outcome.insert(QStringLiteral("message"), r.message);
    StationLogLine line = StationLogLineFor(outcome);
    line.time = QDateTime::currentDateTimeUtc();
    line.port = setup.portShown;
    line.file = setup.hexShown;
    line.sha256 = FileSha256(setup.hexPath);
    line.target = setup.modelShown;
    QString error;
    if (!AppendStationLog(setup.log, line, &error))
        return QStringLiteral("--log: cannot append to %1: %2").arg(setup.log, error);
    return QString();
}

// A board's result when the station log could not take its line: exit status 2, with the board's
// own outcome after the reason.
BoardResult Unlogged(BoardResult r, const QString& problem)
{
    r.message = QStringLiteral("%1 (the board: %2)").arg(problem, r.message);
    r.status = ExitStatus::InputFile;
    return r;
}

// The model a --model value names: a model button's caption, else a model folder name of the
// customer file, else a folder of the loader files.
bool ChooseModel(const QString& value, BoardSetup& setup, QString& error)
{
    QStringList offered;
    for (Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        for (int m = 1; m <= UploadProcedure::kModelCount; ++m) {
            const QString caption = UploadProcedure::ModelCaption(m);
            if (caption.isEmpty())
                continue;  // a model without a caption is not offered
            if (cs == Qt::CaseSensitive)
                offered << caption;
            if (caption.compare(value, cs) == 0
                || UploadProcedure::ModelDirectory(m).compare(value, cs) == 0) {
                setup.model = m;
                return true;
            }
        }
    }
    const QFileInfo folder(value);
    if (folder.isDir()) {
        setup.loaderDirectory = folder.absoluteFilePath();
        return true;
    }
    error = QStringLiteral("--model: no model or folder \"%1\". The models: %2; or give a folder "
                           "holding %3 and LEVEL2.BIN.")
                .arg(value, offered.join(QStringLiteral(", ")), QString::fromLatin1(kLevel1Name));
    return false;
}

int Fail(ProgressReport& report, ExitStatus status, const QString& message)
{
    report.Result(status, message, {});
    return Code(status);
}

int ListPorts(const UploadOptions& o)
{
    const QList<PortRow> ports = ListSerialPorts(ListSerialDevices(), ReadPortMap(PortMapPath()));
    if (!o.json) {
        Print(PortTable(ports));
        return Code(ExitStatus::Done);
    }
    for (const PortRow& p : ports) {
        QJsonArray numbers;
        for (int n : p.ports)
            numbers.append(n);
        const QJsonObject object{{QStringLiteral("kind"), QStringLiteral("device")},
                                 {QStringLiteral("device"), p.device.path},
                                 {QStringLiteral("stable_name"), p.device.stableName},
                                 {QStringLiteral("description"), p.device.description},
                                 {QStringLiteral("manufacturer"), p.device.manufacturer},
                                 {QStringLiteral("serial_number"), p.device.serialNumber},
                                 {QStringLiteral("ports"), numbers}};
        Print(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))
              + QLatin1Char('\n'));
    }
    ProgressReport report(ProgressStyle::Quiet, true);
    report.Result(ExitStatus::Done, QStringLiteral("%1 devices").arg(ports.size()), {});
    return Code(ExitStatus::Done);
}

// The settings of the base folder (--base; the working folder when empty); false when there is
// no such folder.
bool LoadBase(const QString& base)
{
    if (!base.isEmpty() && !QFileInfo(base).isDir())
        return false;
    LoadStartUpSettings(base);
    return true;
}

// Why the settings cannot be used as they stand: a stored baud rate that is no rate, unless
// --baud gives one.
QString SettingsProblem(const UploadOptions& o)
{
    return o.baud ? QString() : StoredBaudRateProblem();
}

enum class SwitchEnd { Reached, Stopped, NoBoard, Failed };

// Opens the board's port with its entry sequence, played (playEntry) or with its lines at rest;
// false with why.
bool OpenBoardPort(const BoardSetup& setup, bool playEntry, PortFailure& why)
{
    portState.entry = setup.entry;
    portState.device = setup.device;
    portState.playEntry = playEntry;
    const bool open = OpenPort(&why) != 0;
    portState.playEntry = true;
    if (!open)
        portState.entry.reset();
    return open;
}

bool PortLost()
{
    return !(portState.handle && portState.handle->IsOpen());
}

// Why the switch could not be read: the port failed (lost), or it has no input lines.
QString SwitchProblem(const BoardSetup& setup, bool lost)
{
    return lost ? QStringLiteral("%1: the port failed while waiting for the fixture's switch").arg(setup.portShown)
                : QStringLiteral("%1 cannot tell its input lines, so the fixture's switch (%2) cannot be "
                                 "read: a pseudo-terminal or a raw socket has none. Use a serial adapter "
                                 "or an RFC 2217 port server, or leave --board-present out.")
                      .arg(setup.portShown, DescribeBoardPresent(*setup.entry.boardPresent));
}

// With the fixture's board-present switch: opens the port with the entry sequence's lines at
// rest and waits until the switch says a board is seated (or, seated false, that it was taken
// out), as long as limitMs (-1: no limit); the port closes again. problem: why it failed.
SwitchEnd WaitForSwitch(const BoardSetup& setup, ProgressReport& report, bool seated, qint64 limitMs,
                        QString& problem)
{
    const BoardPresentLine line = *setup.entry.boardPresent;
    report.SwitchWait(seated);
    PortFailure failure;
    if (!OpenBoardPort(setup, false, failure)) {
        problem = PortFailureText(failure);
        return SwitchEnd::Failed;
    }
    const ModemLineSource port{ReadPortModemLines, WaitPortModemLinesChange};
    const BoardWait wait = BoardWaitFromNow(::StopRequested, limitMs);
    const BoardWaitEnd end = WaitForBoardState(port, line, seated, wait);
    const bool lost = PortLost();
    ClosePort();
    portState.entry.reset();
    switch (end) {
    case BoardWaitEnd::Reached: return SwitchEnd::Reached;
    case BoardWaitEnd::Stopped: return SwitchEnd::Stopped;
    case BoardWaitEnd::TimedOut: return SwitchEnd::NoBoard;
    case BoardWaitEnd::CannotTell:
    case BoardWaitEnd::Swapped: break;
    }
    problem = SwitchProblem(setup, lost);
    return SwitchEnd::Failed;
}

// The station's port for the switch: opened with the entry sequence's lines at rest and without
// the settle time of an upload, since nothing is sent on it, and kept open from one wait to the
// next, so that a board taken out and another seated is seen however short the swap. The
// upload closes it when it opens its own. False with why.
bool OpenSwitchPort(const BoardSetup& setup, PortFailure& why)
{
    const SettleWait settle = portState.settle;
    portState.settle = [](std::chrono::milliseconds) {};
    const bool open = OpenBoardPort(setup, false, why);
    portState.settle = settle;
    return open;
}

// With --repeat and the switch: waits on the station's port (opened when it is not) until a board
// is seated, or with seated false taken out. problem: why the port failed.
BoardWaitEnd WatchSwitch(const BoardSetup& setup, ProgressReport& report, bool seated, QString& problem,
                         bool& switchRead)
{
    report.SwitchWait(seated);
    if (PortLost()) {
        ClosePort();
        PortFailure failure;
        if (!OpenSwitchPort(setup, failure)) {
            problem = PortFailureText(failure);
            return BoardWaitEnd::CannotTell;
        }
    }
    const ModemLineSource port{ReadPortModemLines, WaitPortModemLinesChange};
    BoardWait wait = BoardWaitFromNow(::StopRequested);
    wait.seesSwap = true;
    const BoardWaitEnd end = WaitForBoardState(port, *setup.entry.boardPresent, seated, wait);
    if (end == BoardWaitEnd::CannotTell) {
        // A switch that was read before and no longer is: the port has failed (a connection
        // closed with bytes still unread looks open until they are taken).
        const bool lost = PortLost() || switchRead;
        problem = SwitchProblem(setup, lost);
        if (lost)
            ClosePort();
    } else if (end == BoardWaitEnd::Reached || end == BoardWaitEnd::Swapped) {
        switchRead = true;
    }
    return end;
}

// The port's device and entry sequence as the options and ports.ini give them.
void ChoosePort(const UploadOptions& o, BoardSetup& setup)
{
    if (!o.port.isEmpty()) {
        const PortChoice choice = *ParsePort(o.port);
        if (choice.number > 0)
            portState.portNumber = static_cast<uint8_t>(choice.number);
        setup.device = choice.device;
    }
    if (o.baud)
        portState.baudRate = *o.baud;
    setup.deviceOpened = setup.device.isEmpty() ? PortDevicePath(portState.portNumber) : setup.device;
    setup.portShown = setup.device.isEmpty()
                          ? QStringLiteral("%1 (%2)").arg(ComPortName(portState.portNumber),
                                                          setup.deviceOpened)
                          : setup.device;
    // The entry sequence: --entry, else the one stored for the port number; the times as given.
    const BootEntry stored = setup.device.isEmpty() ? ReadPortEntry(portState.portNumber) : BootEntry{};
    setup.entry = o.entry ? *o.entry : stored;
    setup.entry.boardPresent = o.boardPresentGiven ? o.boardPresent : stored.boardPresent;
    if (o.resetMs)
        setup.entry.resetMs = *o.resetMs;
    if (o.settleMs)
        setup.entry.settleMs = *o.settleMs;
}

// --reset-only and --run: the port opens, the entry sequence (or the reset into the
// application) is played, and the port closes. Nothing is sent and no board is logged.
int ResetOnly(const UploadOptions& o, bool intoLoader)
{
    ProgressReport report(ProgressStyleFor(o.quiet), o.json);
    if (!LoadBase(o.base))
        return Fail(report, ExitStatus::Usage, QStringLiteral("--base: no folder %1").arg(o.base));
    if (!SettingsProblem(o).isEmpty())
        return Fail(report, ExitStatus::Usage, SettingsProblem(o) + QStringLiteral("; give --baud RATE or correct it"));
    BoardSetup setup;
    ChoosePort(o, setup);
    report.SetPort(setup.deviceOpened);
    if (!setup.entry.Active())
        return Fail(report, ExitStatus::Usage,
                    QStringLiteral("--reset-only and --run play the port's entry sequence, and it has none: "
                                   "give --entry RESET,BOOT or store one for the port"));
    PortFailure failure;
    if (!OpenBoardPort(setup, intoLoader, failure))
        return Fail(report, ::StopRequested() ? ExitStatus::Interrupted : ExitStatus::SerialPort,
                    PortFailureText(failure));
    const bool played = intoLoader || StartApplication();
    const bool lost = PortLost();
    ClosePort();
    portState.entry.reset();
    if (!played || lost)
        return Fail(report, ExitStatus::SerialPort,
                    QStringLiteral("%1: the port refused a control line of the sequence (%2)")
                        .arg(setup.portShown, DescribeEntry(setup.entry)));
    report.Result(ExitStatus::Done,
                  intoLoader ? QStringLiteral("the device was reset into its bootstrap loader (%1)")
                                   .arg(DescribeEntry(setup.entry))
                             : QStringLiteral("the device was reset with the bootstrap pin released and runs "
                                              "its application (%1)")
                                   .arg(DescribeEntry(setup.entry)),
                  {});
    return Code(ExitStatus::Done);
}

int Upload(const UploadOptions& o)
{
    if (o.ports.size() > 1) {
        const FarmVerdict verdict = RunBoardFarm(o);
        if (verdict.exit >= 0)
            return verdict.exit;
        ProgressReport report(ProgressStyleFor(o.quiet), o.json);
        return Fail(report, ExitStatus::Usage, verdict.problem);
    }
    ProgressReport report(ProgressStyleFor(o.quiet), o.json);
    if (!LoadBase(o.base))
        return Fail(report, ExitStatus::Usage, QStringLiteral("--base: no folder %1").arg(o.base));
    if (!SettingsProblem(o).isEmpty())
        return Fail(report, ExitStatus::Usage, SettingsProblem(o) + QStringLiteral("; give --baud RATE or correct it"));

    BoardSetup setup;
    ChoosePort(o, setup);
    setup.modelShown = o.model;
    setup.log = o.log;
    setup.retries = o.retries;
    setup.echo = o.echo;
    setup.afterRun = o.afterRun;
    if (setup.afterRun && !setup.entry.Active())
        return Fail(report, ExitStatus::Usage,
                    QStringLiteral("--after run needs an entry sequence: give --entry RESET,BOOT "
                                   "or store one for the port"));
    report.SetPort(setup.device.isEmpty() ? PortDevicePath(portState.portNumber) : setup.device);
    if (setup.entry.Active())
        report.Note(QStringLiteral("entry sequence: %1").arg(DescribeEntry(setup.entry)));
    if (setup.entry.boardPresent)
        report.Note(QStringLiteral("each board is waited for until the fixture's switch says it is seated (%1)%2")
                        .arg(DescribeBoardPresent(*setup.entry.boardPresent),
                             o.repeat ? QStringLiteral(", and after it until it is taken out") : QString()));
    else if (o.repeat && setup.entry.Active())
        report.Note(QStringLiteral("no board-present switch: every reset starts the next board, so the board in "
                                   "the fixture is uploaded again at once unless a handler swaps it at each "
                                   "reset (--board-present LINE waits for each board)"));

    QString error;
    if (!ChooseModel(o.model, setup, error))
        return Fail(report, ExitStatus::Usage, error);
    setup.hexShown = o.hexFile;
    setup.hexPath = QFileInfo(o.hexFile).absoluteFilePath();

    // A station log that can never be written is said before the board is touched, not after it
    // was programmed.
    if (!o.log.isEmpty()) {
        if (const QString problem = OutputFileProblem(o.log); !problem.isEmpty())
            return Fail(report, ExitStatus::InputFile,
                        QStringLiteral("--log: cannot append to %1: %2").arg(PrintableName(o.log), problem));
    }

    setup.traceShown = o.trace;
    QFile traceFile(o.trace);
    std::optional<TraceLog> trace;
    if (!o.trace.isEmpty()) {
        // A FIFO would hold the run until someone reads it: only a regular file takes the trace.
        if (const QString problem = OutputFileProblem(o.trace); !problem.isEmpty())
            return Fail(report, ExitStatus::InputFile,
                        QStringLiteral("--trace: cannot write %1: %2").arg(PrintableName(o.trace), problem));
        if (!traceFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            return Fail(report, ExitStatus::InputFile,
                        QStringLiteral("--trace: cannot write %1: %2")
                            .arg(o.trace, traceFile.errorString()));
        trace.emplace(traceFile);
        trace->Comment(QStringLiteral("%1 %2: %3 on %4 at %5 baud")
                           .arg(QString::fromLatin1(kProgramName),
                                QCoreApplication::applicationVersion(), setup.hexShown,
                                setup.portShown)
                           .arg(portState.baudRate));
        if (!trace->Failure().isEmpty())
            return Fail(report, ExitStatus::InputFile,
                        QStringLiteral("--trace: cannot write %1: %2").arg(o.trace, trace->Failure()));
    }
    TraceLog* traceLog = trace ? &*trace : nullptr;

    if (!o.repeat) {
        const qint64 limit = o.waitForBoardMs.value_or(kIdentifyLimitMs);
        if (setup.entry.boardPresent) {
            QString problem;
            switch (WaitForSwitch(setup, report, true, o.waitForBoardMs.value_or(0) + kBoardPresentDebounceMs,
                                  problem)) {
            case SwitchEnd::Reached: break;
            case SwitchEnd::Stopped:
                return Fail(report, ExitStatus::Interrupted,
                            QStringLiteral("interrupted by %1 while waiting for a board to be seated; nothing was sent")
                                .arg(StopRequestWords()));
            case SwitchEnd::NoBoard:
                return Fail(report, ExitStatus::NoAnswer,
                            QStringLiteral("no board is seated: the fixture's switch (%1) says there is none; seat "
                                           "the board, or give --wait-for-board SECONDS")
                                .arg(DescribeBoardPresent(*setup.entry.boardPresent)));
            case SwitchEnd::Failed: return Fail(report, ExitStatus::SerialPort, problem);
            }
        }
        BoardResult r = RunBoard(setup, report, traceLog, limit, limit);
        const QString logProblem = LogBoard(setup, r);
        if (!logProblem.isEmpty())
            r = Unlogged(r, logProblem);
        report.Result(r.status, r.message, r.details);
        return Code(r.status);
    }

    // Production line: board after board until Ctrl-C (or, without the switch and with
    // --wait-for-board, until no board comes in time); the station loop decides what comes next.
    const bool switched = setup.entry.boardPresent.has_value();
    // With the switch a seated board is given this long to answer, else it is a board that
    // never answers.
    const qint64 limit = o.waitForBoardMs.value_or(switched ? qint64(kStationBoardAnswerSeconds) * 1000 : INT_MAX);
    const qint64 shownLimit = o.waitForBoardMs.value_or(switched ? limit : 0);
    BoardResult last;
    QString problem;   // why the port or its switch failed last
    int next = 1;      // the board waited for
    StationPort port;
    bool switchRead = false;  // the switch has been read on this port
    port.waitSwitch = [&](bool seated) {
        report.SetBoard(next);
        return WatchSwitch(setup, report, seated, problem, switchRead);
    };
    port.runBoard = [&](int board) {
        report.SetBoard(board);
        report.Note(board == 1 ? QStringLiteral("waiting for a board (Ctrl-C ends)")
                               : QStringLiteral("waiting for the next board (Ctrl-C ends)"));
        last = RunBoard(setup, report, traceLog, limit, shownLimit);
        if (last.status == ExitStatus::SerialPort)
            problem = last.message;
        // With the switch the board is seated, whether it answered or not: it is accounted for;
        // but for a port that failed before it answered, which leaves it as it was: it is run
        // again once the port is back.
        return StationBoard{last.status, last.identified || (switched && last.status != ExitStatus::SerialPort),
                            qint64(last.details.value(QStringLiteral("seconds")).toDouble() * 1000.0)};
    };
    port.endBoard = [&](int board, const StationBoard&, const StationTally& tally) {
        next = board + 1;
        const QString logProblem = LogBoard(setup, last);
        if (!logProblem.isEmpty())
            last = Unlogged(last, logProblem);
        report.Board(board, last.status, last.message, tally.done, tally.failed, last.details);
        return logProblem.isEmpty();
    };
    port.portWorks = [] { return !PortLost(); };
    port.reopen = [&] {
        PortFailure failure;
        portState.logOpenFailure = false;  // the station says the fault once
        const bool open = OpenSwitchPort(setup, failure);
        portState.logOpenFailure = true;
        if (!open) {
            problem = PortFailureText(failure);
            return false;
        }
        if (!switched)
            ClosePort();  // each upload opens the port itself
        return true;
    };
    port.portLost = [&] {
        report.Problem(QStringLiteral("%1; opening %2 again until it is back (Ctrl-C ends)")
                           .arg(problem, setup.portShown));
    };
    port.portBack = [&](int tries, qint64 ms) {
        report.Note(QStringLiteral("%1 is back (after %2 s, %3 tries)")
                        .arg(setup.portShown)
                        .arg(double(ms) / 1000.0, 0, 'f', 1)
                        .arg(tries));
    };
    port.pause = [](int ms) { return PauseUnlessStopped(ms); };
    port.stopRequested = [] { return ::StopRequested(); };
    QElapsedTimer clock;
    clock.start();
    port.nowMs = [&clock] { return clock.elapsed(); };
    StationRules rules;
    rules.switched = switched;
    const int giveUpAfter = o.giveUpAfterSeconds.value_or(kStationGiveUpAfterSeconds);
    rules.giveUpAfterMs = qint64(giveUpAfter) * 1000;

    const StationEnd end = RunStation(port, rules);
    ClosePort();  // the switch's port, when the station ended waiting on it
    portState.entry.reset();
    const StationTally& t = end.tally;
    const ExitStatus afterAll = t.failed > 0 ? t.lastFailure : ExitStatus::Done;
    ExitStatus status = ExitStatus::Done;
    QString ending;
    switch (end.stop) {
    case StationStop::Stopped:
        status = switched || t.boards > 0 ? afterAll : ExitStatus::Interrupted;
        ending = end.portAway ? QStringLiteral("ended by %1 while %2 was opened again")
                                    .arg(StopRequestWords(), setup.portShown)
                              : QStringLiteral("ended by %1").arg(StopRequestWords());
        break;
    case StationStop::NoFurtherBoard:
        status = t.boards > 0 ? afterAll : ExitStatus::NoAnswer;
        ending = QStringLiteral("no further board");
        break;
    case StationStop::BoardStopped:
    case StationStop::BoardEnds:
    case StationStop::NotRecorded:
        status = last.status;
        ending = last.message;
        break;
    case StationStop::SwitchUnreadable:
        status = ExitStatus::SerialPort;
        ending = problem;
        break;
    case StationStop::PortGone:
        status = ExitStatus::SerialPort;
        ending = end.portFault && rules.giveUpAfterMs > 0
                     ? QStringLiteral("%1 did not come back within %2 s (--give-up-after): %3")
                           .arg(setup.portShown)
                           .arg(giveUpAfter)
                           .arg(problem)
                     : problem;
        break;
    case StationStop::FailedAtOnce:
        status = last.status;
        ending = QStringLiteral("the same failure came back at once %1 times in a row, so the "
                                "port stops: %2")
                     .arg(end.atOnce)
                     .arg(last.message);
        break;
    }
    if (t.portFaults > 0)
        ending += QStringLiteral(" (%1)").arg(PortFaultsText(t));
    report.SetBoard(0);
    const QJsonObject tally{{QStringLiteral("boards"), t.boards},
                            {QStringLiteral("done"), t.done},
                            {QStringLiteral("failed"), t.failed}};
    report.Result(status,
                  QStringLiteral("%1 boards: %2 done, %3 failed; %4")
                      .arg(t.boards)
                      .arg(t.done)
                      .arg(t.failed)
                      .arg(ending),
                  tally);
    return Code(status);
}

// The bench check: each item on standard output as ok or as a problem with what to do.
int Check(const UploadOptions& o)
{
    ProgressReport report(ProgressStyleFor(o.quiet), o.json);
    if (!LoadBase(o.base))
        return Fail(report, ExitStatus::Usage, QStringLiteral("--base: no folder %1").arg(o.base));
    if (!SettingsProblem(o).isEmpty())
        return Fail(report, ExitStatus::Usage, SettingsProblem(o) + QStringLiteral("; give --baud RATE or correct it"));

    BenchSetup setup;
    if (!o.port.isEmpty()) {
        const PortChoice choice = *ParsePort(o.port);
        if (choice.number > 0)
            portState.portNumber = static_cast<uint8_t>(choice.number);
        setup.deviceGiven = choice.device;
    }
    if (o.baud)
        portState.baudRate = *o.baud;
    setup.portNumber = portState.portNumber;
    setup.baudRate = portState.baudRate;
    setup.device = setup.deviceGiven.isEmpty() ? PortDevicePath(portState.portNumber) : setup.deviceGiven;
    setup.portShown = setup.deviceGiven.isEmpty()
                          ? QStringLiteral("%1 (%2)").arg(ComPortName(portState.portNumber), setup.device)
                          : setup.device;
    report.SetPort(setup.device);
    setup.entry = o.entry ? *o.entry
                  : setup.deviceGiven.isEmpty() ? ReadPortEntry(portState.portNumber)
                                                : BootEntry{};
    if (o.resetMs)
        setup.entry.resetMs = *o.resetMs;
    if (o.settleMs)
        setup.entry.settleMs = *o.settleMs;
    if (!o.model.isEmpty()) {
        BoardSetup board;
        QString error;
        if (!ChooseModel(o.model, board, error))
            return Fail(report, ExitStatus::Usage, error);
        CommandLineHost host(report, nullptr, 0);
        host.upload.model = board.model;
        host.upload.loaderDirectory = board.loaderDirectory;
        setup.loaderPaths = {host.upload.Level1Path(), host.upload.Level2Path()};
    }
    if (!o.hexFile.isEmpty()) {
        setup.hexPath = QFileInfo(o.hexFile).absoluteFilePath();
        setup.hexShown = o.hexFile;
    }

    // The board's answer is read as it comes: what the line says goes to standard error.
    portState.note = LogLineNote;
    const std::vector<BenchItem> items = CheckBench(setup);
    for (const BenchItem& item : items) {
        if (o.json) {
            Print(QString::fromUtf8(JsonLine(BenchItemObject(item), setup.device)));
        } else {
            Print(CheckLineText(item.ok, item.item, item.text) + QLatin1Char('\n'));
        }
    }
    const ExitStatus status = CheckStatus(items);
    report.Result(status,
                  CheckSummaryText(CheckProblems(items), static_cast<int>(items.size())),
                  {});
    return Code(status);
}

}  // namespace

int RunQuorraUpload(const QStringList& arguments)
{
    const CommandLine command = ParseCommandLine(arguments);
    switch (command.action) {
    case CommandLine::Action::Help:
    case CommandLine::Action::DumpOptions:
        Print(command.text);
        return Code(ExitStatus::Done);
    case CommandLine::Action::Version:
        Print(QStringLiteral("%1 %2\n").arg(QString::fromLatin1(kProgramName),
                                             QCoreApplication::applicationVersion()));
        return Code(ExitStatus::Done);
    case CommandLine::Action::ListPorts:
        return ListPorts(command.options);
    case CommandLine::Action::Upload:
        return Upload(command.options);
    case CommandLine::Action::Check:
        return Check(command.options);
    case CommandLine::Action::EnterBootstrap:
        return ResetOnly(command.options, true);
    case CommandLine::Action::StartApplication:
        return ResetOnly(command.options, false);
    case CommandLine::Action::Wrong:
        break;
    }
    ProgressReport report(ProgressStyle::Lines, arguments.contains(QStringLiteral("--json")));
    return Fail(report, ExitStatus::Usage,
                QStringLiteral("%1 (see %2 --help)")
                    .arg(command.text, QString::fromLatin1(kProgramName)));
}
