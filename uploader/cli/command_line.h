#pragma once
// The options of quorra-upload, read with QCommandLineParser.

#include "echo_port_line.h"
#include "entry_sequence.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdint>
#include <optional>

struct UploadOptions {
    QString hexFile;
    QString model;                   // --model NAME|DIR
    QString port;                    // --port N|DEVICE; empty: the port of Quorra.ini
    QStringList ports;               // every --port value (and comma list), in order
    std::optional<uint32_t> baud;    // --baud; unset: the rate of Quorra.ini
    QString base;                    // --base; empty: the working folder
    std::optional<qint64> waitForBoardMs;
    bool repeat = false;
    std::optional<int> giveUpAfterSeconds;  // --give-up-after: --repeat opens a failed port again this
                                            // long (unset: kStationGiveUpAfterSeconds)
    bool json = false;
    QString trace;
    QString log;                     // --log FILE: the station log
    bool quiet = false;
    bool listPorts = false;
    int retries = 2;                 // --retries: a record answered "C" is sent again this often
    EchoMode echo = EchoMode::Auto;  // --echo
    std::optional<BootEntry> entry;  // --entry; unset: the one stored for the port number
    std::optional<int> resetMs;      // --reset-ms
    std::optional<int> settleMs;     // --settle-ms
    bool afterRun = false;           // --after run
    // --board-present: the fixture's switch (not given: the one stored for the port number).
    bool boardPresentGiven = false;
    std::optional<BoardPresentLine> boardPresent;
    bool check = false;              // --check: the bench check instead of an upload
};

struct CommandLine {
    // EnterBootstrap (--reset-only) and StartApplication (--run) play the port's entry sequence on
    // its own, the one into the bootstrap loader, the other into the application, and end.
    enum class Action { Upload, Check, ListPorts, Help, Version, DumpOptions, EnterBootstrap, StartApplication, Wrong };
    Action action = Action::Wrong;
    UploadOptions options;
    QString text;  // the help text, or what is wrong
};

CommandLine ParseCommandLine(const QStringList& arguments);

// What the hidden --dump-options prints: the options --help lists, its description and exit
// statuses, as records for the manual page and the bash completion (option_doc.h).
QString OptionsDump();

// A --port value: a number (COMn, "COM" optional) or else a device (a path, or a port on the
// network: rfc2217://HOST:PORT, socket://HOST:PORT). Nothing for a number out of 1 to 255.
struct PortChoice {
    int number = 0;  // 0: a device
    QString device;
};
std::optional<PortChoice> ParsePort(const QString& value);
