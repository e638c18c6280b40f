#pragma once
// quorra-upload --check: what stops a bench that nobody watches, found before a run rather than
// as a time-out in the middle of one. Each item is ok, or a problem with what to do about it.

#include "bench_items.h"
#include "entry_sequence.h"
#include "exit_status.h"
#include "port_failure.h"

#include <QString>
#include <QStringList>

#include <vector>

// Where the facts come from; tests put folders and answers of their own here.
struct BenchSeams {
    PortProbe port;  // lock files, processes (also for ModemManager), access
    QString ttyClassFolder = QStringLiteral("/sys/class/tty");  // <name>/device/latency_timer
    int answerMs = 1000;    // how long the board's answer to the zero byte is awaited
};

struct BenchSetup {
    uint8_t portNumber = 1;
    QString device;          // what the port opens
    QString deviceGiven;     // --port DEVICE; empty for a port number
    QString portShown;       // "COM1 (/dev/ttyUSB0)"
    uint32_t baudRate = 9600;
    BootEntry entry;
    QStringList loaderPaths; // LEVEL1.BIN, LEVEL2.BIN
    QString hexPath;         // empty: no file to check
    QString hexShown;
};

// The port's items (bench_items.h), the files, the board and, once the zero byte went out, the
// board left ready ("reset"). CheckStatus gives the exit status.
std::vector<BenchItem> CheckBench(const BenchSetup& setup, const BenchSeams& seams = BenchSeams());
