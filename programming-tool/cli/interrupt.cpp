// The Ctrl-C flag, and the self-pipe that wakes the event loop when it is raised.

#include "interrupt.h"

#include "stop_request.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<bool> interrupted{false};
int wakePipe[2] = {-1, -1};

void OnInterrupt(int)
{
    interrupted.store(true);
    RaiseStopRequest();
    const char byte = 1;
    if (wakePipe[1] >= 0)
        [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &byte, 1);
}

}  // namespace

InterruptNotice& InterruptNotice::Instance()
{
    static InterruptNotice notice;
    return notice;
}

void CatchInterrupt()
{
    if (wakePipe[0] >= 0)
        return;
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        InterruptNotice& notice = InterruptNotice::Instance();
        auto* notifier = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, &notice);
        QObject::connect(notifier, &QSocketNotifier::activated, &notice, [] {
            char bytes[16];
            while (::read(wakePipe[0], bytes, sizeof bytes) > 0) {
            }
            emit InterruptNotice::Instance().raised();
        });
    }
    struct sigaction action{};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // The second Ctrl-C finds the default action again and ends the program.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    // A service manager's stop (SIGTERM) and a closed terminal (SIGHUP) end a run as Ctrl-C does:
    // between packets, the port closed, every board accounted for.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    // Output to a reader that has gone (the process that ran several boards, killed) fails as a
    // write instead of ending the program before it has closed the port and logged its board.
    std::signal(SIGPIPE, SIG_IGN);
}

bool InterruptRequested()
{
    return interrupted.load();
}
