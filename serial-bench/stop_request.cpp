// The stop request: one lock-free flag set by the signal handler, the self-pipe that wakes the
// event loop, and the last words of a program that ends at once.

#include "stop_request.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The status a shell reports for a program ended by SIGINT (128 + 2); EndNow uses it whichever of
// the three signals came.
constexpr int kStoppedExit = 130;   // ExitStatus::Interrupted
// Keep cuts longer last words to this many bytes, so the handler only ever writes from fixed
// buffers.
constexpr size_t kLastWordsSize = 4096;

std::atomic<bool> requested{false};
// Only the first handler call stores its signal: the exchange succeeds only while the value is
// still 0.
std::atomic<int> firstSignal{0};  // the signal that asked first; 0 for none
// A signal handler may touch only lock-free atomics; these asserts stop the build where they would
// take a lock.
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
// Stays -1 until CatchStopSignals makes the pipe, so the handler checks the write end before using
// it.
int wakePipe[2] = {-1, -1};

volatile std::sig_atomic_t endAtOnce = 0;
// Written before endAtOnce is set, read only by the handler while it is set.
char lastError[kLastWordsSize];
size_t lastErrorSize = 0;
char lastOutput[kLastWordsSize];
size_t lastOutputSize = 0;

// Loops because write may take only part of the bytes; it stops at the first call that returns 0
// or fails.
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

// _exit skips destructors and atexit handlers, which is what lets this run inside a signal
// handler.
[[noreturn]] void EndNow()
{
    WriteAll(STDERR_FILENO, lastError, lastErrorSize);
    WriteAll(STDOUT_FILENO, lastOutput, lastOutputSize);
    ::_exit(kStoppedExit);
}

// The signal is recorded before the flag is raised, so whoever sees the flag finds its cause;
// ending at once comes before the pipe write, since the event loop would never read it.
void OnStopSignal(int signal)
{
    int none = 0;
    firstSignal.compare_exchange_strong(none, signal);
    RaiseStopRequest();
    if (endAtOnce)
        EndNow();
    const char byte = 1;
    if (wakePipe[1] >= 0)
        [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &byte, 1);
}

// Copies at most kLastWordsSize bytes; for example, 5000 bytes keep their first 4096.
size_t Keep(char* to, const QByteArray& from)
{
    const size_t size = std::min(static_cast<size_t>(from.size()), kLastWordsSize);
    std::memcpy(to, from.constData(), size);
    return size;
}

}  // namespace

void RaiseStopRequest() noexcept
{
    requested.store(true);
}

bool StopRequested() noexcept
{
    return requested.load();
}

QString StopRequestWords()
{
    // SIGINT and 0 (a request raised without a signal) both fall to the default.
    switch (firstSignal.load()) {
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGHUP: return QStringLiteral("SIGHUP");
    default: return QStringLiteral("Ctrl-C");
    }
}

StopNotice& StopNotice::Instance()
{
    static StopNotice notice;
    return notice;
}

void CatchStopSignals()
{
    // The pipe is made once, and only with an application object; O_NONBLOCK keeps the handler's
    // write and the drain loop from blocking.
    if (wakePipe[0] < 0 && QCoreApplication::instance()
        && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        StopNotice& notice = StopNotice::Instance();
        auto* notifier = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, &notice);
        QObject::connect(notifier, &QSocketNotifier::activated, &notice, [] {
            char bytes[16];
            // Draining every byte stops the notifier firing again, so several signals come out as
            // one emit.
            while (::read(wakePipe[0], bytes, sizeof bytes) > 0) {
            }
            emit StopNotice::Instance().raised();
        });
    }
    struct sigaction action{};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // The second signal finds the default action again and ends the program.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

EndAtOnceOnStop::EndAtOnceOnStop(const QByteArray& toStandardError, const QByteArray& toStandardOutput)
{
    lastErrorSize = Keep(lastError, toStandardError);
    lastOutputSize = Keep(lastOutput, toStandardOutput);
    // The fence keeps the compiler from moving the buffer writes past setting endAtOnce, which the
    // handler reads.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    endAtOnce = 1;
    // A stop that came before this object existed ends the program now, as one during its lifetime
    // would.
    if (StopRequested())
        EndNow();
}

EndAtOnceOnStop::~EndAtOnceOnStop()
{
    // Cleared before the fence, so later writes to the buffers cannot come before the handler
    // stops using them.
    endAtOnce = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}
