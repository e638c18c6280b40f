#pragma once
// The server side of a network serial port: one client's byte stream, either a Telnet session with
// COM port control (RFC 2217; our own bounded Telnet parser) or raw bytes. No sockets here: the controller
// thread (target_sim.cpp) moves the bytes between the socket and a session.

#include "target_sim.h"

#include <cstdint>
#include <array>
#include <memory>
#include <vector>
#include <string>

namespace targetsim::detail {

struct ListenAddress {
    bool telnet = true;        // rfc2217:// (else socket://)
    std::string host;          // numeric loopback: 127.x.x.x or ::1 ("localhost" and no host
                               // read as 127.0.0.1)
    bool ipv6 = false;         // host is ::1
    uint16_t port = 0;         // 0: any free port
};
// "rfc2217://127.0.0.1:PORT", "socket://[::1]:PORT", "rfc2217://:PORT"; "" when it is one, else
// why not (a host that is not a loopback address among them).
std::string ParseListenAddress(const std::string& text, ListenAddress& out);
std::string ToText(const ListenAddress& address);

// What a client's requests do to the line behind the server, called in the order they came.
class LineRequests {
public:
    virtual void Data(const uint8_t* bytes, size_t n) = 0;        // for the target
    virtual void Control(ControlLine line, bool on) = 0;
    virtual bool ControlLevel(ControlLine line) const = 0;        // as last asked
    virtual LineSettings& Settings() = 0;                         // kept by the line
    // Drops the bytes on their way to the client (fromTarget) or to the target (toTarget).
    virtual void Purge(bool fromTarget, bool toTarget) = 0;
    virtual void Note(const std::string& text) = 0;               // for the log
    virtual uint8_t ModemLines() const = 0;                       // input lines, RFC 2217 bits 4..7

protected:
    ~LineRequests() = default;
};

class NetSession {
public:
    // A Telnet session offers binary mode and asks for COM port control at once; `offer` says
    // whether and where it also offers COM port control itself (see Options::offerComPort).
    NetSession(bool telnet, LineRequests& line, Options::ComPortOffer offer = Options::ComPortOffer::None);
    ~NetSession();
    NetSession(const NetSession&) = delete;
    NetSession& operator=(const NetSession&) = delete;

    void FromClient(const uint8_t* bytes, size_t n);   // bytes read from the socket
    void ToClient(const uint8_t* bytes, size_t n);     // the line's bytes for the client
    std::string& Output() { return out_; }             // bytes for the socket, in order
    bool Suspended() const { return suspended_; }      // the client asked for a pause
    // The input lines changed from `before` to ModemLines(): told to a client that asked for
    // notifications of a line that changed (SET-MODEMSTATE-MASK), with the change bits.
    void ModemLinesChanged(uint8_t before);

private:
    enum class Parse { Data, Iac, Option, Sub, SubIac };
    void Send(uint8_t verb, uint8_t option);
    void Offer(uint8_t verb, uint8_t option);
    void Negotiate(uint8_t verb, uint8_t option);
    void Keep(uint8_t b);
    void ComPortRequest(const uint8_t* request, size_t n);
    void Answer(uint8_t command, const uint8_t* value, size_t n);

    LineRequests& line_;
    bool telnet_;                      // false for a raw stream
    std::string out_;
    std::string later_;                // the rest of the opening: sent once the client's first
                                       // bytes came, so that it reaches the client in a later packet
    bool offersComPort_ = false;       // this side takes DO COM-PORT-OPTION
    // Telnet parser
    Parse parse_ = Parse::Data;
    uint8_t verb_ = 0;
    std::vector<uint8_t> sub_;         // sub-negotiation so far, at most kSubnegotiationKept
    bool subTooLong_ = false;
    // Options in force for this side (we_) and the client (client_), and our offers not yet
    // answered.
    std::array<bool, 256> we_{}, client_{}, offeredWill_{}, offeredDo_{};
    bool suspended_ = false;
    uint8_t modemMask_ = 0;            // lines the client wants to hear of; none until it asks
};

}  // namespace targetsim::detail
