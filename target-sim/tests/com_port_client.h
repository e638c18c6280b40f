#pragma once
// The program's side of the simulator's network line in its tests: a small RFC 2217 client with
// its own Telnet framing (or a raw TCP stream for socket://), with blocking reads that end at a
// deadline.

#include "host.h"

#include <arpa/inet.h>
#include <array>
#include <deque>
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
// Telnet.
inline constexpr uint8_t kIac = 0xFF, kDont = 0xFE, kDo = 0xFD, kWont = 0xFC, kWill = 0xFB, kSb = 0xFA,
                         kSe = 0xF0;
inline constexpr uint8_t kBinaryOption = 0, kSgaOption = 3;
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
        telnet_ = true;
        we_[kComPortOption] = true;
        Write({kIac, kWill, kComPortOption});
    }
    ~ComPortClient() { Close(); }
    ComPortClient(const ComPortClient&) = delete;
    ComPortClient& operator=(const ComPortClient&) = delete;

    bool ok() const { return fd_ >= 0 && sendOk_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Data for the target (IAC doubled on a Telnet session).
    bool Send(const Bytes& bytes) {
        Write(Escaped(bytes));
        return ok();
    }
    bool Send(uint8_t b) { return Send(Bytes{b}); }

    // A COM-PORT-OPTION request, and the server's answer to it (its value), if one comes.
    std::optional<Bytes> Ask(uint8_t command, const Bytes& value) {
        Tell(command, value);
        return Answer(command);
    }
    // Sends a request without waiting for an answer (flow control suspend and resume have none).
    void Tell(uint8_t command, const Bytes& value = {}) {
        Bytes request{command};
        request.insert(request.end(), value.begin(), value.end());
        Bytes sb{kIac, kSb, kComPortOption};
        const Bytes escaped = Escaped(request);
        sb.insert(sb.end(), escaped.begin(), escaped.end());
        sb.insert(sb.end(), {kIac, kSe});
        Write(sb);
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
        if (telnet_) Parse(reinterpret_cast<const uint8_t*>(buf), size_t(r));
        else data_.insert(data_.end(), buf, buf + r);
        return true;
    }
    Bytes Escaped(const Bytes& bytes) const {
        Bytes out;
        for (uint8_t b : bytes) {
            out.push_back(b);
            if (telnet_ && b == kIac) out.push_back(kIac);
        }
        return out;
    }
    void Write(const Bytes& bytes) {
        sendOk_ = sendOk_ && fd_ >= 0 &&
                  ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Binary both ways, suppress go-ahead and COM port control: each agreed to once; anything
    // else refused.
    void Negotiate(uint8_t verb, uint8_t option) {
        const bool wanted = option == kBinaryOption || option == kSgaOption || option == kComPortOption;
        if (verb == kDo || verb == kWill) {
            auto& agreed = verb == kDo ? we_ : they_;
            if (wanted && agreed[option]) return;
            agreed[option] = wanted;
            const uint8_t answer = verb == kDo ? (wanted ? kWill : kWont) : (wanted ? kDo : kDont);
            Write({kIac, answer, option});
        }
    }
    void Parse(const uint8_t* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const uint8_t b = bytes[i];
            switch (state_) {
            case 0:  // data
                if (b == kIac) state_ = 1;
                else data_.push_back(b);
                break;
            case 1:  // after IAC
                if (b == kIac) data_.push_back(b), state_ = 0;
                else if (b == kSb) sub_.clear(), state_ = 3;
                else if (b >= kWill && b <= kDont) verb_ = b, state_ = 2;
                else state_ = 0;
                break;
            case 2:  // the option of WILL, WONT, DO or DONT
                Negotiate(verb_, b);
                state_ = 0;
                break;
            case 3:  // sub-negotiation
                if (b == kIac) state_ = 4;
                else sub_.push_back(b);
                break;
            case 4:  // IAC in a sub-negotiation
                if (b == kIac) {
                    sub_.push_back(b);
                    state_ = 3;
                    break;
                }
                if (!sub_.empty() && sub_[0] == kComPortOption) answers_.emplace_back(sub_.begin() + 1, sub_.end());
                state_ = 0;
                break;
            }
        }
    }

    int fd_ = -1;
    bool telnet_ = false;
    int state_ = 0;
    uint8_t verb_ = 0;
    Bytes sub_;
    std::array<bool, 256> we_{}, they_{};
    bool sendOk_ = true;
    bool closed_ = false;
    std::deque<uint8_t> data_;
    std::deque<Bytes> answers_;
};

}  // namespace targetsim::test
