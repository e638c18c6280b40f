#pragma once
// The program's side of the line in the simulator's tests: the far end of the pty, driven with
// plain POSIX calls, as a serial adapter would be.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace targetsim::test {

using Bytes = std::vector<uint8_t>;
using SteadyClock = std::chrono::steady_clock;

// Generous: a reply that does not come within this is a failure, not a slow machine.
inline constexpr int kReplyTimeoutMs = 5000;

class Host {
public:
    explicit Host(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) return;
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
    }
    ~Host() { Close(); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool ok() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Writes every byte (waits while the line is full).
    bool Send(const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN) return false;
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, kReplyTimeoutMs) <= 0) return false;
        }
        return true;
    }
    bool Send(uint8_t b) { return Send(Bytes{b}); }

    // Reads until n bytes came or timeoutMs passed; returns what came.
    Bytes Read(size_t n, int timeoutMs = kReplyTimeoutMs) {
        Bytes got;
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < n) {
            uint8_t buf[4096];
            ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - got.size()));
            if (r > 0) {
                got.insert(got.end(), buf, buf + r);
                continue;
            }
            if (r == 0 || (r < 0 && errno != EAGAIN)) {
                hangUp_ = true;
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - SteadyClock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            int pr = ::poll(&p, 1, int(left.count()));
            if (pr > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) {
                hangUp_ = true;
                break;
            }
        }
        return got;
    }
    // Everything that arrives within ms (for checks that nothing more comes).
    Bytes ReadFor(int ms) { return Read(SIZE_MAX, ms); }
    bool HungUp() const { return hangUp_; }

private:
    int fd_ = -1;
    bool hangUp_ = false;
};

// Milliseconds since `since`; timing checks use only lower bounds, which hold on a loaded machine.
inline long long MsSince(SteadyClock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count();
}

inline Bytes Str(const char* s) { return Bytes(s, s + std::strlen(s)); }

// The simulator's events as a test sees them: Options::onEvent fills it from the simulator's
// thread, a test waits for one.
class EventLog {
public:
    std::function<void(const std::string&)> Sink() {
        return [this](const std::string& e) {
            std::lock_guard lock(mutex_);
            events_.push_back(e);
            changed_.notify_all();
        };
    }
    // Waits until an event that starts with `text` has come (or had come before).
    bool WaitFor(const std::string& text, int timeoutMs = kReplyTimeoutMs) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const std::string& e : events_)
                if (e.rfind(text, 0) == 0) return true;
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

// n bytes of `pattern` over and over, from its first byte.
inline Bytes Repeated(const Bytes& pattern, size_t n) {
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.push_back(pattern[i % pattern.size()]);
    return b;
}

}  // namespace targetsim::test
