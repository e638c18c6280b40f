#include "com_port_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>  // libtelnet.h uses size_t without including it
#include <cstdlib>
#include <libtelnet.h>

namespace targetsim::detail {

namespace {

constexpr char kRfc2217Scheme[] = "rfc2217://";
constexpr char kSocketScheme[] = "socket://";
constexpr char kLocalhost[] = "localhost";
constexpr char kLoopback[] = "127.0.0.1";

// Telnet COM port control (RFC 2217). The client's commands; the server answers each with the
// command's code plus kServerAnswer and the value now in force.
constexpr unsigned char kComPortOption = 44;
constexpr uint8_t kServerAnswer = 100;
enum ComPortCommand : uint8_t {
    kSignature = 0,
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kNotifyLineState = 6,      // from a client: asks for the line state now
    kNotifyModemState = 7,     // from a client: asks for the modem state now
    kFlowControlSuspend = 8,
    kFlowControlResume = 9,
    kSetLineStateMask = 10,
    kSetModemStateMask = 11,
    kPurgeData = 12,
};
// A value of 0 asks for the setting without changing it.
constexpr uint8_t kAskOnly = 0;
// SET-CONTROL values.
enum Control : uint8_t {
    kAskOutboundFlow = 0,
    kOutboundFlowNone = 1,
    kOutboundFlowXonXoff = 2,
    kOutboundFlowHardware = 3,
    kAskBreak = 4,
    kBreakOn = 5,
    kBreakOff = 6,
    kAskDtr = 7,
    kDtrOn = 8,
    kDtrOff = 9,
    kAskRts = 10,
    kRtsOn = 11,
    kRtsOff = 12,
    kAskInboundFlow = 13,
    kInboundFlowNone = 14,
    kInboundFlowLast = 19,     // 15..19: XON/XOFF, hardware, DCD, DTR, DSR inbound flow control
};
// PURGE-DATA values: the server's buffer of bytes from the line (for the client), of bytes for the
// line, or both.
constexpr uint8_t kPurgeFromLine = 1;
constexpr uint8_t kPurgeToLine = 2;
constexpr uint8_t kPurgeBoth = 3;
// The line state has nothing to report.
constexpr uint8_t kLineState = 0x00;
// Modem state: the lines in bits 4..7 (CTS, DSR, RI, DCD), a change of each in bits 0..3.
constexpr uint8_t kModemLineBits = 0xF0;
constexpr int kModemChangeShift = 4;
constexpr char kServerSignature[] = "target-sim";

constexpr int kMinDataBits = 5;
constexpr int kMaxDataBits = 8;
constexpr char kParities[] = "NOEMS";               // codes 1..5
const char* const kStopBits[] = {"1", "2", "1.5"};  // codes 1..3
const char* const kFlows[] = {"none", "xon/xoff", "hardware"};  // codes 1..3

const telnet_telopt_t kTelnetOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {kComPortOption, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

void HandleEvent(telnet_t*, telnet_event_t* event, void* session) {
    static_cast<NetSession*>(session)->OnTelnetEvent(event);
}

// Bytes of a client's text shown in the log, at most.
constexpr size_t kNoteBytes = 64;

// A client's text for the log: as it is when it is all printable ASCII, else as hex digits, so
// that no control character or escape sequence reaches a terminal; cut at kNoteBytes.
std::string Printable(const uint8_t* bytes, size_t n) {
    const size_t shown = std::min(n, kNoteBytes);
    const bool plain = std::all_of(bytes, bytes + shown, [](uint8_t b) { return b >= 0x20 && b < 0x7F; });
    std::string text;
    if (plain) {
        text.assign(reinterpret_cast<const char*>(bytes), shown);
    } else {
        static const char kDigits[] = "0123456789ABCDEF";
        for (size_t i = 0; i < shown; ++i) text += {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 0x0F]};
        text += 'h';
    }
    if (shown < n) text += " (" + std::to_string(n) + " bytes)";
    return text;
}

template <size_t N>
int IndexOf(const char* const (&table)[N], const std::string& value) {
    for (size_t i = 0; i < N; ++i)
        if (value == table[i]) return int(i);
    return 0;
}

}  // namespace

std::string ParseListenAddress(const std::string& text, ListenAddress& out) {
    std::string rest;
    if (text.rfind(kRfc2217Scheme, 0) == 0) {
        out.telnet = true;
        rest = text.substr(sizeof kRfc2217Scheme - 1);
    } else if (text.rfind(kSocketScheme, 0) == 0) {
        out.telnet = false;
        rest = text.substr(sizeof kSocketScheme - 1);
    } else {
        return "the address is rfc2217://HOST:PORT or socket://HOST:PORT";
    }
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon + 1 == rest.size()) return "the address has no port";
    const std::string port = rest.substr(colon + 1);
    char* end = nullptr;
    errno = 0;
    const long p = std::strtol(port.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || p < 0 || p > 65535) return "the port is a number from 0 to 65535";
    out.port = uint16_t(p);
    std::string host = rest.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || host == kLocalhost) host = kLoopback;
    in_addr a4{};
    in6_addr a6{};
    out.ipv6 = false;
    if (::inet_pton(AF_INET, host.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127) {
        out.host = host;
        return "";
    }
    if (::inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6)) {
        out.host = "::1";
        out.ipv6 = true;
        return "";
    }
    return "only a loopback address is served (127.0.0.0/8, [::1], localhost): anyone who reaches "
           "the port could reflash the boards";
}

std::string ToText(const ListenAddress& address) {
    const std::string host = address.ipv6 ? "[" + address.host + "]" : address.host;
    return std::string(address.telnet ? kRfc2217Scheme : kSocketScheme) + host + ":" +
           std::to_string(address.port);
}

struct NetSession::Telnet {
    telnet_t* t = nullptr;
    ~Telnet() {
        if (t) telnet_free(t);
    }
};

NetSession::NetSession(bool telnet, LineRequests& line) : line_(line) {
    if (!telnet) return;
    telnet_ = std::make_unique<Telnet>();
    telnet_->t = telnet_init(kTelnetOptions, HandleEvent, 0, this);
    // Both directions binary (no NVT translation), and COM port control asked of the client.
    telnet_negotiate(telnet_->t, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_->t, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_->t, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_->t, TELNET_DO, kComPortOption);
}

NetSession::~NetSession() = default;

void NetSession::FromClient(const uint8_t* bytes, size_t n) {
    if (telnet_) telnet_recv(telnet_->t, reinterpret_cast<const char*>(bytes), n);
    else line_.Data(bytes, n);
}

void NetSession::ToClient(const uint8_t* bytes, size_t n) {
    if (telnet_) telnet_send(telnet_->t, reinterpret_cast<const char*>(bytes), n);  // doubles IAC
    else out_.append(reinterpret_cast<const char*>(bytes), n);
}

void NetSession::OnTelnetEvent(const void* e) {
    const auto* event = static_cast<const telnet_event_t*>(e);
    switch (event->type) {
    case TELNET_EV_DATA:
        line_.Data(reinterpret_cast<const uint8_t*>(event->data.buffer), event->data.size);
        break;
    case TELNET_EV_SEND:
        out_.append(event->data.buffer, event->data.size);
        break;
    case TELNET_EV_SUBNEGOTIATION:
        if (event->sub.telopt == kComPortOption)
            ComPortRequest(reinterpret_cast<const uint8_t*>(event->sub.buffer), event->sub.size);
        break;
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
        line_.Note(std::string("telnet: ") + event->error.msg);
        break;
    default:
        break;
    }
}

void NetSession::Answer(uint8_t command, const uint8_t* value, size_t n) {
    telnet_begin_sb(telnet_->t, kComPortOption);
    const char code = char(command + kServerAnswer);
    telnet_send(telnet_->t, &code, 1);
    telnet_send(telnet_->t, reinterpret_cast<const char*>(value), n);
    telnet_finish_sb(telnet_->t);
}

// One COM-PORT-OPTION subnegotiation from the client: applies it and answers with the setting now
// in force, so a value the line does not take is answered with the one it keeps.
void NetSession::ComPortRequest(const uint8_t* request, size_t n) {
    if (n == 0) return;
    const uint8_t command = request[0];
    const uint8_t* value = request + 1;
    const size_t size = n - 1;
    const uint8_t asked = size > 0 ? value[0] : kAskOnly;
    LineSettings& s = line_.Settings();
    auto answerByte = [&](uint8_t v) { Answer(command, &v, 1); };

    switch (command) {
    case kSignature:
        if (size == 0) Answer(command, reinterpret_cast<const uint8_t*>(kServerSignature),
                              sizeof kServerSignature - 1);
        else line_.Note("signature " + Printable(value, size));
        break;
    case kSetBaudRate: {
        if (size != 4) return;
        const uint32_t baud = uint32_t(value[0]) << 24 | uint32_t(value[1]) << 16 |
                              uint32_t(value[2]) << 8 | value[3];
        if (baud != 0) {
            s.baud = baud;
            line_.Note("baud rate " + std::to_string(baud));
        }
        const uint8_t now[4] = {uint8_t(s.baud >> 24), uint8_t(s.baud >> 16), uint8_t(s.baud >> 8),
                                uint8_t(s.baud)};
        Answer(command, now, sizeof now);
        break;
    }
    case kSetDataSize:
        if (asked >= kMinDataBits && asked <= kMaxDataBits) {
            s.dataBits = asked;
            line_.Note("data bits " + std::to_string(asked));
        }
        answerByte(uint8_t(s.dataBits));
        break;
    case kSetParity:
        if (asked >= 1 && asked <= sizeof kParities - 1) {
            s.parity = kParities[asked - 1];
            line_.Note(std::string("parity ") + s.parity);
        }
        answerByte(uint8_t(std::string(kParities).find(s.parity) + 1));
        break;
    case kSetStopSize:
        if (asked >= 1 && asked <= std::size(kStopBits)) {
            s.stopBits = kStopBits[asked - 1];
            line_.Note("stop bits " + s.stopBits);
        }
        answerByte(uint8_t(IndexOf(kStopBits, s.stopBits) + 1));
        break;
    case kSetControl:
        switch (asked) {
        case kOutboundFlowNone:
        case kOutboundFlowXonXoff:
        case kOutboundFlowHardware:
            s.flow = kFlows[asked - kOutboundFlowNone];
            line_.Note("flow control " + s.flow);
            [[fallthrough]];
        case kAskOutboundFlow:
            answerByte(uint8_t(kOutboundFlowNone + IndexOf(kFlows, s.flow)));
            break;
        case kBreakOn:
        case kBreakOff:
            s.breakOn = asked == kBreakOn;
            [[fallthrough]];
        case kAskBreak:
            answerByte(s.breakOn ? kBreakOn : kBreakOff);
            break;
        case kDtrOn:
        case kDtrOff:
            line_.Control(ControlLine::Dtr, asked == kDtrOn);
            [[fallthrough]];
        case kAskDtr:
            answerByte(line_.ControlLevel(ControlLine::Dtr) ? kDtrOn : kDtrOff);
            break;
        case kRtsOn:
        case kRtsOff:
            line_.Control(ControlLine::Rts, asked == kRtsOn);
            [[fallthrough]];
        case kAskRts:
            answerByte(line_.ControlLevel(ControlLine::Rts) ? kRtsOn : kRtsOff);
            break;
        case kAskInboundFlow:
            answerByte(kInboundFlowNone);  // the line never holds the client back
            break;
        default:
            if (asked > kAskInboundFlow && asked <= kInboundFlowLast) answerByte(asked);
            break;
        }
        break;
    case kNotifyLineState:
        answerByte(kLineState);
        break;
    case kNotifyModemState:
        answerByte(line_.ModemLines());
        break;
    case kFlowControlSuspend:
    case kFlowControlResume:
        suspended_ = command == kFlowControlSuspend;
        break;
    case kSetLineStateMask:
        answerByte(asked);  // the line state never changes, so nothing is ever reported
        break;
    case kSetModemStateMask:
        answerByte(asked);
        modemMask_ = asked;
        // The state at once, so that the client knows where the lines stand.
        if (modemMask_ & kModemLineBits) {
            const uint8_t lines = line_.ModemLines() & modemMask_ & kModemLineBits;
            Answer(kNotifyModemState, &lines, 1);
        }
        break;
    case kPurgeData:
        if (asked < kPurgeFromLine || asked > kPurgeBoth) return;
        line_.Purge(asked & kPurgeFromLine, asked & kPurgeToLine);
        answerByte(asked);
        break;
    default:
        break;
    }
}

void NetSession::ModemLinesChanged(uint8_t before) {
    const uint8_t now = line_.ModemLines();
    const uint8_t changed = uint8_t(((before ^ now) & kModemLineBits) >> kModemChangeShift);
    if (!telnet_ || !(changed & modemMask_)) return;
    const uint8_t state = uint8_t((now & kModemLineBits) | changed) & modemMask_;
    Answer(kNotifyModemState, &state, 1);
}

}  // namespace targetsim::detail

namespace targetsim {

bool ValidListenAddress(const std::string& text) { return ListenAddressProblem(text).empty(); }

std::string ListenAddressProblem(const std::string& text) {
    detail::ListenAddress unused;
    return detail::ParseListenAddress(text, unused);
}

}  // namespace targetsim
