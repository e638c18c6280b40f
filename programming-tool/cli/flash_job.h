#pragma once
// One run of bramlet-flash. The current profile comes from the defaults or a stored profile of
// Bramlet (read only) with the options laid over it; the port opens as Bramlet opens it; then
// each board goes as the window's Reset and Erase & Program go: the file check, the bootstrap
// with the pre-loader and the memory's chip loader, the erase of its banks, the file record by
// record. With --repeat one board follows the other until Ctrl-C.

#include "exit_status.h"
#include "flash_options.h"
#include "flash_report.h"

#include <cstdio>

// Whose profiles and port map the command line reads: the window program's.
inline constexpr char kWindowProgram[] = "Bramlet";

ExitStatus RunFlash(const FlashOptions& options, FlashReport& report);

// --list-ports: the table on `out`, or with --json one "port" object a device and the result.
// --check: the bench item by item (bench_check.h), then the result; 0 only when all are ok.
ExitStatus CheckFlashBench(const FlashOptions& options, FlashReport& report);
ExitStatus ListPorts(const FlashOptions& options, FlashReport& report, std::FILE* out = stdout);
