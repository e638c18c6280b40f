#pragma once
// bramlet-flash --check: what stops a bench that nobody watches, found before a run instead of as
// a time-out in the middle of one. Each item is ok, or a problem with what to do about it.

#include "bench_items.h"
#include "bootstrap_entry.h"
#include "exit_status.h"
#include "link_host.h"
#include "port_trouble.h"
#include "comm.h"
#include "target_memory.h"

#include <QString>
#include <vector>

// Where the facts come from; tests put their own here.
struct CheckSeams {
    PortProbe probe = PortProbe::System();   // the device, its access, lock files, processes
    QString ttyClassFolder = QStringLiteral("/sys/class/tty");   // <name>/device/latency_timer
    PortLineFactory factory = MakeCommLine;              // the port the board is asked on
};

struct CheckSetup {
    QString device;        // what the port opens
    QString portShown;     // "/dev/ttyUSB0", "port 2 (/dev/ttyUSB0)"
    int portNumber = 0;    // 0: a device named on the command line
    QString settings;      // the profile's line settings, "38400,N,8,1"
    BootEntry entry;
    TargetMemory memory = TargetMemory::CpuFlash;
    bool application = true;   // the application file is checked too (not with --erase-only)
    FileFormat format = FileFormat::Auto;   // how the application file is taken (--format)
    // --cpu auto: the board's identification byte names the processor, whose chip loader the
    // files item reads (the profile's when the board does not answer).
    bool cpuAuto = false;
};

// Each item in order. The profile (CurrentProfile) names the files and the processor.
// The port's items (bench_items.h), then the files and the board; a board that took the zero
// byte and waits for its pre-loader has resetNeeded. CheckStatus gives the exit status.
std::vector<BenchItem> CheckBench(const CheckSetup& setup, const CheckSeams& seams = CheckSeams());
