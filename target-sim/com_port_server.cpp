#include "com_port_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>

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

// Telnet (RFC 854): commands after IAC, and the options this server takes.
constexpr uint8_t kIac = 0xFF;
constexpr uint8_t kDont = 0xFE;
constexpr uint8_t kDo = 0xFD;
constexpr uint8_t kWont = 0xFC;
constexpr uint8_t kWill = 0xFB;
constexpr uint8_t kSb = 0xFA;
constexpr uint8_t kSe = 0xF0;
constexpr uint8_t kBinary = 0;
constexpr uint8_t kSuppressGoAhead = 3;
// A sub-negotiation longer than this (a COM port request is at most a few bytes; a signature of
// a client may be longer) is dropped whole: it never spills into the data.
constexpr size_t kSubnegotiationKept = 256;

// Options this server does itself (WILL; COM port control only when it offers it) and lets the
// client do (DO).
bool WeDo(uint8_t option) { return option == kBinary || option == kSuppressGoAhead; }
bool ClientMayDo(uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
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

NetSession::NetSession(bool telnet, LineRequests& line, Options::ComPortOffer offer)
    : line_(line), telnet_(telnet), offersComPort_(offer != Options::ComPortOffer::None) {
    if (!telnet_) return;
    // Both directions binary (no NVT translation), and COM port control asked of the client.
    Offer(kWill, kBinary);
    Offer(kDo, kBinary);
    Offer(kWill, kSuppressGoAhead);
    using Offer_ = Options::ComPortOffer;
    switch (offer) {
    case Offer_::None:
        Offer(kDo, kComPortOption);
        break;
    case Offer_::Before:  // WILL now, DO in a later packet
        Offer(kWill, kComPortOption);
        offeredDo_[kComPortOption] = true;
        later_ = {char(kIac), char(kDo), char(kComPortOption)};
        break;
    case Offer_::After:  // DO now, WILL in a later packet
        Offer(kDo, kComPortOption);
        offeredWill_[kComPortOption] = true;
        later_ = {char(kIac), char(kWill), char(kComPortOption)};
        break;
    case Offer_::Instead:  // WILL only; DO as the answer to the client's WILL
        Offer(kWill, kComPortOption);
        break;
    }
}

NetSession::~NetSession() = default;

void NetSession::Send(uint8_t verb, uint8_t option) {
    out_ += {char(kIac), char(verb), char(option)};
}

void NetSession::Offer(uint8_t verb, uint8_t option) {
    (verb == kWill ? offeredWill_ : offeredDo_)[option] = true;
    Send(verb, option);
}

// WILL, WONT, DO or DONT from the client. Each option is switched once per request, and a request
// that changes nothing is not answered, so that two sides never answer each other for ever.
void NetSession::Negotiate(uint8_t verb, uint8_t option) {
    switch (verb) {
    case kDo:
        if (!WeDo(option) && !(option == kComPortOption && offersComPort_)) {
            Send(kWont, option);  // compression and anything else: refused
        } else if (!we_[option]) {
            we_[option] = true;
            if (!offeredWill_[option]) Send(kWill, option);
        }
        offeredWill_[option] = false;
        break;
    case kDont:
        if (we_[option] || offeredWill_[option]) {
            const bool answer = we_[option] && !offeredWill_[option];
            we_[option] = offeredWill_[option] = false;
            if (answer) Send(kWont, option);
        }
        break;
    case kWill:
        if (!ClientMayDo(option)) {
            Send(kDont, option);
        } else if (!client_[option]) {
            client_[option] = true;
            if (!offeredDo_[option]) Send(kDo, option);
        }
        offeredDo_[option] = false;
        break;
    case kWont:
        if (client_[option] || offeredDo_[option]) {
            const bool answer = client_[option] && !offeredDo_[option];
            client_[option] = offeredDo_[option] = false;
            if (answer) Send(kDont, option);
        }
        break;
    }
}

void NetSession::FromClient(const uint8_t* bytes, size_t n) {
    if (!later_.empty()) {
        out_ += later_;
        later_.clear();
    }
    if (!telnet_) {
        line_.Data(bytes, n);
        return;
    }
    size_t run = 0;  // data bytes at the end of bytes[0, i) not handed on yet
    auto flush = [&](size_t end) {
        if (run > 0) line_.Data(bytes + end - run, run);
        run = 0;
    };
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        switch (parse_) {
        case Parse::Data:
            if (b == kIac) {
                flush(i);
                parse_ = Parse::Iac;
            } else {
                ++run;
            }
            break;
        case Parse::Iac:
            if (b == kIac) {
                line_.Data(&b, 1);  // a doubled IAC: one FFh of data
                parse_ = Parse::Data;
            } else if (b == kSb) {
                sub_.clear();
                subTooLong_ = false;
                parse_ = Parse::Sub;
            } else if (b >= kWill && b <= kDont) {
                verb_ = b;
                parse_ = Parse::Option;
            } else {
                parse_ = Parse::Data;  // NOP, GA, BRK and the like: nothing to do
            }
            break;
        case Parse::Option:
            Negotiate(verb_, b);
            parse_ = Parse::Data;
            break;
        case Parse::Sub:
            if (b == kIac) parse_ = Parse::SubIac;
            else Keep(b);
            break;
        case Parse::SubIac:
            if (b == kIac) {
                Keep(b);
                parse_ = Parse::Sub;
            } else {
                // IAC SE ends it; any other command after IAC ends it as well (RFC 855 leaves it
                // open), and is then dropped.
                parse_ = Parse::Data;
                if (subTooLong_) {
                    line_.Note("sub-negotiation longer than " + std::to_string(kSubnegotiationKept) +
                               " bytes dropped");
                } else if (!sub_.empty() && sub_[0] == kComPortOption) {
                    ComPortRequest(sub_.data() + 1, sub_.size() - 1);
                }
            }
            break;
        }
    }
    flush(n);
}

void NetSession::Keep(uint8_t b) {
    if (sub_.size() < kSubnegotiationKept) sub_.push_back(b);
    else subTooLong_ = true;
}

void NetSession::ToClient(const uint8_t* bytes, size_t n) {
    if (!telnet_) {
        out_.append(reinterpret_cast<const char*>(bytes), n);
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        out_ += char(bytes[i]);
        if (bytes[i] == kIac) out_ += char(kIac);
    }
}

void NetSession::Answer(uint8_t command, const uint8_t* value, size_t n) {
    out_ += {char(kIac), char(kSb), char(kComPortOption)};
    const uint8_t code = uint8_t(command + kServerAnswer);
    ToClient(&code, 1);
    ToClient(value, n);
    out_ += {char(kIac), char(kSe)};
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
