/*
 * Turns quorra-upload's arguments into a CommandLine that holds an action, the filled
 * UploadOptions and a text. ParseCommandLine checks option values in a fixed order and stops at
 * the first problem with Action::Wrong and a message. It then picks the action: list ports, reset
 * only, run, check or upload. One Options table feeds the parser, the --help text and OptionsDump,
 * so all three list the same options with the same wording. ParsePort is also public, so other
 * code can sort a --port value into a port number or a device.
 */
#include "command_line.h"

#include "gensio_port.h"
#include "input_file.h"
#include "settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

#include "entry_choices.h"
#include "qt_option_doc.h"
#include "settings.h"
#include "upload.h"

#include <climits>
#include <cmath>
#include <utility>

namespace {

// ParsePort accepts port numbers 1 to 255; the same bound appears in the --port error message.
constexpr int kHighestPort = 255;
// The limit keeps seconds times 1000 within INT_MAX. For example, 2147483 seconds gives 2147483000
// ms, which is below 2147483647. It also keeps --give-up-after's cast to int exact.
constexpr double kLongestWaitSeconds = INT_MAX / 1000.0;
// The upper bound for --retries; the error message names it as well.
constexpr int kMostRetries = 100;

// Appended to the --help text and split into lines for the exit-status records of OptionsDump, so
// both show the same table.
const char kExitStatuses[] = R"(
Exit status:
  0    done: the device has taken the whole file ("The hexfile was sent")
  1    the command line is wrong, or the baudrate of Quorra.ini is no baud rate
  2    input file: a loader or the hex file is missing or not a regular file,
       LEVEL1.BIN is not 32 bytes or LEVEL2.BIN empty or over 64 KiB, a line is not an
       Intel hex record (its checksum or type included), the file holds no record,
       or the file ends before its end record; all are read before the port opens
  3    serial port: it does not open, refuses the line settings or hangs up, or an
       echoing line sends back another byte than was written; a port on the
       network: refused, no such host, no answer, a setting refused, or the
       connection closed during the upload
  4    the device does not answer: no identification (is it in bootstrap mode?),
       no "1", "2" or "A" after the loaders and the erase, a record unanswered
  5    the device reported an error ("C", "E", "M", "V", "W") or gave a wrong
       answer to a record; "C" only once the record was sent again --retries times
  130  interrupted (Ctrl-C, SIGTERM or SIGHUP): stopped between records, port
       closed

With --repeat, Ctrl-C while waiting for the next board ends the run with 0 when
every board was done, else with the status of the last board that failed.
Ctrl-C while a board is being programmed ends with 130.

Several ports (--port A --port B, or --port A,B): each board is programmed by its
own quorra-upload process at the same time; the exit status is 0 when every
board is done, else the highest status of them. --trace FILE then writes
FILE.1, FILE.2, ... in the order of the ports.

Station log (--log FILE): one line per board is appended, whole or not at all,
fields separated by tabs: time, port, hex file, sha256=<its SHA-256>, model,
result (done, input-file, serial-port, no-answer, target-error, interrupted),
seconds taken, where it failed (step, line, answer; - when done), message.
)";

// The options, each made once for the parser, --help and --dump-options alike.
struct Options {
    QCommandLineOption help{QStringList{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Shows this help.")};
    QCommandLineOption version{QStringList{QStringLiteral("V"), QStringLiteral("version")},
                               QStringLiteral("Shows the version.")};
    QCommandLineOption model{
        QStringLiteral("model"),
        QStringLiteral("The device model: a model button's caption (VR-10), a model folder "
                       "name of the customer file (VR10), or a folder holding LEVEL1.BIN and "
                       "LEVEL2.BIN. Required."),
        QStringLiteral("NAME|DIR")};
    QCommandLineOption port{
        QStringLiteral("port"),
        QStringLiteral("Port number (1, COM1: opened as the windows do), a device "
                       "(/dev/ttyUSB0) or a port on the network (rfc2217://HOST:PORT, "
                       "socket://HOST:PORT). Given more than once, or as a comma list: "
                       "several boards at once. Default: the port of Quorra.ini."),
        QStringLiteral("N|DEVICE")};
    QCommandLineOption baud{QStringLiteral("baud"),
                            QStringLiteral("Baud rate. Default: the rate of Quorra.ini."),
                                  QStringLiteral("RATE")};
    QCommandLineOption base{
        QStringLiteral("base"),
        QStringLiteral("Folder of the INI files and model folders. Default: the working folder."),
        QStringLiteral("DIR")};
    QCommandLineOption waitForBoard{
        QStringLiteral("wait-for-board"),
        QStringLiteral("Keep trying the identification this long (default 50; with --repeat, "
                       "without a limit, but with a board-present switch 10: a seated board that "
                       "does not answer by then is logged as no-answer)."),
        QStringLiteral("SECONDS")};
    QCommandLineOption repeat{
        QStringLiteral("repeat"),
        QStringLiteral("After each board, wait for the next one and program it, with a running "
                       "tally, until Ctrl-C.")};
    QCommandLineOption giveUpAfter{
        QStringLiteral("give-up-after"),
        QStringLiteral("With --repeat, a port that fails (an adapter unplugged, a port server "
                       "restarted, a connection cut) is opened again, at once and then every few "
                       "seconds, for up to SECONDS before the run ends (default 600; 0: the run "
                       "ends at once). The board under way is logged as serial-port."),
        QStringLiteral("SECONDS")};
    QCommandLineOption json{
        QStringLiteral("json"),
        QStringLiteral("One JSON object a line on standard output: steps, progress, replies, "
                       "the result last.")};
    QCommandLineOption trace{
        QStringLiteral("trace"),
        QStringLiteral("Write every byte each way, time-stamped, to FILE."),
        QStringLiteral("FILE")};
    QCommandLineOption log{
        QStringLiteral("log"),
        QStringLiteral("Append one line per board to the station log FILE."),
        QStringLiteral("FILE")};
    QCommandLineOption retries{
        QStringLiteral("retries"),
        QStringLiteral("Send a record answered \"C\" (the device found it garbled on the line and "
                       "programmed none of it) again, up to N times; never after another answer "
                       "or none. 0: a single try, as the window. Default: 2."),
        QStringLiteral("N")};
    QCommandLineOption echo{
        QStringLiteral("echo"),
        QStringLiteral("Adapters that send every byte back (K-line, half-duplex RS-485): auto "
                       "(a 00h read back at the bootstrap marks the line as echoing), on, or off. "
                       "On an echoing line each byte written is read back and checked. Default: "
                       "auto."),
        QStringLiteral("auto|on|off")};
    QCommandLineOption entry{
        QStringLiteral("entry"),
        QStringLiteral("Bring the board into bootstrap mode by the adapter's control lines before "
                       "each bootstrap: RESET,BOOT, each dtr, rts, !dtr or !rts (\"!\": active "
                       "low) or none; dtr,rts: DTR drives reset, RTS holds the bootstrap pin. "
                       "none: the operator resets the board. Default: the port's setting in "
                       "ports.ini, else none."),
        QStringLiteral("none|RESET,BOOT")};
    QCommandLineOption resetMs{
        QStringLiteral("reset-ms"),
        QStringLiteral("How long the entry sequence holds reset (default 100)."),
        QStringLiteral("MS")};
    QCommandLineOption settleMs{
        QStringLiteral("settle-ms"),
        QStringLiteral("From reset released to the bootstrap pin released (default 50)."),
        QStringLiteral("MS")};
    QCommandLineOption after{
        QStringLiteral("after"),
        QStringLiteral("After a board is done: run (a reset with the bootstrap pin released, so "
                       "the new firmware starts; needs an entry sequence) or stay (default)."),
        QStringLiteral("run|stay")};
    QCommandLineOption boardPresent{
        QStringLiteral("board-present"),
        QStringLiteral("The fixture's switch that says a board is seated: cts, dsr, dcd or ri, "
                       "\"!\" in front for active low, or none. With --repeat each board is waited "
                       "for until it is seated, and after it until it is taken out. Default: the "
                       "port's setting in ports.ini, else none."),
        QStringLiteral("none|cts|dsr|dcd|ri")};
    QCommandLineOption resetOnly{
        QStringLiteral("reset-only"),
        QStringLiteral("Only play the entry sequence: the device waits in its bootstrap loader. "
                       "Nothing is sent.")};
    QCommandLineOption runApplication{
        QStringLiteral("run"),
        QStringLiteral("Only reset the device with the bootstrap pin released, so its application "
                       "starts. Nothing is sent.")};
    QCommandLineOption check{
        QStringLiteral("check"),
        QStringLiteral("Check the bench instead of uploading: the device (there, not held, "
                       "ModemManager), this user's access, the adapter's latency, the files "
                       "(with --model and FILE.hex) and the board's answer to the zero byte. Exit "
                       "0 only when every item is ok.")};
    QCommandLineOption quiet{QStringLiteral("quiet"),
                             QStringLiteral("No progress; only failures on standard error.")};
    QCommandLineOption listPorts{
        QStringLiteral("list-ports"),
        QStringLiteral("List the serial devices present and the port number each answers to.")};
    // Kept out of Listed, so OptionsDump writes no record for it; Configure adds it to the parser
    // separately, so the parser still accepts it.
    QCommandLineOption dumpOptions = optdoc::DumpOption();

    // The list is used both for parser.addOptions and for optdoc::OptionsOf, so this order is the
    // order of --help and of the dump records.
    QList<QCommandLineOption> Listed() const
    {
        // The order of --help.
        return {help, version, model, port, baud, base, waitForBoard, repeat, giveUpAfter, json, trace,
                log, retries, echo, entry, resetMs, settleMs, after, boardPresent, check,
                resetOnly, runApplication, quiet, listPorts};
    }
};

// Shared by the parser's application description and OptionsDump's description lines.
const char kDescription[] =
    "Uploads an Intel hex file into a device in bootstrap mode, as Quorra's START does:\n"
    "identification, LEVEL1.BIN and LEVEL2.BIN of the model, the flash erase, then the\n"
    "records. Settings and texts come from Quorra.ini, the customer and the language file\n"
    "in the base folder.";
// The positional argument's name, also used in the dump's synopsis and argument record.
const char kFileName[] = "FILE.hex";
const char kFileText[] = "The Intel hex file to upload.";

// Sets the parser up with the options, the description and FILE.hex.
void Configure(QCommandLineParser& parser, const Options& o)
{
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    parser.addOptions(o.Listed());
    // The dump option is added after the listed ones because Listed leaves it out.
    parser.addOption(o.dumpOptions);
    parser.addPositionalArgument(QString::fromUtf8(kFileName), QString::fromUtf8(kFileText));
}

}  // namespace

// Examples: "7", "COM7" or "com7" give {7, empty}; "0" or "256" give nothing; "/dev/ttyUSB0" gives
// {0, "/dev/ttyUSB0"}; an empty value gives nothing. The match is case-insensitive and anchored,
// so any text that is not entirely digits with an optional COM prefix is taken as a device.
std::optional<PortChoice> ParsePort(const QString& value)
{
    static const QRegularExpression number(QStringLiteral("^(?:COM)?([0-9]+)$"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = number.match(value);
    if (!m.hasMatch())
        return value.isEmpty() ? std::nullopt : std::optional<PortChoice>(PortChoice{0, value});
    // toInt's ok flag rejects digit strings too long for an int, which the pattern alone would let
    // through.
    bool ok = false;
    const int n = m.captured(1).toInt(&ok);
    if (!ok || n < 1 || n > kHighestPort)
        return std::nullopt;
    return PortChoice{n, QString()};
}

CommandLine ParseCommandLine(const QStringList& arguments)
{
    CommandLine result;
    QCommandLineParser parser;
    // A fresh table is built on each call; the references below are only shorter names for its
    // members.
    const Options table;
    Configure(parser, table);
    const QCommandLineOption& help = table.help;
    const QCommandLineOption& version = table.version;
    const QCommandLineOption& model = table.model;
    const QCommandLineOption& port = table.port;
    const QCommandLineOption& baud = table.baud;
    const QCommandLineOption& base = table.base;
    const QCommandLineOption& waitForBoard = table.waitForBoard;
    const QCommandLineOption& repeat = table.repeat;
    const QCommandLineOption& giveUpAfter = table.giveUpAfter;
    const QCommandLineOption& json = table.json;
    const QCommandLineOption& trace = table.trace;
    const QCommandLineOption& log = table.log;
    const QCommandLineOption& retries = table.retries;
    const QCommandLineOption& echo = table.echo;
    const QCommandLineOption& entry = table.entry;
    const QCommandLineOption& resetMs = table.resetMs;
    const QCommandLineOption& settleMs = table.settleMs;
    const QCommandLineOption& after = table.after;
    const QCommandLineOption& check = table.check;
    const QCommandLineOption& boardPresent = table.boardPresent;
    const QCommandLineOption& resetOnly = table.resetOnly;
    const QCommandLineOption& runApplication = table.runApplication;
    const QCommandLineOption& quiet = table.quiet;
    const QCommandLineOption& listPorts = table.listPorts;

    // The lambda returns a copy of result, so the caller also gets any options filled before the
    // failing one.
    const auto wrong = [&result](const QString& text) {
        result.action = CommandLine::Action::Wrong;
        result.text = text;
        return result;
    };
    // Fails on an unknown option or an option missing its value; the parser's own text becomes the
    // message.
    if (!parser.parse(arguments))
        return wrong(parser.errorText());
    // Help, version and dump are checked before any value, so a bad --baud next to --help still
    // shows the help.
    if (parser.isSet(help)) {
        result.action = CommandLine::Action::Help;
        // The usage line names the program as it was called, path and all: its name is enough.
        QString text = parser.helpText();
        if (!arguments.isEmpty())
            text.replace(text.indexOf(arguments.first()), arguments.first().size(),
                         QFileInfo(arguments.first()).fileName());
        result.text = text + QString::fromLatin1(kExitStatuses);
        return result;
    }
    if (parser.isSet(version)) {
        result.action = CommandLine::Action::Version;
        return result;
    }
    if (parser.isSet(table.dumpOptions)) {
        result.action = CommandLine::Action::DumpOptions;
        result.text = OptionsDump();
        return result;
    }

    // From here on options are validated one by one; the first bad value ends parsing, so later
    // values are never checked.
    UploadOptions& o = result.options;
    o.json = parser.isSet(json);
    o.quiet = parser.isSet(quiet);
    o.repeat = parser.isSet(repeat);
    o.trace = parser.value(trace);
    o.base = parser.value(base);
    o.model = parser.value(model);
    o.log = parser.value(log);
    // Each --port value may be a comma list, and the lists are flattened in order. The duplicate
    // test compares text as written, so "1" and "COM1" are both accepted.
    for (const QString& value : parser.values(port)) {
        for (const QString& p : SplitPortList(value)) {
            if (!ParsePort(p))
                return wrong(
                    QStringLiteral("--port: \"%1\" is neither a port number from 1 to %2 nor a device")
                        .arg(p)
                        .arg(kHighestPort));
            if (o.ports.contains(p))
                return wrong(QStringLiteral("--port: %1 is given twice").arg(p));
            o.ports << p;
        }
    }
    // o.port is set only for exactly one port. With several ports it stays empty and ports carries
    // the farm. With none, both stay empty and the port of Quorra.ini applies.
    if (o.ports.size() == 1)
        o.port = o.ports.constFirst();
    if (parser.isSet(baud)) {
        bool ok = false;
        // toUInt rejects negative and non-numeric text; the range check then bounds the rate, and
        // the message prints the value through PrintableName.
        const uint rate = parser.value(baud).toUInt(&ok);
        if (!ok || rate < kLowestBaudRate || rate > kHighestBaudRate)
            return wrong(QStringLiteral("--baud: %1 is not a baud rate (%2 to %3)")
                             .arg(PrintableName(parser.value(baud)))
                             .arg(kLowestBaudRate)
                             .arg(kHighestBaudRate));
        o.baud = rate;
    }
    if (parser.isSet(waitForBoard)) {
        bool ok = false;
        // Fractions are allowed: "2.5" becomes 2500 ms through llround. The !(seconds > 0) test
        // rejects zero and negatives, and also NaN, because any comparison with NaN is false.
        const double seconds = parser.value(waitForBoard).toDouble(&ok);
        if (!ok || !(seconds > 0) || seconds > kLongestWaitSeconds)
            return wrong(QStringLiteral("--wait-for-board: %1 is not a number of seconds")
                             .arg(parser.value(waitForBoard)));
        o.waitForBoardMs = static_cast<qint64>(std::llround(seconds * 1000));
    }
    if (parser.isSet(giveUpAfter)) {
        bool ok = false;
        // Unlike --wait-for-board, 0 is accepted here, meaning the run ends at once; negative text
        // fails toUInt.
        const uint seconds = parser.value(giveUpAfter).toUInt(&ok);
        if (!ok || seconds > kLongestWaitSeconds)
            return wrong(QStringLiteral("--give-up-after: %1 is not a number of seconds")
                             .arg(parser.value(giveUpAfter)));
        o.giveUpAfterSeconds = static_cast<int>(seconds);
    }

    if (parser.isSet(retries)) {
        bool ok = false;
        // 0 means a single try; the default of 2 from UploadOptions stays when the option is not
        // given.
        const int n = parser.value(retries).toInt(&ok);
        if (!ok || n < 0 || n > kMostRetries)
            return wrong(QStringLiteral("--retries: %1 is not a number from 0 to %2")
                             .arg(parser.value(retries))
                             .arg(kMostRetries));
        o.retries = n;
    }

    // ParseEchoMode writes the mode into o.echo itself; only its false result is checked here.
    if (parser.isSet(echo) && !ParseEchoMode(parser.value(echo), o.echo))
        return wrong(QStringLiteral("--echo: %1 is not auto, on or off").arg(parser.value(echo)));

    if (parser.isSet(entry)) {
        // An unparsable spelling leaves o.entry empty, and that is the signal for the error below.
        o.entry = ParseEntryLines(parser.value(entry));
        if (!o.entry)
            return wrong(QStringLiteral("--entry: %1 is neither none nor RESET,BOOT of dtr, rts, "
                                        "!dtr, !rts and none (one line each)")
                             .arg(parser.value(entry)));
    }
    // One loop checks both millisecond options: each pair joins an option to the field it fills.
    // The message takes the option's first name, giving for example "--reset-ms: x is not a number
    // of milliseconds from 0 to ...".
    for (const auto& [option, value] : {std::pair{&resetMs, &o.resetMs}, std::pair{&settleMs, &o.settleMs}}) {
        if (!parser.isSet(*option))
            continue;
        bool ok = false;
        const int ms = parser.value(*option).toInt(&ok);
        if (!ok || ms < 0 || ms > kEntryLongestMs)
            return wrong(QStringLiteral("--%1: %2 is not a number of milliseconds from 0 to %3")
                             .arg(option->names().constFirst(), parser.value(*option))
                             .arg(kEntryLongestMs));
        *value = ms;
    }
    if (parser.isSet(after)) {
        const QString value = parser.value(after);
        // The comparison is exact and case-sensitive, so "Run" is rejected; any value other than
        // run leaves afterRun false.
        if (value != QLatin1String("run") && value != QLatin1String("stay"))
            return wrong(QStringLiteral("--after: %1 is neither run nor stay").arg(value));
        o.afterRun = value == QLatin1String("run");
    }

    if (parser.isSet(boardPresent)) {
        // The flag is set before the value is parsed, so the options record that the switch was
        // given on the command line whatever ParseBoardPresent stores.
        o.boardPresentGiven = true;
        if (!ParseBoardPresent(parser.value(boardPresent), o.boardPresent))
            return wrong(QStringLiteral("--board-present: %1 is neither none nor one of cts, dsr, dcd, "
                                        "ri (\"!\" in front: active low)")
                             .arg(parser.value(boardPresent)));
    }

    // --list-ports wins over --check, --reset-only, --run and any hex file, but it still comes
    // after the value checks, so a bad --baud beside it is reported.
    if (parser.isSet(listPorts)) {
        o.listPorts = true;
        result.action = CommandLine::Action::ListPorts;
        return result;
    }
    const QStringList files = parser.positionalArguments();
    // Counting the set flags as ints rejects any pair of the three modes as well as all three
    // together.
    if (int(parser.isSet(check)) + int(parser.isSet(resetOnly)) + int(parser.isSet(runApplication)) > 1)
        return wrong(QStringLiteral("--check, --reset-only and --run each end the run on their own: give one"));
    // Both modes need no hex file, and at most one port is allowed. With no port given, the port
    // of Quorra.ini is used.
    if (parser.isSet(resetOnly) || parser.isSet(runApplication)) {
        if (!files.isEmpty())
            return wrong(QStringLiteral("--reset-only and --run upload no hex file"));
        if (o.ports.size() > 1)
            return wrong(QStringLiteral("--reset-only and --run: one port at a time"));
        result.action = parser.isSet(resetOnly) ? CommandLine::Action::EnterBootstrap
                                                : CommandLine::Action::StartApplication;
        return result;
    }
    // The hex file is optional here (files.value(0) gives an empty string when none is given), and
    // --model is not required.
    if (parser.isSet(check)) {
        if (files.size() > 1)
            return wrong(QStringLiteral("one hex file at a time"));
        if (o.ports.size() > 1)
            return wrong(QStringLiteral("--check: one port at a time"));
        o.check = true;
        o.hexFile = files.value(0);
        result.action = CommandLine::Action::Check;
        return result;
    }
    // A plain upload needs exactly one hex file and a model, which chooses the loader files. Both
    // are checked only after every other mode has been ruled out.
    if (files.size() != 1)
        return wrong(files.isEmpty() ? QStringLiteral("no hex file given")
                                     : QStringLiteral("one hex file at a time"));
    if (o.model.isEmpty())
        return wrong(QStringLiteral("--model is required: it chooses the loader files"));
    o.hexFile = files.constFirst();
    result.action = CommandLine::Action::Upload;
    return result;
}

// Builds the records from a fresh Options table, the description and the exit statuses, so the
// manual page and completion match --help. The version is read from QCoreApplication at call time.
QString OptionsDump()
{
    const Options o;
    optdoc::ProgramDoc doc;
    doc.program = "quorra-upload";
    doc.version = QCoreApplication::applicationVersion().toStdString();
    doc.summary = "upload an Intel hex file into a C167-family device in bootstrap mode";
    doc.synopsis = std::string("[options] ") + kFileName;
    doc.description = optdoc::Lines(kDescription);
    doc.options = optdoc::OptionsOf(o.Listed());
    // The completion offers every spelling, "!" forms too, and the models of the INI files.
    optdoc::SetValues(doc.options, "--entry", EntrySpellings());
    optdoc::SetValues(doc.options, "--board-present", BoardPresentSpellings());
    // The INI file names and each default model's caption and folder, for models 1 to kModelCount,
    // let the completion offer both spellings of a model.
    optdoc::IniModels models{ProgramIniName().toStdString(), DefaultCustomerIniName().toStdString(), {}};
    for (int m = 1; m <= UploadProcedure::kModelCount; ++m)
        models.models.emplace_back(UploadProcedure::DefaultModelCaption(m).toStdString(),
                                   UploadProcedure::DefaultModelDirectory(m).toStdString());
    // The models are attached only to the option whose names are exactly {"--model"}; every other
    // option keeps no model list.
    for (optdoc::Option& option : doc.options) {
        if (option.names == std::vector<std::string>{"--model"})
            option.models = models;
    }
    // The single positional argument uses kFileName both as its name and as its shown spelling.
    doc.arguments = {{kFileName, kFileName, kFileText}};
    doc.exitStatus = optdoc::Lines(kExitStatuses);
    return QString::fromStdString(optdoc::WriteDump(doc));
}
