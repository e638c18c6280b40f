#pragma once
// The command line of bramlet-flash, read with QCommandLineParser into a plain record. Nothing
// here opens a file or a port: the values are checked for their form only.

#include "bootstrap_entry.h"
#include "station_loop.h"
#include "echo_line.h"
#include "link_host.h"
#include "target_memory.h"

#include <QString>
#include <QStringList>
#include <optional>

// EnterBootstrap (--reset-only) and StartApplication (--run) play the port's entry sequence on
// its own, the one into the bootstrap loader, the other into the application, and end.
enum class FlashAction { Run, Help, Version, ListPorts, Check, DumpOptions, EnterBootstrap, StartApplication };

struct FlashOptions {
    FlashAction action = FlashAction::Run;
    QString file;                        // FILE; empty: the profile's application file
    std::optional<int> portNumber;       // --port N
    QString portDevice;                  // --port DEVICE (a path, rfc2217://HOST:PORT, socket://HOST:PORT)
    // Several boards: every --port value (a comma list counts as several), when there is more
    // than one; each gets a process of its own (board_farm.h). Empty for one port.
    QStringList ports;
    // The arguments a board's own process gets besides its --port, --json, --quiet and --trace:
    // every other option as given, and FILE.
    QStringList boardArguments;
    QString log;                         // --log FILE: the station log
    std::optional<qint32> baud;          // --baud RATE
    QString cpu;                         // --cpu, as ProcessorCode spells it; empty: the profile's
    // --cpu auto, and the default without --cpu and --profile: the identification byte picks
    // the processor (C5h a C167, D5h an ST10F168) and its chip loader.
    bool cpuAuto = false;
    TargetMemory memory = TargetMemory::CpuFlash;
    std::optional<QString> offset;       // --offset: hex digits without prefix
    FileFormat format = FileFormat::Auto; // --format
    QString preloader;                   // --preloader FILE
    QString loader;                      // --loader FILE
    std::optional<QString> profile;      // --profile NAME
    bool eraseOnly = false;
    int waitForBoardSeconds = 0;         // --wait-for-board; 0: one try
    int giveUpAfterSeconds = kStationGiveUpAfterSeconds;  // --give-up-after: --repeat opens a failed port again this long
    EchoMode echo = EchoMode::Auto;      // --echo
    std::optional<BootEntry> entry;      // --entry; unset: the port number's setting
    std::optional<int> resetMs;          // --reset-ms
    std::optional<int> settleMs;         // --settle-ms
    bool afterRun = false;               // --after run
    // --board-present: the fixture's switch (none given: the port number's setting).
    bool boardPresentGiven = false;
    std::optional<BoardPresentLine> boardPresent;
    int retries = 2;                     // --retries: a record answered "?" goes out again this often
    bool repeat = false;
    bool json = false;
    QString trace;                       // --trace FILE
    bool quiet = false;
};

// Reads the program's arguments (the program's name first). False with error set when they
// cannot be used.
bool ParseFlashOptions(const QStringList& arguments, FlashOptions& out, QString& error);

// What --help prints: usage, options and the exit statuses.
QString FlashHelpText();

// What the hidden --dump-options prints: the options --help lists, its description and exit
// statuses, as records for the manual page and the bash completion (option_doc.h).
QString FlashOptionsDump();

// The --memory value of a memory: "cpu", "external", "data".
QString MemoryOption(TargetMemory memory);
// "the CPU flash", "the external flash (AMD29F0x0)", "the data flash (AT45D0x1)".
QString MemoryWords(TargetMemory memory);
