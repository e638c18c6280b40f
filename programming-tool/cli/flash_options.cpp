// The command line of bramlet-flash.

#include "flash_options.h"

#include "gensio_port.h"

#include "exit_help.h"

#include "entry_choices.h"
#include "exit_status.h"
#include "module1.h"
#include "network_port.h"
#include "port_map.h"
#include "qt_option_doc.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <utility>

namespace {

// --retries takes at most this many.
constexpr int kMostRetries = 100;

// One row of the memory table, tying the spelling taken by --memory to the TargetMemory value the
// run uses and to the phrase used when messages name that memory.
struct MemoryName {
    const char* option;   // the --memory value
    TargetMemory memory;
    // The phrase that MemoryWords returns for this memory, for messages written in prose.
    const char* words;
};

// ParseFlashOptions maps a --memory value to its TargetMemory through this table, while
// MemoryOption and MemoryWords map the other way. So "external" parses to
// TargetMemory::ExternalFlash, and MemoryOption gives "external" back for it. A new memory needs a
// row here, and the --memory help text, error message and value names in Options must list it too.
const MemoryName kMemoryNames[] = {
    {"cpu", TargetMemory::CpuFlash, "the CPU flash"},
    {"external", TargetMemory::ExternalFlash, "the external flash (AMD29F0x0)"},
    {"data", TargetMemory::DataFlash, "the data flash (AT45D0x1)"},
};

// The options, each made once for the parser and the help text alike.
struct Options {
    // A port may be given more than once or as a comma list. ParseFlashOptions joins every value
    // into one list before it decides between one board and several.
    QCommandLineOption port{QStringLiteral("port"),
                            QStringLiteral("Serial port: a number (2, or COM2) opens what it opens in Bramlet (the "
                                           "variable COM<N>, the Serial Ports window's map, else "
                                           "/dev/ttyS<N-1>); a path opens that device; "
                                           "rfc2217://HOST:PORT a port served by a Telnet COM port "
                                           "server (ser2net), socket://HOST:PORT a raw TCP stream. "
                                           "Given more than once, or as a comma list: several boards "
                                           "at once, one process each. Default: the profile's port."),
                            QStringLiteral("N|DEVICE")};
    QCommandLineOption baud{QStringLiteral("baud"),
                            QStringLiteral("Baud rate (default: the profile's line settings, 38400)."),
                            QStringLiteral("RATE")};
    // The value is compared without case, so "c167" is taken as well. "auto" sets cpuAuto instead
    // of a processor name.
    QCommandLineOption cpu{QStringLiteral("cpu"),
                           QStringLiteral("Processor: C167, ST10F168, or auto: the target's identification "
                                          "byte picks it and its chip loader (C5h a C167, D5h an ST10F168). "
                                          "Default: the profile's with --profile, else auto."),
                           QStringLiteral("C167|ST10F168|auto")};
    QCommandLineOption memory{QStringLiteral("memory"),
                              QStringLiteral("Memory to erase and program: cpu (CPU flash, default), "
                                             "external (AMD29F0x0 flash) or data (AT45D0x1 data flash)."),
                              QStringLiteral("cpu|external|data")};
    // ParseFlashOptions checks the digits but keeps them as hex text, without any leading "0x".
    QCommandLineOption offset{QStringLiteral("offset"),
                              QStringLiteral("Start address of a binary image, in hex (default: the "
                                             "profile's, 0). S-record text keeps its own addresses."),
                              QStringLiteral("HEX")};
    QCommandLineOption format{QStringLiteral("format"),
                              QStringLiteral("How FILE is taken: auto (default) reads S-record text as "
                                             "such and any other file as a binary image, but refuses a "
                                             "file that begins like S-record text and does not read as "
                                             "one, a file that reads as text and is not S-record text, "
                                             "and Intel hex; srec takes S-record text only; binary "
                                             "sends any file that is not empty as a binary image."),
                              QStringLiteral("auto|srec|binary")};
    QCommandLineOption preloader{QStringLiteral("preloader"),
                                 QStringLiteral("Pre-loader file (default: the profile's, PreLoad.bin)."),
                                 QStringLiteral("FILE")};
    QCommandLineOption loader{QStringLiteral("loader"),
                              QStringLiteral("Chip loader of the memory (default: the profile's, such "
                                             "as LoaderC167.sre)."),
                              QStringLiteral("FILE")};
    QCommandLineOption profile{QStringLiteral("profile"),
                               QStringLiteral("Start from this stored profile of Bramlet (read only). "
                                              "Without it the default values apply, file names "
                                              "relative to the working folder."),
                               QStringLiteral("NAME")};
    QCommandLineOption eraseOnly{QStringLiteral("erase-only"),
                                 QStringLiteral("Erase the memory's banks and program nothing (no FILE).")};
    // Digits only, six at most, so the count of seconds can never overflow an int.
    QCommandLineOption waitForBoard{QStringLiteral("wait-for-board"),
                                    QStringLiteral("Keep trying the bootstrap for up to SECONDS while the "
                                                   "board is reset into bootstrap mode. With --repeat and a "
                                                   "board-present switch: how long a seated board is given to "
                                                   "answer before it is logged as no-answer (default 10)."),
                                    QStringLiteral("SECONDS")};
    // ParseFlashOptions bounds the count at three digits and at kMostRetries.
    QCommandLineOption retries{QStringLiteral("retries"),
                               QStringLiteral("A record the loader answers \"?\" (garbled on the line, "
                                              "nothing programmed) is sent again, up to N times "
                                              "(default 2; 0: a single try, as Bramlet's window). "
                                              "Never after a time-out or another reply."),
                               QStringLiteral("N")};
    QCommandLineOption echo{QStringLiteral("echo"),
                            QStringLiteral("An adapter that sends every byte back (K-line, half-duplex "
                                           "RS-485): auto (default) finds it by the 00h coming back at "
                                           "the bootstrap, on takes it for granted, off never looks. On "
                                           "such a line each byte sent is read back and checked."),
                            QStringLiteral("auto|on|off")};
    // ParseEntryLines reads the value; an empty result from it is refused as a bad spelling.
    QCommandLineOption entry{QStringLiteral("entry"),
                             QStringLiteral("Bring the board into bootstrap mode by the adapter's control "
                                            "lines before each bootstrap: RESET,BOOT, each dtr, rts, !dtr "
                                            "or !rts (\"!\": active low), or none. Default: the port "
                                            "number's setting in the Serial Ports window, else none."),
                             QStringLiteral("none|RESET,BOOT")};
    // This value and --settle-ms are checked by one shared loop: digits only, five at most, and no
    // more than kEntryLongestMs.
    QCommandLineOption resetMs{QStringLiteral("reset-ms"),
                               QStringLiteral("How long the entry sequence holds reset (default 100)."),
                               QStringLiteral("MS")};
    QCommandLineOption settleMs{QStringLiteral("settle-ms"),
                                QStringLiteral("From reset released to the bootstrap pin released "
                                               "(default 50)."),
                                QStringLiteral("MS")};
    QCommandLineOption after{QStringLiteral("after"),
                             QStringLiteral("Once the board is done: run resets it with the bootstrap pin "
                                            "released, so the new firmware starts; stay (default) leaves "
                                            "it in the loader."),
                             QStringLiteral("run|stay")};
    QCommandLineOption boardPresent{QStringLiteral("board-present"),
                                    QStringLiteral("The fixture's switch that says a board is seated: cts, dsr, "
                                                   "dcd or ri, \"!\" in front for active low, or none. With "
                                                   "--repeat each board is waited for until it is seated, and "
                                                   "after it until it is taken out. Default: the port number's "
                                                   "setting in the Serial Ports window, else none."),
                                    QStringLiteral("none|cts|dsr|dcd|ri")};
    QCommandLineOption resetOnly{QStringLiteral("reset-only"),
                                 QStringLiteral("Only play the entry sequence: the board waits in its "
                                                "bootstrap loader. Nothing is sent.")};
    QCommandLineOption runApplication{QStringLiteral("run"),
                                      QStringLiteral("Only reset the board with the bootstrap pin released, so "
                                                     "its application starts. Nothing is sent.")};
    QCommandLineOption repeat{QStringLiteral("repeat"),
                              QStringLiteral("Production line: after each board, wait for the next one "
                                             "and program it too, with a running tally; Ctrl-C ends.")};
    // Digits only and six at most, like --wait-for-board. A value of 0 is accepted here.
    QCommandLineOption giveUpAfter{QStringLiteral("give-up-after"),
                                   QStringLiteral("With --repeat, a port that fails (an adapter unplugged, a port "
                                                  "server restarted, a connection cut) is opened again, at once and "
                                                  "then every few seconds, for up to SECONDS before the run ends "
                                                  "(default 600; 0: the run ends at once). The board under way is "
                                                  "logged as serial-port."),
                                   QStringLiteral("SECONDS")};
    QCommandLineOption json{QStringLiteral("json"),
                            QStringLiteral("One JSON object a line on standard output: step, progress, "
                                           "reply, board and, last, result.")};
    QCommandLineOption trace{QStringLiteral("trace"),
                             QStringLiteral("Write every byte each way, time-stamped, to FILE (with "
                                            "several ports, one file each: FILE.1, FILE.2, ... in the "
                                            "order of the ports)."),
                             QStringLiteral("FILE")};
    QCommandLineOption log{QStringLiteral("log"),
                           QStringLiteral("Station log: append one line per board to FILE (time, "
                                          "port, file and its SHA-256, memory, result, seconds, what "
                                          "failed), each written whole."),
                           QStringLiteral("FILE")};
    QCommandLineOption quiet{QStringLiteral("quiet"),
                             QStringLiteral("No progress on standard error; failures are still told.")};
    QCommandLineOption check{QStringLiteral("check"),
                             QStringLiteral("Check the bench instead of programming, item by item: the device "
                                            "is there and held by no program, ModemManager does not run, this "
                                            "user may open it, the adapter's latency, the files of the run "
                                            "read cleanly, and the board's answer to the zero byte (after the "
                                            "entry sequence, if any). Exit 0 only when every item is ok.")};
    QCommandLineOption listPorts{QStringLiteral("list-ports"),
                                 QStringLiteral("List the serial devices present and the port number "
                                                "each one answers to, and end.")};
    // This option goes to the parser but not into the list Configure returns, so the dump built
    // from that list leaves it out.
    QCommandLineOption dumpOptions = optdoc::DumpOption();
};

// The same text serves as the parser's description in --help and, split into lines, as the
// description in FlashOptionsDump. The two outputs cannot drift apart.
const char kDescription[] =
    "Programs a C167-family controller through its serial bootstrap mode, as Bramlet's\n"
    "Reset and Erase & Program do: bootstrap byte and identification, pre-loader and chip\n"
    "loader, erase of the memory's banks, then FILE record by record.\n"
    "FILE is S-record text or a binary image (placed at --offset).";
// The name, syntax and text of the one positional argument, shared by the parser and the option
// dump.
const char kFileName[] = "FILE";
const char kFileSyntax[] = "[FILE]";
const char kFileText[] =
    "The application file to program (default: the profile's for the memory, such as Appl.sre).";
// QCommandLineParser adds --help-all along with --help and shows it with this text.
const char kHelpAllText[] = "Displays help including Qt specific options.";

// Sets the parser up; returns every option in the order --help lists them.
QList<QCommandLineOption> Configure(QCommandLineParser& parser, const Options& o)
{
    // Configure is called on a fresh parser by each of ParseFlashOptions, FlashHelpText and
    // FlashOptionsDump. All three therefore see the same options in the same order.
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    // The order of this list is the order in which the options are added, and so the order --help
    // shows them in. It is also the order FlashOptionsDump gets.
    QList<QCommandLineOption> options{o.port, o.baud, o.cpu, o.memory, o.offset, o.format, o.preloader, o.loader,
                                      o.profile, o.eraseOnly, o.waitForBoard, o.retries, o.echo, o.entry,
                                      o.resetMs, o.settleMs, o.after, o.boardPresent, o.repeat, o.giveUpAfter, o.json, o.trace,
                                      o.log, o.quiet, o.check, o.resetOnly, o.runApplication, o.listPorts};
    parser.addOptions(options);
    // The dump option is added to the parser only, so it can be parsed. It is kept out of the
    // returned list.
    parser.addOption(o.dumpOptions);
    // addHelpOption registers help with the parser itself. The "help-all" built here is only
    // appended to the returned list, with the text Qt shows for it, so the dump names it. It is
    // never added to the parser a second time.
    options << parser.addHelpOption()
            << QCommandLineOption(QStringLiteral("help-all"), QString::fromUtf8(kHelpAllText));
    // -V, as both command lines write it (Qt's own version option is -v).
    const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("version")},
                                     QStringLiteral("Displays version information."));
    // The option is known to the parser by both names. That is why ParseFlashOptions can test
    // isSet("version") by its long name.
    parser.addOption(version);
    options << version;
    parser.addPositionalArgument(QString::fromUtf8(kFileName), QString::fromUtf8(kFileText),
                                 QString::fromUtf8(kFileSyntax));
    // Only FlashOptionsDump uses the returned list. ParseFlashOptions and FlashHelpText call
    // Configure just for its effect on the parser.
    return options;
}

// Returns true only for a non-empty run of ASCII digits. QChar::isDigit also accepts the digits of
// other scripts, and the 0x7F test turns those away. Signs and spaces fail too: "12" gives true,
// while "", "+12", "-1" and "1 2" give false. Callers use it before toInt, so text that toInt
// would take with a sign is still refused.
bool AllDigits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (!c.isDigit() || c.unicode() > 0x7F)
            return false;
    }
    return true;
}

// Stores the message and returns false, so each check can end with a single `return Fail(...)`.
bool Fail(QString& error, const QString& text)
{
    error = text;
    return false;
}

// Puts single quotes round a value in error messages, so an empty or space-padded value can still
// be seen: "" shows as ''.
QString Quoted(const QString& text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

}  // namespace

// Checks run in the order written and the first failure returns with `error` set. On a failure
// after the parse itself, `out` is left partly filled and should not be used. Help, version, the
// dump and --list-ports return before any other option is checked, so bad values alongside them go
// unnoticed.
bool ParseFlashOptions(const QStringList& arguments, FlashOptions& out, QString& error)
{
    QCommandLineParser parser;
    const Options o;
    // The returned option list is not needed here.
    Configure(parser, o);
    // parse() rather than process(): unknown options and missing values come back as text in
    // `error`. The program does not end here.
    if (!parser.parse(arguments))
        return Fail(error, parser.errorText());
    // `out` is reset only after a successful parse, so a parse error leaves the caller's value as
    // it was.
    out = FlashOptions{};
    // The tests are in order of precedence: with both --help and --version, help wins, and either
    // one wins over the dump.
    if (parser.isSet(QStringLiteral("help"))) {
        out.action = FlashAction::Help;
        return true;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        out.action = FlashAction::Version;
        return true;
    }
    if (parser.isSet(o.dumpOptions)) {
        out.action = FlashAction::DumpOptions;
        return true;
    }
    // These two are read before --list-ports returns, because the list is written as JSON or
    // quietly according to them.
    out.json = parser.isSet(o.json);
    out.quiet = parser.isSet(o.quiet);
    if (parser.isSet(o.listPorts)) {
        out.action = FlashAction::ListPorts;
        return true;
    }

    // Summing the flags as ints counts how many of the three actions were asked for. Two or more
    // is refused, so at most one of the assignments below runs.
    if (int(parser.isSet(o.check)) + int(parser.isSet(o.resetOnly)) + int(parser.isSet(o.runApplication)) > 1)
        return Fail(error, QStringLiteral("--check, --reset-only and --run each end the run on their own: give one"));
    if (parser.isSet(o.check))
        out.action = FlashAction::Check;
    if (parser.isSet(o.resetOnly))
        out.action = FlashAction::EnterBootstrap;
    if (parser.isSet(o.runApplication))
        out.action = FlashAction::StartApplication;

    // Every --port value is split by SplitPortList and the pieces are appended in order. The
    // list's size then decides between several boards, one board, and none; with none, the
    // profile's port applies.
    QStringList ports;
    for (const QString& value : parser.values(o.port)) {
        ports << SplitPortList(value);
    }
    for (const QString& port : ports) {
        QString why;
        // Network names have their syntax checked here, so a bad address fails at once, before any
        // board's process is started. `why` carries the reason into the message.
        if (IsNetworkPortName(port) && !ParseNetworkPortName(port, &why))
            return Fail(error, QStringLiteral("--port: ") + port + QStringLiteral(": ") + why);
    }
    if (out.action == FlashAction::Check && ports.size() > 1)
        return Fail(error, QStringLiteral("--check looks at one port at a time"));
    if ((out.action == FlashAction::EnterBootstrap || out.action == FlashAction::StartApplication) && ports.size() > 1)
        return Fail(error, QStringLiteral("--reset-only and --run reset one port at a time"));
    // Several ports: each must be non-empty and appear once, compared as written. The list is
    // stored as given, and portNumber and portDevice stay unset.
    if (ports.size() > 1) {
        for (const QString& port : ports) {
            if (port.isEmpty())
                return Fail(error, QStringLiteral("--port: an empty port in the list"));
            if (ports.count(port) > 1)
                return Fail(error, QStringLiteral("--port: ") + port + QStringLiteral(" is named twice"));
        }
        out.ports = ports;
        // Each board's process is given the other options as they came.
        for (const QCommandLineOption* pass : {&o.baud, &o.cpu, &o.memory, &o.offset, &o.format, &o.preloader, &o.loader,
                                               &o.profile, &o.waitForBoard, &o.giveUpAfter, &o.retries, &o.echo, &o.entry, &o.resetMs, &o.settleMs, &o.after, &o.boardPresent, &o.log}) {
            if (parser.isSet(*pass))
                out.boardArguments << QStringLiteral("--") + pass->names().first() << parser.value(*pass);
        }
        // Flags that take no value are passed on by name alone.
        for (const QCommandLineOption* flag : {&o.eraseOnly, &o.repeat}) {
            if (parser.isSet(*flag))
                out.boardArguments << QStringLiteral("--") + flag->names().first();
        }
        // FILE goes last, after the options.
        out.boardArguments << parser.positionalArguments();
    }
    if (ports.size() == 1) {
        QString port = ports.first();
        // COM<n> is the port number n, as Bramlet's profiles and the other command line write it.
        if (port.size() > 3 && port.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) && AllDigits(port.mid(3)))
            port = port.mid(3);
        // A number must lie in kFirstPort to kLastPort. For example "7" gives portNumber 7 when 7
        // is in range, and otherwise fails with the range in the message.
        if (AllDigits(port)) {
            const int n = port.toInt();
            if (n < kFirstPort || n > kLastPort)
                return Fail(error, QStringLiteral("--port: no port number ") + port + QStringLiteral(" (")
                                       + QString::number(kFirstPort) + QStringLiteral(" to ")
                                       + QString::number(kLastPort) + QLatin1Char(')'));
            out.portNumber = n;
        } else if (port.isEmpty()) {
            // Reached by an empty --port value, such as --port "".
            return Fail(error, QStringLiteral("--port: give a port number or a device"));
        } else {
            // Anything else, a path or a network name, is kept as text for the run to open.
            out.portDevice = port;
        }
    }
    if (parser.isSet(o.baud)) {
        bool ok = false;
        const QString text = parser.value(o.baud).trimmed();
        const int baud = text.toInt(&ok);
        // toInt fails on non-numbers and on overflow. AllDigits also refuses a sign, and `baud <=
        // 0` refuses "0". So " 38400 " trims and gives 38400, while "+9600" is refused.
        if (!ok || baud <= 0 || !AllDigits(text))
            return Fail(error, QStringLiteral("--baud: ") + Quoted(text)
                                   + QStringLiteral(" is not a baud rate"));
        out.baud = baud;
    }
    if (parser.isSet(o.cpu)) {
        // The name is compared without case but stored as the constant, so "st10f168" becomes
        // kProcessorST10F168. "auto" sets only cpuAuto and leaves out.cpu as it was.
        const QString cpu = parser.value(o.cpu).trimmed();
        if (cpu.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0)
            out.cpuAuto = true;
        else if (cpu.compare(kProcessorC167, Qt::CaseInsensitive) == 0)
            out.cpu = kProcessorC167;
        else if (cpu.compare(kProcessorST10F168, Qt::CaseInsensitive) == 0)
            out.cpu = kProcessorST10F168;
        else
            return Fail(error, QStringLiteral("--cpu: ") + Quoted(cpu)
                                   + QStringLiteral(" is not C167, ST10F168 or auto"));
    }
    if (parser.isSet(o.memory)) {
        const QString name = parser.value(o.memory).trimmed();
        const MemoryName* found = nullptr;
        // The scan does not stop at a match. With the table's distinct names at most one row can
        // match.
        for (const MemoryName& m : kMemoryNames) {
            if (name.compare(QLatin1String(m.option), Qt::CaseInsensitive) == 0)
                found = &m;
        }
        if (!found)
            return Fail(error, QStringLiteral("--memory: ") + Quoted(name)
                                   + QStringLiteral(" is not cpu, external or data"));
        out.memory = found->memory;
    }
    if (parser.isSet(o.offset)) {
        QString hex = parser.value(o.offset).trimmed();
        // Only a leading "0x" or "0X" is dropped. "0x10000" is checked as "10000", and that text
        // is what out.offset keeps; the number HexToLong parses into `value` is not stored.
        if (hex.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            hex = hex.mid(2);
        int32_t value = 0;
        if (hex.isEmpty() || !HexToLong(hex, &value))
            return Fail(error, QStringLiteral("--offset: ") + Quoted(parser.value(o.offset))
                                   + QStringLiteral(" is not a hex address from 0 to 7FFFFFFF"));
        out.offset = hex;
    }
    // value() gives an empty string for an option that was not given, so an empty name means "the
    // profile's". An explicit empty name is refused below so the two cannot be confused.
    out.preloader = parser.value(o.preloader);
    out.loader = parser.value(o.loader);
    if (parser.isSet(o.preloader) && out.preloader.isEmpty())
        return Fail(error, QStringLiteral("--preloader: give a file name"));
    if (parser.isSet(o.loader) && out.loader.isEmpty())
        return Fail(error, QStringLiteral("--loader: give a file name"));
    // The profile is an optional value, present only when --profile was given with a non-empty
    // name after trimming.
    if (parser.isSet(o.profile)) {
        out.profile = parser.value(o.profile).trimmed();
        if (out.profile->isEmpty())
            return Fail(error, QStringLiteral("--profile: give a profile name"));
    }
    // Without a processor of its own, the run lets the target say which it is.
    if (!parser.isSet(o.cpu) && !out.profile)
        out.cpuAuto = true;
    out.eraseOnly = parser.isSet(o.eraseOnly);
    if (parser.isSet(o.waitForBoard)) {
        const QString text = parser.value(o.waitForBoard).trimmed();
        // Six digits at most bounds the value at 999999, so toInt cannot overflow.
        if (!AllDigits(text) || text.size() > 6)
            return Fail(error, QStringLiteral("--wait-for-board: ") + Quoted(text)
                                   + QStringLiteral(" is not a number of seconds"));
        out.waitForBoardSeconds = text.toInt();
    }
    if (parser.isSet(o.giveUpAfter)) {
        const QString text = parser.value(o.giveUpAfter).trimmed();
        if (!AllDigits(text) || text.size() > 6)
            return Fail(error, QStringLiteral("--give-up-after: ") + Quoted(text)
                                   + QStringLiteral(" is not a number of seconds"));
        out.giveUpAfterSeconds = text.toInt();
    }
    if (parser.isSet(o.retries)) {
        const QString text = parser.value(o.retries).trimmed();
        // The three-digit limit comes first, so toInt cannot overflow, and the value is then
        // bounded by kMostRetries. "100" passes and "101" fails.
        if (!AllDigits(text) || text.size() > 3 || text.toInt() > kMostRetries)
            return Fail(error, QStringLiteral("--retries: ") + Quoted(text)
                                   + QStringLiteral(" is not a number from 0 to ")
                                   + QString::number(kMostRetries));
        out.retries = text.toInt();
    }
    if (parser.isSet(o.format)) {
        // Lower-cased before comparing, so "SREC" is taken. The message quotes the value as it was
        // given.
        const QString text = parser.value(o.format).trimmed().toLower();
        if (text == QLatin1String("auto"))
            out.format = FileFormat::Auto;
        else if (text == QLatin1String("srec"))
            out.format = FileFormat::SRecord;
        else if (text == QLatin1String("binary"))
            out.format = FileFormat::Binary;
        else
            return Fail(error, QStringLiteral("--format: ") + Quoted(parser.value(o.format))
                                   + QStringLiteral(" is not one of auto, srec, binary"));
    }
    // ParseEchoMode both checks the text and writes the mode into out.echo.
    if (parser.isSet(o.echo) && !ParseEchoMode(parser.value(o.echo), out.echo))
        return Fail(error, QStringLiteral("--echo: ") + Quoted(parser.value(o.echo))
                               + QStringLiteral(" is not auto, on or off"));
    if (parser.isSet(o.entry)) {
        // ParseEntryLines gives an empty optional for text it cannot read, and that is refused.
        out.entry = ParseEntryLines(parser.value(o.entry));
        if (!out.entry)
            return Fail(error, QStringLiteral("--entry: ") + Quoted(parser.value(o.entry))
                                   + QStringLiteral(" is not none or RESET,BOOT (each dtr, rts, !dtr, "
                                                    "!rts or none, two different lines)"));
    }
    // Each pair couples an option with the field it fills, so both are checked by one loop. The
    // message names the option by its long name, as in "--reset-ms: '...'".
    for (const auto& [option, value] : {std::pair{&o.resetMs, &out.resetMs}, std::pair{&o.settleMs, &out.settleMs}}) {
        if (!parser.isSet(*option))
            continue;
        const QString text = parser.value(*option).trimmed();
        // The five-digit limit keeps toInt from overflowing before the value is compared with
        // kEntryLongestMs.
        if (!AllDigits(text) || text.size() > 5 || text.toInt() > kEntryLongestMs)
            return Fail(error, QStringLiteral("--") + option->names().first() + QStringLiteral(": ")
                                   + Quoted(text) + QStringLiteral(" is not a number of milliseconds from 0 to ")
                                   + QString::number(kEntryLongestMs));
        *value = text.toInt();
    }
    if (parser.isSet(o.boardPresent)) {
        // This is set even when the value is "none". A switch given as none can then be told apart
        // from no option at all, where the Serial Ports window's setting applies.
        out.boardPresentGiven = true;
        if (!ParseBoardPresent(parser.value(o.boardPresent), out.boardPresent))
            return Fail(error, QStringLiteral("--board-present: ") + Quoted(parser.value(o.boardPresent))
                                   + QStringLiteral(" is not none or one of cts, dsr, dcd, ri (\"!\" in front: "
                                                    "active low)"));
    }
    if (parser.isSet(o.after)) {
        const QString after = parser.value(o.after).trimmed().toLower();
        if (after != QLatin1String("run") && after != QLatin1String("stay"))
            return Fail(error, QStringLiteral("--after: ") + Quoted(parser.value(o.after))
                                   + QStringLiteral(" is neither run nor stay"));
        // afterRun is true only for "run". "stay" leaves it false, the same as not giving the
        // option.
        out.afterRun = after == QLatin1String("run");
    }
    out.repeat = parser.isSet(o.repeat);
    // As with the file names above: unset gives empty, and an explicit empty name is refused.
    out.trace = parser.value(o.trace);
    if (parser.isSet(o.trace) && out.trace.isEmpty())
        return Fail(error, QStringLiteral("--trace: give a file name"));
    out.log = parser.value(o.log);
    if (parser.isSet(o.log) && out.log.isEmpty())
        return Fail(error, QStringLiteral("--log: give a file name"));

    // No FILE is accepted here. The run is left to take the profile's file or to refuse, while the
    // actions that send nothing refuse a FILE.
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1)
        return Fail(error, QStringLiteral("one FILE only, not ") + QString::number(files.size()));
    if ((out.action == FlashAction::EnterBootstrap || out.action == FlashAction::StartApplication)
        && !files.isEmpty())
        return Fail(error, QStringLiteral("--reset-only and --run program no FILE"));
    if (out.eraseOnly && !files.isEmpty())
        return Fail(error, QStringLiteral("--erase-only programs no FILE"));
    if (!files.isEmpty()) {
        out.file = files.first();
        // Reached by an empty argument, such as "".
        if (out.file.isEmpty())
            return Fail(error, QStringLiteral("FILE is empty"));
    }
    return true;
}

// The help text comes from a parser set up exactly as in ParseFlashOptions, followed by the exit
// status text. Without the replacement, the usage line would carry the path the program was
// started by.
QString FlashHelpText()
{
    QCommandLineParser parser;
    const Options o;
    Configure(parser, o);
    // The usage line names the program, not the path it was started by.
    QString text = parser.helpText();
    const QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty())
        text.replace(QStringLiteral("Usage: ") + arguments.first(),
                     QStringLiteral("Usage: ") + QCoreApplication::applicationName());
    return text + QLatin1Char('\n') + ExitStatusHelp();
}

// Builds the options document from the list Configure returns, in the order --help shows. The
// document adds the program's name, version, one-line summary, FILE and the exit status lines, and
// optdoc::WriteDump turns it into text.
QString FlashOptionsDump()
{
    QCommandLineParser parser;
    const Options o;
    optdoc::ProgramDoc doc;
    doc.options = optdoc::OptionsOf(Configure(parser, o));
    // The completion offers every spelling, "!" forms too, not only those --help names.
    optdoc::SetValues(doc.options, "--entry", EntrySpellings());
    optdoc::SetValues(doc.options, "--board-present", BoardPresentSpellings());
    doc.program = "bramlet-flash";
    doc.version = QCoreApplication::applicationVersion().toStdString();
    doc.summary = "program a C167-family controller through its serial bootstrap mode";
    // The synopsis reuses the FILE syntax, so it reads "[options] [FILE]".
    doc.synopsis = "[options] " + std::string(kFileSyntax);
    doc.description = optdoc::Lines(kDescription);
    doc.arguments = {{kFileName, kFileSyntax, kFileText}};
    // The exit status text is the same one FlashHelpText appends to --help, split into lines.
    doc.exitStatus = optdoc::Lines(ExitStatusHelp().toStdString());
    return QString::fromStdString(optdoc::WriteDump(doc));
}

// Gives the --memory spelling for a memory, such as "cpu" for TargetMemory::CpuFlash. A value
// missing from the table comes back as its number in text, for example "3".
QString MemoryOption(TargetMemory memory)
{
    for (const MemoryName& m : kMemoryNames) {
        if (m.memory == memory)
            return QString::fromLatin1(m.option);
    }
    return QString::number(static_cast<int>(memory));
}

// Gives the prose name for a memory from the table, such as "the data flash (AT45D0x1)". A value
// missing from the table comes back as "memory" and its number, such as "memory 3".
QString MemoryWords(TargetMemory memory)
{
    for (const MemoryName& m : kMemoryNames) {
        if (m.memory == memory)
            return QString::fromLatin1(m.words);
    }
    return QStringLiteral("memory ") + QString::number(static_cast<int>(memory));
}
