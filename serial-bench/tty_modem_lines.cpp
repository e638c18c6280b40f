// The input lines of a local serial device.

#include "tty_modem_lines.h"

#include "stop_request.h"

#include <QDeadlineTimer>

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr int kInputLines = TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RI;
constexpr int kStopLookMs = 50;    // how often the wait looks at the stop request
constexpr int kWakeRetryMs = 10;   // the worker may not be in the driver's wait yet: signal again

// The signal that ends the driver's wait on the worker thread: its handler does nothing, and
// without SA_RESTART the wait returns with EINTR.
int WakeSignal()
{
    static const int signal = [] {
        const int s = SIGRTMIN + 3;
        struct sigaction action = {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(s, &action, nullptr);
        return s;
    }();
    return signal;
}

}  // namespace

bool ReadTtyModemLines(int fd, ModemLines& lines)
{
    int bits = 0;
    if (fd < 0 || ::ioctl(fd, TIOCMGET, &bits) != 0)
        return false;
    lines.cts = bits & TIOCM_CTS;
    lines.dsr = bits & TIOCM_DSR;
    lines.dcd = bits & TIOCM_CD;
    lines.ri = bits & TIOCM_RI;
    return true;
}

bool WaitTtyModemLinesChange(int fd, int ms)
{
    ModemLines lines;
    if (!ReadTtyModemLines(fd, lines))
        return false;
    struct Shared {
        std::mutex mutex;
        std::condition_variable woken;
        bool done = false;
        int result = -1;
    };
    auto shared = std::make_shared<Shared>();
    const int wake = WakeSignal();
    std::thread worker([shared, fd] {
        const int result = ::ioctl(fd, TIOCMIWAIT, kInputLines);
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->result = result;
        shared->done = true;
        shared->woken.notify_all();
    });
    const QDeadlineTimer deadline(ms, Qt::PreciseTimer);
    std::unique_lock<std::mutex> lock(shared->mutex);
    while (!shared->done && !deadline.hasExpired() && !StopRequested()) {
        const qint64 slice = std::min<qint64>(deadline.remainingTime(), kStopLookMs);
        shared->woken.wait_for(lock, std::chrono::milliseconds(slice));
    }
    while (!shared->done) {
        pthread_kill(worker.native_handle(), wake);
        shared->woken.wait_for(lock, std::chrono::milliseconds(kWakeRetryMs));
    }
    const bool changed = shared->result == 0;
    lock.unlock();
    worker.join();
    return changed;
}
