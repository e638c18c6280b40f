#pragma once
// Telnet COM port control (RFC 2217), the client's side, over libtelnet: offers the option and
// binary mode, sends the line-setting, control-line and purge requests, and keeps the server's
// answers. It does no I/O of its own: bytes for the server go to the send function, bytes from
// the server come in through Receive, and the line's data comes out of Data(). The network line
// (network_serial_line.h) does the waiting.

#include "serial_line.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <optional>

struct telnet_t;
union telnet_event_t;

class ComPortControl {
public:
    // Requests to the server (RFC 2217 command codes); the server answers each with the code
    // plus 100 and the setting now in force.
    enum Command : unsigned char {
        kSetBaudRate = 1,
        kSetDataSize = 2,
        kSetParity = 3,
        kSetStopSize = 4,
        kSetControl = 5,
        kPurgeData = 12,
    };
    // The values a SET-CONTROL request and its answer carry, in groups that answer separately.
    enum ControlGroup { kOutboundFlow, kBreak, kDtr, kRts, kInboundFlow };
    static ControlGroup GroupOf(unsigned char controlValue);

    // Where the option stands: offered, taken up by the server, or declined.
    enum class Agreement { Pending, Agreed, Declined };

    using SendFunction = std::function<void(const char* bytes, size_t count)>;
    explicit ComPortControl(SendFunction send);
    ~ComPortControl();
    ComPortControl(const ComPortControl&) = delete;
    ComPortControl& operator=(const ComPortControl&) = delete;

    // Offers COM port control and binary mode both ways.
    void Offer();
    Agreement agreement() const { return agreement_; }

    // Bytes from the server: the line's data is added to Data(), answers are kept.
    void Receive(const char* bytes, size_t count);
    // The line's data received and not yet taken.
    QByteArray& Data() { return data_; }
    // Bytes for the line (IAC doubled).
    void SendData(const char* bytes, size_t count);

    // Sends a request; its earlier answer is forgotten. A SET-CONTROL request forgets only the
    // answer of its own group.
    void Request(Command command, const QByteArray& value);
    // The server's answer to the last request of the command (of the control group), if it came.
    std::optional<QByteArray> Answer(Command command, ControlGroup group = kOutboundFlow) const;

    // What libtelnet found wrong with the server's bytes; empty while nothing was.
    QString ProtocolError() const { return protocolError_; }

private:
    friend void ComPortControlEvent(telnet_t* telnet, telnet_event_t* event, void* self);
    void OnSubnegotiation(const unsigned char* bytes, size_t count);
    static int Key(unsigned char command, ControlGroup group);

    SendFunction send_;
    telnet_t* telnet_ = nullptr;
    Agreement agreement_ = Agreement::Pending;
    QByteArray data_;
    std::map<int, QByteArray> answers_;  // by Key()
    QString protocolError_;
};

// The values of the requests, as RFC 2217 spells them.
namespace com_port_values {
QByteArray BaudRate(uint32_t baud);  // four bytes, most significant first
unsigned char DataSize(int bits);
unsigned char ParityCode(Parity parity);
unsigned char StopSize(int stopBits);
unsigned char OutboundFlow(FlowControl flow);
unsigned char Dtr(bool asserted);
unsigned char Rts(bool asserted);
inline constexpr unsigned char kPurgeBoth = 3;  // the server's buffers both ways
}  // namespace com_port_values
