#pragma once
// The program's side of the simulator's network line in its tests: a small RFC 2217 client on
// libtelnet (or a raw TCP stream for socket://), with blocking reads that end at a deadline.

#include "host.h"

#include <arpa/inet.h>
#include <cstddef>  // libtelnet.h uses size_t without including it
#include <deque>
#include <libtelnet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>

namespace targetsim::test {

// COM-PORT-OPTION (RFC 2217): the client's command codes; the server answers with code + 100.
inline constexpr unsigned char kComPortOption = 44;
inline constexpr uint8_t kAnswerOffset = 100;
enum ComPort : uint8_t {
    kSignature = 0,
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kNotifyModemState = 7,
    kFlowControlSuspend = 8,
    kFlowControlResume = 9,
    kSetModemStateMask = 11,
    kPurgeData = 12,
};
// SET-CONTROL values.
enum Control : uint8_t {
    kFlowNone = 1,
    kFlowHardware = 3,
    kBreakOn = 5,
    kAskDtr = 7,
    kDtrOn = 8,
    kDtrOff = 9,
    kRtsOn = 11,
    kRtsOff = 12,
};
// PURGE-DATA values.
inline constexpr uint8_t kPurgeFromLine = 1;
inline constexpr uint8_t kPurgeToLine = 2;
inline constexpr uint8_t kPurgeBoth = 3;

class ComPortClient {
public:
    // telnet: an RFC 2217 session (offers binary mode and COM port control); else raw bytes.
    ComPortClient(uint16_t port, bool telnet = true) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            Close();
            return;
        }
        const int yes = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        if (!telnet) return;
        static const telnet_telopt_t kOptions[] = {
            {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
            {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
            {kComPortOption, TELNET_WILL, TELNET_DO},
            {-1, 0, 0},
        };
        telnet_ = telnet_init(kOptions, &ComPortClient::OnEvent, 0, this);
        telnet_negotiate(telnet_, TELNET_WILL, kComPortOption);
    }
    ~ComPortClient() {
        Close();
        if (telnet_) telnet_free(telnet_);
    }
    ComPortClient(const ComPortClient&) = delete;
    ComPortClient& operator=(const ComPortClient&) = delete;

    bool ok() const { return fd_ >= 0 && sendOk_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Data for the target (IAC doubled on a Telnet session).
    bool Send(const Bytes& bytes) {
        if (telnet_) telnet_send(telnet_, reinterpret_cast<const char*>(bytes.data()), bytes.size());
        else Write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return ok();
    }
    bool Send(uint8_t b) { return Send(Bytes{b}); }

    // A COM-PORT-OPTION request, and the server's answer to it (its value), if one comes.
    std::optional<Bytes> Ask(uint8_t command, const Bytes& value) {
        telnet_begin_sb(telnet_, kComPortOption);
        const char code = char(command);
        telnet_send(telnet_, &code, 1);
        telnet_send(telnet_, reinterpret_cast<const char*>(value.data()), value.size());
        telnet_finish_sb(telnet_);
        return Answer(command);
    }
    // Sends a request that has no answer (flow control suspend and resume).
    void Tell(uint8_t command) {
        const char code = char(command);
        telnet_subnegotiation(telnet_, kComPortOption, &code, 1);
    }
    std::optional<Bytes> Answer(uint8_t command, int timeoutMs = kReplyTimeoutMs) {
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            for (auto it = answers_.begin(); it != answers_.end(); ++it) {
                if (!it->empty() && it->front() == command + kAnswerOffset) {
                    Bytes value(it->begin() + 1, it->end());
                    answers_.erase(it);
                    return value;
                }
            }
            if (!Pump(deadline)) return std::nullopt;
        }
    }

    // Reads data until n bytes came or timeoutMs passed; returns what came.
    Bytes Read(size_t n, int timeoutMs = kReplyTimeoutMs) {
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        while (data_.size() < n && Pump(deadline)) {
        }
        const size_t k = std::min(n, data_.size());
        Bytes got(data_.begin(), data_.begin() + long(k));
        data_.erase(data_.begin(), data_.begin() + long(k));
        return got;
    }
    Bytes ReadFor(int ms) { return Read(SIZE_MAX, ms); }
    bool Closed() const { return closed_; }  // the server ended the connection

private:
    // Takes in what arrives before the deadline; false at the deadline or when the server closed.
    bool Pump(SteadyClock::time_point deadline) {
        if (fd_ < 0 || closed_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) return false;
        char buf[4096];
        const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
        if (r <= 0) {
            closed_ = true;
            return false;
        }
        if (telnet_) telnet_recv(telnet_, buf, size_t(r));
        else data_.insert(data_.end(), buf, buf + r);
        return true;
    }
    void Write(const char* bytes, size_t n) {
        sendOk_ = sendOk_ && fd_ >= 0 && ::send(fd_, bytes, n, MSG_NOSIGNAL) == ssize_t(n);
    }
    static void OnEvent(telnet_t*, telnet_event_t* event, void* self) {
        auto* c = static_cast<ComPortClient*>(self);
        if (event->type == TELNET_EV_DATA)
            c->data_.insert(c->data_.end(), event->data.buffer, event->data.buffer + event->data.size);
        else if (event->type == TELNET_EV_SEND)
            c->Write(event->data.buffer, event->data.size);
        else if (event->type == TELNET_EV_SUBNEGOTIATION && event->sub.telopt == kComPortOption)
            c->answers_.emplace_back(event->sub.buffer, event->sub.buffer + event->sub.size);
    }

    int fd_ = -1;
    telnet_t* telnet_ = nullptr;
    bool sendOk_ = true;
    bool closed_ = false;
    std::deque<uint8_t> data_;
    std::deque<Bytes> answers_;
};

}  // namespace targetsim::test
