#include "interrupt.h"

#include "stop_request.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int kInterruptedExit = 130;
constexpr size_t kLastWordsSize = 4096;

volatile std::sig_atomic_t interrupted = 0;
volatile std::sig_atomic_t endAtOnce = 0;
// Written before endAtOnce is set, read only by the handler while it is set.
char lastError[kLastWordsSize];
size_t lastErrorSize = 0;
char lastOutput[kLastWordsSize];
size_t lastOutputSize = 0;

void WriteAll(int fd, const char* bytes, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n <= 0)
            return;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

[[noreturn]] void EndNow()
{
    WriteAll(STDERR_FILENO, lastError, lastErrorSize);
    WriteAll(STDOUT_FILENO, lastOutput, lastOutputSize);
    ::_exit(kInterruptedExit);
}

void OnInterrupt(int)
{
    interrupted = 1;
    RaiseStopRequest();
    if (endAtOnce)
        EndNow();
}

size_t Keep(char* to, const QByteArray& from)
{
    const size_t size = std::min(static_cast<size_t>(from.size()), kLastWordsSize);
    std::memcpy(to, from.constData(), size);
    return size;
}

}  // namespace

void CatchInterrupts()
{
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // the next one takes the default way out
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // Output to a reader that has gone (the process that ran several boards, killed) fails as a
    // write instead of ending the program before it has closed the port and logged its board.
    std::signal(SIGPIPE, SIG_IGN);
}

bool InterruptRequested()
{
    return interrupted != 0;
}

EndAtOnceOnInterrupt::EndAtOnceOnInterrupt(const QByteArray& toStandardError,
                                           const QByteArray& toStandardOutput)
{
    lastErrorSize = Keep(lastError, toStandardError);
    lastOutputSize = Keep(lastOutput, toStandardOutput);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    endAtOnce = 1;
    if (interrupted)
        EndNow();
}

EndAtOnceOnInterrupt::~EndAtOnceOnInterrupt()
{
    endAtOnce = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}
