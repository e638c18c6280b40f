#include "target_sim.h"

#include "com_port_server.h"
#include "engine.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace targetsim {

using detail::Clock;
using detail::Engine;
using detail::kPendingKept;

namespace {

using Ns = std::chrono::nanoseconds;

// How long the pty is left alone while its far end is hung up (nobody has it open).
constexpr Ns kHangupRetry = std::chrono::milliseconds(20);
// Largest read or write per turn of the loop.
constexpr size_t kChunk = 4096;
// Bits on the line per byte: start bit, 8 data bits, stop bit.
constexpr int64_t kBitsPerByte = 10;
// Connections the kernel holds while the thread has not taken them yet.
constexpr int kListenBacklog = 4;
// Bytes for the network client that may wait before its requests are no longer read (it sends
// requests but does not read the answers).
constexpr size_t kClientOutputKept = 64 * 1024;

// A file descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            Close();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Paces one direction of the line at baud/10 bytes per second. Byte k of a burst passes no
// sooner than k byte times after the burst began.
class Pacer {
public:
    explicit Pacer(uint32_t baud) : byteTime_(baud ? Ns(kBitsPerByte * 1'000'000'000LL / baud) : Ns(0)) {}
    bool Unlimited() const { return byteTime_.count() == 0; }
    // Bytes that may pass at `now`; after a pause, one at once.
    size_t Allowed(Clock::time_point now) const {
        if (Unlimited()) return kChunk;
        if (idle_) return 1;
        if (now < next_) return 0;
        return std::min<size_t>(kChunk, 1 + size_t((now - next_) / byteTime_));
    }
    // `n` bytes passed at `now`; `drained` when fewer passed than were allowed (a pause begins).
    void Passed(size_t n, bool drained, Clock::time_point now) {
        if (idle_) next_ = std::max(next_, now);
        idle_ = drained;
        next_ += byteTime_ * int64_t(n);
    }
    Clock::time_point Next() const { return next_; }

private:
    Ns byteTime_;
    Clock::time_point next_{};
    bool idle_ = true;
};

// The newest bytes of a stream, at most `limit` of them: a ring once it is full.
class RecentBytes {
public:
    explicit RecentBytes(size_t limit) : limit_(limit) {}
    void Append(const uint8_t* bytes, size_t n) {
        if (n >= limit_) {
            buf_.assign(bytes + (n - limit_), bytes + n);
            oldest_ = 0;
            return;
        }
        if (buf_.size() < limit_) {
            const size_t k = std::min(n, limit_ - buf_.size());
            if (buf_.capacity() < buf_.size() + k)
                buf_.reserve(std::min(limit_, std::max(2 * buf_.capacity(), buf_.size() + k)));
            buf_.insert(buf_.end(), bytes, bytes + k);
            bytes += k;
            n -= k;
        }
        while (n > 0) {  // full: the newest take the place of the oldest
            const size_t k = std::min(n, limit_ - oldest_);
            std::copy(bytes, bytes + k, buf_.begin() + long(oldest_));
            oldest_ = (oldest_ + k) % limit_;
            bytes += k;
            n -= k;
        }
    }
    std::vector<uint8_t> InOrder() const {
        std::vector<uint8_t> v(buf_.begin() + long(oldest_), buf_.end());
        v.insert(v.end(), buf_.begin(), buf_.begin() + long(oldest_));
        return v;
    }
    void Clear() {
        std::vector<uint8_t>().swap(buf_);
        oldest_ = 0;
    }

private:
    size_t limit_;
    std::vector<uint8_t> buf_;
    size_t oldest_ = 0;  // index of the oldest byte once full
};

// A byte on its way to the program: the target's, or the adapter's echo of the program's own.
struct LineByte {
    Clock::time_point due;
    uint8_t value;
    bool echo;
};

// What came from the network client, in its order: a byte for the target, or a control line set.
struct ClientItem {
    uint8_t byte;
    ControlLine line;   // None: a data byte
    bool on;
};

// What the thread waits for in its next poll.
struct Waits {
    Clock::time_point wakeAt = Clock::time_point::max();
    bool ptyRead = false;
    bool ptyWrite = false;
};

}  // namespace

struct Controller::Impl final : detail::LineRequests {
    explicit Impl(Options o)
        : options(std::move(o)), engine(options), rx(options.baud), tx(options.baud),
          latency(std::chrono::milliseconds(std::max(0, options.adapterLatencyMs))) {
        dtrAsked = engine.GetStats().dtr;
        rtsAsked = engine.GetStats().rts;
        modemLines = engine.ModemState();
        if (options.baud) asked.baud = options.baud;
        floodArmed = !options.flood.empty() && options.floodAfterBytes <= 0;
    }

    Options options;
    mutable std::mutex mutex;
    mutable std::condition_variable receivedChanged;
    Engine engine;                    // guarded by mutex
    RecentBytes received{kReceivedKept};  // guarded by mutex
    size_t receivedSinceClear = 0;        // guarded by mutex
    long receivedTotal = 0;               // guarded by mutex (all bytes, ClearReceived or not)

    Fd master;
    Fd slave;                         // guarded by mutex; kept open so that the far end survives
                                      // the program's close
    Fd wake;                          // eventfd: Stop
    std::string slavePath;
    std::string linkPath;
    std::thread thread;
    std::atomic<bool> stop{false};
    Pacer rx, tx;
    std::chrono::milliseconds latency;     // of the adapter model
    bool hungUp = false;                   // the fault switch closed the line
    bool ptyGone = false;                  // nobody holds the pty's far end
    // Flooding target (Options::flood)
    Fd notify;                             // inotify on the pty's far end: the program opens it
    int farEndOpens = 0;                   // opened and not closed again (the thread's alone)
    bool floodArmed = false;               // guarded by mutex: the program sent enough bytes
    bool flooding = false;                 // guarded by mutex
    size_t floodAt = 0;                    // guarded by mutex: next byte of the flood to send
    // The rest is guarded by mutex.
    std::deque<uint8_t> echoes;            // the program's bytes on their way back (Options::echo)
    std::deque<LineByte> adapter;          // crossed the line, held by the adapter
    std::optional<Clock::time_point> replyReachedAt;  // last reply now readable
    std::vector<int64_t> turnaroundsUs;

    // Network line (Options::listen)
    std::optional<detail::ListenAddress> listenAt;    // with the port in use
    Fd listener;
    Fd client;
    std::unique_ptr<detail::NetSession> session;      // while a client is connected
    bool listenerReady = false;                       // the last poll saw a connection waiting
    // Whether the client's requests are read: not while many of them or of the answers wait.
    bool ClientGateOpen() const {
        return fromClient.size() < kChunk && session->Output().size() < kClientOutputKept;
    }
    bool clientReadable = false;                      // the last poll saw input (or a hang-up)
    std::deque<ClientItem> fromClient;                // not yet on the line
    size_t fromClientBytes = 0;                       // data bytes in fromClient
    LineSettings asked;
    bool dtrAsked = false, rtsAsked = false;
    int clients = 0;
    int purges = 0;
    // Faults of a shift (Controller::Unplug, Controller::DropConnection), asked for by another
    // thread and done by the simulator's own; guarded by mutex.
    int unplugAsked = -1;                             // ms the adapter stays away; -1: none asked
    int dropAsked = -1;                               // ms the server stays down; -1: none asked
    Clock::time_point replugAt = Clock::time_point::max();
    Clock::time_point relistenAt = Clock::time_point::max();
    int unplugs = 0;
    int connectionsDropped = 0;

    void Run();
    void ReadNotify();
    void UpdateFlood();
    bool Flood(Clock::time_point now, Waits& waits);
    void Transmit(Clock::time_point now, Waits& waits);
    void DrainAdapter(Clock::time_point now, Waits& waits);
    size_t Deliver(const uint8_t* bytes, size_t n, bool fromTarget, Waits& waits);
    bool Receive(Clock::time_point now, std::vector<uint8_t>& buf, Waits& waits);
    void Take(const uint8_t* bytes, size_t n, Clock::time_point at);
    void ServeClient(std::vector<uint8_t>& buf);
    void FlushClient();
    bool ReadClient(std::vector<uint8_t>& buf);
    void DropClient(const std::string& why);
    void Poll(const Waits& waits);
    void ShiftFaults(Clock::time_point now);
    void SetLine(ControlLine line, bool on);   // from the API, at once
    void Event(const std::string& text) {
        if (options.onEvent) options.onEvent(text);
    }
    void Wake() {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
    }

    // LineRequests: what the network client asks, called by its session with the mutex held.
    void Data(const uint8_t* bytes, size_t n) override {
        for (size_t i = 0; i < n; ++i) fromClient.push_back({bytes[i], ControlLine::None, false});
        fromClientBytes += n;
    }
    void Control(ControlLine line, bool on) override {
        // After the bytes that came before it: at once when none wait, else in turn.
        if (fromClient.empty()) engine.SetControlLine(line, on, Clock::now());
        else fromClient.push_back({0, line, on});
        (line == ControlLine::Dtr ? dtrAsked : rtsAsked) = on;
    }
    bool ControlLevel(ControlLine line) const override {
        return line == ControlLine::Dtr ? dtrAsked : rtsAsked;
    }
    LineSettings& Settings() override { return asked; }
    void Purge(bool fromTarget, bool toTarget) override {
        ++purges;
        if (fromTarget) {  // what the target has sent by now and the client has not got
            auto& out = engine.Pending();
            const Clock::time_point now = Clock::now();
            while (!out.empty() && out.front().due <= now) out.pop_front();
            echoes.clear();
            adapter.clear();
        }
        if (toTarget) {
            std::erase_if(fromClient, [](const ClientItem& i) { return i.line == ControlLine::None; });
            fromClientBytes = 0;
        }
    }
    void Note(const std::string& text) override { Event("client: " + text); }
    uint8_t ModemLines() const override { return engine.ModemState(); }
    uint8_t modemLines = 0;                          // as last told to the client
    // Tells the client of a change of the input lines (a board seated or taken out).
    void UpdateModemLines() {
        const uint8_t lines = engine.ModemState();
        if (lines == modemLines) return;
        if (session) session->ModemLinesChanged(modemLines);
        modemLines = lines;
    }
};

Controller::Controller(Options options) : impl_(new Impl(std::move(options))) {}

Controller::~Controller() {
    Stop();
    delete impl_;
}

namespace {

// A listening TCP socket on `address`; its port is filled in when 0 was asked.
Fd Listen(detail::ListenAddress& address) {
    Fd fd(::socket(address.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return {};
    const int yes = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.ipv6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(storage);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(address.port);
        a.sin6_addr = in6addr_loopback;
        length = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(storage);
        a.sin_family = AF_INET;
        a.sin_port = htons(address.port);
        if (::inet_pton(AF_INET, address.host.c_str(), &a.sin_addr) != 1) return {};
        length = sizeof a;
    }
    auto* a = reinterpret_cast<sockaddr*>(&storage);
    if (::bind(fd.get(), a, length) != 0 || ::listen(fd.get(), kListenBacklog) != 0 ||
        ::getsockname(fd.get(), a, &length) != 0)
        return {};
    address.port = ntohs(address.ipv6 ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                                      : reinterpret_cast<sockaddr_in&>(storage).sin_port);
    return fd;
}

// A pseudo-terminal pair: the master for the simulator, the far end (slave) kept open as well, set
// raw like a serial adapter: every byte passes unchanged, nothing is echoed. name: the far end.
bool OpenPty(Fd& master, Fd& slave, std::string& name) {
    Fd m(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK));
    if (!m.valid() || ::grantpt(m.get()) != 0 || ::unlockpt(m.get()) != 0) return false;
    char path[128];
    if (::ptsname_r(m.get(), path, sizeof path) != 0) return false;
    Fd s(::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK));
    if (!s.valid()) return false;
    termios t{};
    if (::tcgetattr(s.get(), &t) == 0) {
        ::cfmakeraw(&t);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(s.get(), TCSANOW, &t);
    }
    master = std::move(m);
    slave = std::move(s);
    name = path;
    return true;
}

}  // namespace

bool Controller::Start() {
    Impl& d = *impl_;
    if (d.thread.joinable()) return true;
    Fd listener;
    if (!d.options.listen.empty()) {
        detail::ListenAddress address;
        if (!detail::ParseListenAddress(d.options.listen, address).empty()) return false;
        listener = Listen(address);
        if (!listener.valid()) return false;
        d.listenAt = address;
    }
    Fd master;
    Fd slave;
    std::string name;
    if (!OpenPty(master, slave, name)) return false;
    Fd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake.valid()) return false;
    // A flooding target floods only while the program has the line open: the far end's opens and
    // closes tell (this thread's own open came before the watch).
    Fd notify;
    if (!d.options.flood.empty()) {
        notify = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!notify.valid() || ::inotify_add_watch(notify.get(), name.c_str(), IN_OPEN | IN_CLOSE) < 0)
            return false;
    }
    if (!d.options.linkPath.empty()) {
        ::unlink(d.options.linkPath.c_str());
        if (::symlink(name.c_str(), d.options.linkPath.c_str()) != 0) return false;
        d.linkPath = d.options.linkPath;
    }
    d.slavePath = name;
    d.master = std::move(master);
    d.slave = std::move(slave);
    d.wake = std::move(wake);
    d.notify = std::move(notify);
    d.listener = std::move(listener);
    d.stop = false;
    d.thread = std::thread([&d] { d.Run(); });
    return true;
}

void Controller::Stop() {
    Impl& d = *impl_;
    if (d.thread.joinable()) {
        d.stop = true;
        d.Wake();
        d.thread.join();
    }
    std::lock_guard lock(d.mutex);
    d.session.reset();
    d.client.Close();
    d.listener.Close();
    d.master.Close();
    d.slave.Close();
    d.wake.Close();
    d.notify.Close();
    if (!d.linkPath.empty()) {
        ::unlink(d.linkPath.c_str());
        d.linkPath.clear();
    }
}

std::string Controller::DevicePath() const {
    std::lock_guard lock(impl_->mutex);  // a pty plugged in again has another name
    return impl_->options.linkPath.empty() ? impl_->slavePath : impl_->options.linkPath;
}

void Controller::Impl::Run() {
    std::vector<uint8_t> buf(kChunk);
    while (!stop) {
        const Clock::time_point now = Clock::now();
        Waits waits;
        ReadNotify();
        {
            std::lock_guard lock(mutex);
            ShiftFaults(now);
            engine.Tick(now);
            ServeClient(buf);         // may change control lines and queue replies
            UpdateModemLines();
            UpdateFlood();
            waits.wakeAt = std::min({engine.NextTimer(), replugAt, relistenAt});
            if (!Flood(now, waits)) Transmit(now, waits);
            FlushClient();
        }
        if (Receive(now, buf, waits)) continue;  // replies may be due, more input may wait
        Poll(waits);
    }
}

// The adapter unplugged and plugged in again, the port server dropping its client or restarting:
// what was asked is done, and what comes back is brought back when it is due. Called with the
// mutex held, on the simulator's thread (which alone reads the pty outside the lock).
void Controller::Impl::ShiftFaults(Clock::time_point now) {
    if (unplugAsked >= 0) {
        // The pty goes away: the program's port fails as when a USB adapter is pulled out.
        Event("adapter unplugged (fault on purpose), back in " + std::to_string(unplugAsked) + " ms");
        slave.Close();
        master.Close();
        if (!linkPath.empty()) ::unlink(linkPath.c_str());
        ptyGone = false;
        ++unplugs;
        replugAt = now + std::chrono::milliseconds(unplugAsked);
        unplugAsked = -1;
    }
    if (now >= replugAt) {
        std::string name;
        replugAt = Clock::time_point::max();
        if (OpenPty(master, slave, name)) {
            slavePath = name;
            if (!linkPath.empty() && ::symlink(name.c_str(), linkPath.c_str()) != 0)
                Event("cannot make " + linkPath + " again: " + std::strerror(errno));
            Event("adapter plugged in again: " + (linkPath.empty() ? name : linkPath + " -> " + name));
        } else {
            replugAt = now + kHangupRetry;
        }
    }
    if (dropAsked >= 0) {
        if (client.valid()) {
            DropClient("connection dropped (fault on purpose)");
            ++connectionsDropped;
        }
        if (dropAsked > 0 && listener.valid()) {
            // A server restarting: nothing accepts connections for a while.
            listener.Close();
            listenerReady = false;
            relistenAt = now + std::chrono::milliseconds(dropAsked);
            Event("server down for " + std::to_string(dropAsked) + " ms (fault on purpose)");
        }
        dropAsked = -1;
    }
    if (now >= relistenAt && listenAt) {
        detail::ListenAddress address = *listenAt;
        listener = Listen(address);
        relistenAt = listener.valid() ? Clock::time_point::max() : now + kHangupRetry;
        if (listener.valid()) Event("server up again");
    }
}

// Sends what is due toward the program, as fast as the line rate lets it through: the echoes of
// its own bytes first, then the target's replies. With an adapter latency the bytes wait in the
// adapter before the program can read them. Called with the mutex held.
void Controller::Impl::Transmit(Clock::time_point now, Waits& waits) {
    auto& out = engine.Pending();
    if (hungUp) {
        out.clear();
        echoes.clear();
        adapter.clear();
        return;
    }
    uint8_t bytes[kChunk];
    if (!out.empty() && out.front().due > now) waits.wakeAt = std::min(waits.wakeAt, out.front().due);
    if (!echoes.empty() || (!out.empty() && out.front().due <= now)) {
        size_t writable = tx.Allowed(now);
        if (writable == 0) waits.wakeAt = std::min(waits.wakeAt, tx.Next());
        // The adapter holds so much at most; it takes more as it hands bytes on.
        if (latency.count() > 0) writable = std::min(writable, kPendingKept - std::min(kPendingKept, adapter.size()));
        size_t n = 0;
        for (size_t k = 0; n < writable && k < echoes.size(); ++k) bytes[n++] = echoes[k];
        const size_t echoed = n;
        for (size_t k = 0; n < writable && k < out.size() && out[k].due <= now; ++k) bytes[n++] = out[k].value;
        if (n > 0) {
            size_t w = 0;
            if (latency.count() > 0) {
                for (size_t k = 0; k < n; ++k) adapter.push_back({now + latency, bytes[k], k < echoed});
                w = n;
            } else {
                w = Deliver(bytes, n, n > echoed, waits);
            }
            if (w > 0) {
                const size_t fromEchoes = std::min(w, echoed);
                echoes.erase(echoes.begin(), echoes.begin() + long(fromEchoes));
                out.erase(out.begin(), out.begin() + long(w - fromEchoes));
                const bool more = !echoes.empty() || (!out.empty() && out.front().due <= now);
                tx.Passed(w, !more, now);
                if (more) waits.wakeAt = std::min(waits.wakeAt, tx.Unlimited() ? now : tx.Next());
            }
        }
    }
    DrainAdapter(now, waits);
}

// The adapter model hands on what its latency timer let go. Called with the mutex held.
void Controller::Impl::DrainAdapter(Clock::time_point now, Waits& waits) {
    uint8_t bytes[kChunk];
    if (!adapter.empty() && adapter.front().due > now) waits.wakeAt = std::min(waits.wakeAt, adapter.front().due);
    if (!adapter.empty() && adapter.front().due <= now) {
        size_t n = 0;
        bool fromTarget = false;
        for (; n < kChunk && n < adapter.size() && adapter[n].due <= now; ++n) {
            bytes[n] = adapter[n].value;
            fromTarget = fromTarget || !adapter[n].echo;
        }
        const size_t w = Deliver(bytes, n, fromTarget, waits);
        adapter.erase(adapter.begin(), adapter.begin() + long(w));
        // When nothing was taken, the program's side wakes the thread (writable, or resumed).
        if (!adapter.empty() && w > 0) waits.wakeAt = std::min(waits.wakeAt, adapter.front().due);
    }
}

// The far end's opens and closes since the last look (only with Options::flood).
void Controller::Impl::ReadNotify() {
    if (!notify.valid()) return;
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t r = ::read(notify.get(), events, sizeof events);
        if (r <= 0) return;
        for (size_t at = 0; at + sizeof(inotify_event) <= size_t(r);) {
            inotify_event e;
            std::memcpy(&e, events + at, sizeof e);
            at += sizeof e + e.len;
            if (e.mask & IN_OPEN) ++farEndOpens;
            if ((e.mask & IN_CLOSE) && farEndOpens > 0 && --farEndOpens == 0) {
                // What the program left unread would otherwise greet whoever opens the line next.
                std::lock_guard lock(mutex);
                if (slave.valid()) ::tcflush(slave.get(), TCIFLUSH);
            }
        }
    }
}

// A flooding target floods while the program has the line open, once it has sent enough.
// Called with the mutex held.
void Controller::Impl::UpdateFlood() {
    const bool on = floodArmed && !hungUp && (session || farEndOpens > 0);
    if (on == flooding) return;
    flooding = on;
    if (on) {
        floodAt = 0;
        engine.Pending().clear();
        echoes.clear();
        adapter.clear();
        Event("flooding the line with " + detail::HexText(options.flood) + "h (fault on purpose)");
    } else {
        adapter.clear();  // held for a program that is gone
        Event("flood stopped: the line is closed");
    }
}

// Sends the flood, as much as the line rate and the line take; false when not flooding. Nothing
// else goes out meanwhile. Called with the mutex held.
bool Controller::Impl::Flood(Clock::time_point now, Waits& waits) {
    if (!flooding) return false;
    engine.Pending().clear();
    echoes.clear();
    const size_t allowed = tx.Allowed(now);
    if (allowed == 0) waits.wakeAt = std::min(waits.wakeAt, tx.Next());
    size_t n = allowed;
    if (latency.count() > 0) n = std::min(n, kPendingKept - std::min(kPendingKept, adapter.size()));
    if (n > 0) {
        uint8_t bytes[kChunk];
        const std::vector<uint8_t>& flood = options.flood;
        for (size_t k = 0; k < n; ++k) bytes[k] = flood[(floodAt + k) % flood.size()];
        size_t w = 0;
        if (latency.count() > 0) {
            // Held like an echo: no reply, so no turnaround is measured from it.
            for (size_t k = 0; k < n; ++k) adapter.push_back({now + latency, bytes[k], /*echo=*/true});
            w = n;
        } else {
            w = Deliver(bytes, n, /*fromTarget=*/false, waits);  // no reply: no turnaround
        }
        floodAt = (floodAt + w) % flood.size();
        tx.Passed(w, w < n, now);
        // More at once while the line takes it all; else the line (writable) or the pacer wakes us.
        if (w > 0) waits.wakeAt = std::min(waits.wakeAt, tx.Unlimited() ? now : tx.Next());
    }
    DrainAdapter(now, waits);
    return true;
}

// Hands bytes to the program's side of the line: to the network client while one is connected,
// else to the pty. Returns how many it took; 0 when it must wait. Called with the mutex held.
size_t Controller::Impl::Deliver(const uint8_t* bytes, size_t n, bool fromTarget, Waits& waits) {
    size_t taken = 0;
    if (session) {
        if (session->Suspended() || session->Output().size() >= kChunk) return 0;  // until it drains
        session->ToClient(bytes, n);
        taken = n;
    } else if (master.valid()) {
        const ssize_t w = ::write(master.get(), bytes, n);
        if (w > 0) taken = size_t(w);
        else if (w < 0 && errno == EAGAIN) waits.ptyWrite = true;
        else if (w < 0 && errno == EIO) ptyGone = true;
    }
    if (taken > 0 && fromTarget) replyReachedAt = Clock::now();
    return taken;
}

// Moves the program's bytes to the target, no faster than the line rate: the network client's
// first, then the pty's. True when some came (more may follow at once).
bool Controller::Impl::Receive(Clock::time_point now, std::vector<uint8_t>& buf, Waits& waits) {
    const size_t readable = rx.Allowed(now);
    if (readable == 0) {
        waits.wakeAt = std::min(waits.wakeAt, rx.Next());
        return false;
    }
    {
        std::lock_guard lock(mutex);
        if (!fromClient.empty()) {
            size_t n = 0;      // bytes in buf, not yet taken
            size_t used = 0;   // bytes of the line rate's allowance
            while (!fromClient.empty() && used < readable) {
                const ClientItem item = fromClient.front();
                fromClient.pop_front();
                if (item.line == ControlLine::None) {
                    buf[n++] = item.byte;
                    ++used;
                } else {
                    Take(buf.data(), n, now);  // the bytes before the change reach the board first
                    n = 0;
                    engine.SetControlLine(item.line, item.on, now);
                }
            }
            Take(buf.data(), n, now);
            fromClientBytes -= used;
            rx.Passed(used, used < readable, now);
            receivedChanged.notify_all();
            return true;
        }
    }
    if (hungUp) return false;
    const ssize_t r = ::read(master.get(), buf.data(), readable);
    if (r > 0) {
        ptyGone = false;
        const Clock::time_point at = Clock::now();
        rx.Passed(size_t(r), size_t(r) < readable, at);
        {
            std::lock_guard lock(mutex);
            Take(buf.data(), size_t(r), at);
        }
        receivedChanged.notify_all();
        return true;
    }
    if (r < 0 && errno == EAGAIN) {
        ptyGone = false;
        rx.Passed(0, true, now);
        waits.ptyRead = true;
    } else if (r < 0 && errno == EIO) {
        ptyGone = true;
    }
    return false;
}

// Bytes from the program cross the line at `at`: recorded, echoed by an echoing adapter, and fed
// to the target. Called with the mutex held.
void Controller::Impl::Take(const uint8_t* bytes, size_t n, Clock::time_point at) {
    if (n == 0) return;
    if (replyReachedAt) {
        detail::Keep(turnaroundsUs, int64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                           at - *replyReachedAt).count()));
        replyReachedAt.reset();
    }
    size_t i = 0;
    for (; i < n && !hungUp; ++i) {
        ++receivedTotal;
        ++receivedSinceClear;
        if (!floodArmed) {  // a flooding target takes nothing more
            if (options.echo && echoes.size() < kPendingKept) echoes.push_back(bytes[i]);
            engine.Feed(bytes[i], at);
            floodArmed = !options.flood.empty() && receivedTotal >= options.floodAfterBytes;
        }
        hungUp = options.hangUpAfterBytes >= 0 && receivedTotal >= options.hangUpAfterBytes;
    }
    received.Append(bytes, i);
    if (hungUp) {
        // The line drops: close our ends, the program sees a hang-up (and a network client is
        // disconnected and no other is taken).
        Event("hang-up (fault on purpose)");
        listener.Close();  // first, so that a client that sees its end close cannot come back
        session.reset();
        client.Close();
        fromClient.clear();
        fromClientBytes = 0;
        slave.Close();
        master.Close();
    }
}

// The network side: reads the client's bytes (and notices it leaving) and takes a new client.
// Called with the mutex held.
void Controller::Impl::ServeClient(std::vector<uint8_t>& buf) {
    if (client.valid() && clientReadable && ClientGateOpen()) ReadClient(buf);
    if (listener.valid() && listenerReady) {
        Fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) {
            listenerReady = false;
        } else if (client.valid() && (!ClientGateOpen() || ReadClient(buf))) {
            Event("client refused: the line is in use");  // closed at once
        } else {
            const int yes = 1;
            ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            client = std::move(fd);
            session = std::make_unique<detail::NetSession>(listenAt->telnet, *this, options.offerComPort);
            clientReadable = true;
            ++clients;
            Event("client connected (" + std::string(listenAt->telnet ? "rfc2217" : "socket") + ")");
        }
    }
}

// Writes what waits for the client, as far as the socket takes it. Called with the mutex held.
void Controller::Impl::FlushClient() {
    if (client.valid() && !session->Output().empty()) {
        std::string& out = session->Output();
        const ssize_t w = ::send(client.get(), out.data(), out.size(), MSG_NOSIGNAL);
        if (w > 0) out.erase(0, size_t(w));
        else if (w < 0 && errno != EAGAIN) DropClient(std::string("client lost: ") + std::strerror(errno));
    }
}

// Reads what the client sent; false when it has gone. Called with the mutex held.
bool Controller::Impl::ReadClient(std::vector<uint8_t>& buf) {
    const ssize_t r = ::recv(client.get(), buf.data(), buf.size(), 0);
    if (r > 0) {
        session->FromClient(buf.data(), size_t(r));
        return true;
    }
    if (r < 0 && errno == EAGAIN) {
        clientReadable = false;
        return true;
    }
    DropClient(r == 0 ? "client left" : std::string("client lost: ") + std::strerror(errno));
    return false;
}

// The client is gone; what it sent before still reaches the target. The line keeps its settings
// and control line levels, as a server's serial port does.
void Controller::Impl::DropClient(const std::string& why) {
    session.reset();
    client.Close();
    clientReadable = false;
    Event(why);
}

// Sleeps until a descriptor is ready, Stop() or a reset wakes the thread, or timed work is due.
void Controller::Impl::Poll(const Waits& waits) {
    Clock::time_point wakeAt = waits.wakeAt;
    // Nobody holds the pty's far end: it reports a hang-up at once, so it is left out and tried
    // again a little later.
    if (ptyGone) wakeAt = std::min(wakeAt, Clock::now() + kHangupRetry);
    short clientEvents = 0;
    {
        std::lock_guard lock(mutex);
        if (client.valid() && ClientGateOpen()) clientEvents |= POLLIN;
        if (client.valid() && !session->Output().empty()) clientEvents |= POLLOUT;
    }
    enum { kWake, kPty, kListener, kClient, kNotify, kCount };
    pollfd fds[kCount] = {
        {wake.get(), POLLIN, 0},
        {hungUp || ptyGone ? -1 : master.get(),
         short((waits.ptyRead ? POLLIN : 0) | (waits.ptyWrite ? POLLOUT : 0)), 0},
        {listener.valid() ? listener.get() : -1, POLLIN, 0},
        {clientEvents ? client.get() : -1, clientEvents, 0},
        {notify.valid() ? notify.get() : -1, POLLIN, 0},  // read at the top of the loop
    };
    timespec ts{};
    timespec* timeout = nullptr;
    if (wakeAt != Clock::time_point::max()) {
        const Ns left = std::max(Ns(0), wakeAt - Clock::now());
        ts.tv_sec = time_t(left.count() / 1'000'000'000);
        ts.tv_nsec = long(left.count() % 1'000'000'000);
        timeout = &ts;
    }
    if (::ppoll(fds, kCount, timeout, nullptr) < 0) return;  // EINTR: the loop comes round again
    if (fds[kWake].revents & POLLIN) {
        uint64_t v;
        [[maybe_unused]] ssize_t r = ::read(wake.get(), &v, sizeof v);
    }
    if ((fds[kPty].revents & POLLHUP) && !(fds[kPty].revents & POLLIN)) ptyGone = true;
    if (fds[kListener].revents & POLLIN) listenerReady = true;
    if (fds[kClient].revents & (POLLIN | POLLHUP | POLLERR)) clientReadable = true;
}

std::vector<uint8_t> Controller::Received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received.InOrder();
}

size_t Controller::ReceivedTotal() const {
    std::lock_guard lock(impl_->mutex);
    return size_t(impl_->receivedTotal);
}

void Controller::ClearReceived() {
    std::lock_guard lock(impl_->mutex);
    impl_->received.Clear();
    impl_->receivedSinceClear = 0;
}

bool Controller::WaitReceived(size_t n, int timeoutMs) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->receivedChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                           [&] { return impl_->receivedSinceClear >= n; });
}

std::vector<uint8_t> Controller::Flash(Memory m) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->engine.FlashOf(m);
}

std::vector<uint8_t> Controller::UploaderFlash() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->engine.UploaderFlash();
}

namespace {
std::vector<uint8_t> Slice(const std::vector<uint8_t>& flash, uint32_t base, uint32_t address,
                           uint32_t length) {
    const uint64_t end = std::min<uint64_t>(uint64_t(address) + length, uint64_t(base) + flash.size());
    if (address < base || address >= end) return {};
    return {flash.begin() + (address - base), flash.begin() + long(end - base)};
}
}  // namespace

std::vector<uint8_t> Controller::Read(Memory m, uint32_t address, uint32_t length) const {
    std::lock_guard lock(impl_->mutex);
    return Slice(impl_->engine.FlashOf(m), LayoutOf(m).base, address, length);
}

std::vector<uint8_t> Controller::ReadUploader(uint32_t address, uint32_t length) const {
    std::lock_guard lock(impl_->mutex);
    return Slice(impl_->engine.UploaderFlash(), UploaderFlashLayout().base, address, length);
}

Stats Controller::GetStats() const {
    std::lock_guard lock(impl_->mutex);
    Stats s = impl_->engine.GetStats();
    s.turnaroundsUs = impl_->turnaroundsUs;
    s.clients = impl_->clients;
    s.line = impl_->asked;
    s.purges = impl_->purges;
    s.unplugs = impl_->unplugs;
    s.connectionsDropped = impl_->connectionsDropped;
    return s;
}

void Controller::Unplug(int ms) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->unplugAsked = std::max(ms, 0);
    }
    if (impl_->wake.valid()) impl_->Wake();
}

void Controller::DropConnection(int downMs) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->dropAsked = std::max(downMs, 0);
    }
    if (impl_->wake.valid()) impl_->Wake();
}

void Controller::Reset() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->engine.Reset();
    }
    if (impl_->wake.valid()) impl_->Wake();
}

uint32_t Controller::Baud() const { return impl_->options.baud; }

void Controller::Impl::SetLine(ControlLine line, bool on) {
    {
        std::lock_guard lock(mutex);
        engine.SetControlLine(line, on, Clock::now());
        (line == ControlLine::Dtr ? dtrAsked : rtsAsked) = on;
    }
    if (wake.valid()) Wake();  // a reset may have queued the application's banner
}

void Controller::SetDtr(bool on) { impl_->SetLine(ControlLine::Dtr, on); }
void Controller::SetRts(bool on) { impl_->SetLine(ControlLine::Rts, on); }

std::string Controller::ListenAddress() const {
    return impl_->listenAt ? detail::ToText(*impl_->listenAt) : std::string();
}

uint16_t Controller::ListenPort() const { return impl_->listenAt ? impl_->listenAt->port : 0; }

namespace {
struct Speed {
    speed_t code;
    uint32_t baud;
};
constexpr Speed kSpeeds[] = {
    {B50, 50},         {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},       {B200, 200},         {B300, 300},         {B600, 600},
    {B1200, 1200},     {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
    {B9600, 9600},     {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200}, {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000}, {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};
}  // namespace

LineSettings Controller::PtySettings() const {
    LineSettings s;
    termios t{};
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->slave.valid() || ::tcgetattr(impl_->slave.get(), &t) != 0) return s;
    }
    const speed_t code = ::cfgetospeed(&t);
    s.baud = 0;
    for (const Speed& sp : kSpeeds)
        if (sp.code == code) s.baud = sp.baud;
    switch (t.c_cflag & CSIZE) {
    case CS5: s.dataBits = 5; break;
    case CS6: s.dataBits = 6; break;
    case CS7: s.dataBits = 7; break;
    default: s.dataBits = 8; break;
    }
    const bool odd = t.c_cflag & PARODD;
    if (!(t.c_cflag & PARENB)) s.parity = 'N';
    else if (t.c_cflag & CMSPAR) s.parity = odd ? 'M' : 'S';
    else s.parity = odd ? 'O' : 'E';
    s.stopBits = (t.c_cflag & CSTOPB) ? "2" : "1";
    s.flow = (t.c_cflag & CRTSCTS) ? "hardware" : (t.c_iflag & IXON) ? "xon/xoff" : "none";
    return s;
}

}  // namespace targetsim
