// bramlet-flash: Bramlet's Reset and Erase & Program from the command line, for scripts,
// production lines and machines without a display.

#include "board_farm.h"
#include "exit_status.h"
#include "flash_job.h"
#include "flash_options.h"
#include "flash_report.h"
#include "stop_request.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bramlet-flash"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRAMLET_VERSION));

    FlashOptions options;
    QString error;
    // When parsing fails, the exit status is Usage. The parsed options cannot be trusted, so the
    // raw arguments are searched for the exact token "--json".
    if (!ParseFlashOptions(QCoreApplication::arguments(), options, error)) {
        std::fprintf(stderr, "bramlet-flash: %s\nTry 'bramlet-flash --help'.\n", qPrintable(error));
        // A program that asked for JSON lines gets its result line all the same.
        const bool json = QCoreApplication::arguments().contains(QStringLiteral("--json"));
        // Quiet style keeps the report from printing progress; the error text was already printed
        // above.
        FlashReport report(ProgressStyle::Quiet, json);
        report.Result(ExitStatus::Usage, error);
        return static_cast<int>(ExitStatus::Usage);
    }
    switch (options.action) {
    case FlashAction::Help:
        std::fputs(FlashHelpText().toLocal8Bit().constData(), stdout);
        return static_cast<int>(ExitStatus::Done);
    case FlashAction::DumpOptions:
        // The dump is written as UTF-8, while --help uses the local encoding.
        std::fputs(FlashOptionsDump().toUtf8().constData(), stdout);
        return static_cast<int>(ExitStatus::Done);
    case FlashAction::Version:
        std::printf("bramlet-flash %s\n", BRAMLET_VERSION);
        return static_cast<int>(ExitStatus::Done);
    case FlashAction::ListPorts: {
        // --list-ports tells its devices only through report.Json, so Quiet style suits it.
        FlashReport report(ProgressStyle::Quiet, options.json);
        return static_cast<int>(ListPorts(options, report));
    }
    case FlashAction::Check: {
        // --check honours --quiet for ok items, while CheckLine still shows problems.
        FlashReport report(ProgressStyleFor(options.quiet), options.json);
        return static_cast<int>(CheckFlashBench(options, report));
    }
    case FlashAction::Run:
    case FlashAction::EnterBootstrap:
    case FlashAction::StartApplication:
        break;
    }
    // Stop signals are caught only for runs that talk to a port; every action above returns before
    // this point.
    CatchStopSignals();
    FlashReport report(ProgressStyleFor(options.quiet), options.json);
    // Ports holds values only when more than one was given; each board then runs in a process of
    // its own, and a single port goes straight to RunFlash.
    if (options.ports.size() > 1)
        return static_cast<int>(RunBoardFarm(options, report));
    return static_cast<int>(RunFlash(options, report));
}
