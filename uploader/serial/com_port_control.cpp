// Telnet COM port control, client side.
#include "com_port_control.h"

#include <cstddef>  // libtelnet.h uses size_t without including it
#include <libtelnet.h>

namespace {

// The option code compared in negotiation events and in subnegotiations.
constexpr unsigned char kComPortOption = 44;  // COM-PORT-OPTION
// For example, a SET-BAUDRATE request (1) is answered with code 101; OnSubnegotiation subtracts
// this offset to recover the command.
constexpr unsigned char kServerAnswer = 100;  // added to a command's code in the server's answer

// RFC 2217 values.
constexpr unsigned char kParityNone = 1;
constexpr unsigned char kParityOdd = 2;
constexpr unsigned char kParityEven = 3;
constexpr unsigned char kStopOne = 1;
constexpr unsigned char kStopTwo = 2;
constexpr unsigned char kFlowNone = 1;
constexpr unsigned char kFlowXonXoff = 2;
constexpr unsigned char kFlowHardware = 3;
// The DTR and RTS values fall in the 7-9 and 10-12 ranges, so GroupOf files their answers under
// kDtr and kRts.
constexpr unsigned char kDtrOn = 8;
constexpr unsigned char kDtrOff = 9;
constexpr unsigned char kRtsOn = 11;
constexpr unsigned char kRtsOff = 12;
// SET-CONTROL value ranges of the groups: outbound flow 0-3, break 4-6, DTR 7-9, RTS 10-12,
// inbound flow 13-19.
constexpr unsigned char kFirstBreakValue = 4;
constexpr unsigned char kFirstDtrValue = 7;
constexpr unsigned char kFirstRtsValue = 10;
constexpr unsigned char kFirstInboundValue = 13;

// Binary mode both ways, so that every byte value passes as it is (IAC doubled); suppress
// go-ahead as every server expects; COM port control offered by us. libtelnet answers the
// server's offers from this table.
const telnet_telopt_t kTelnetOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {kComPortOption, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

}  // namespace

// self is the ComPortControl that the constructor gave to telnet_init. Line data goes to data_,
// outgoing bytes go to send_, DO or DONT of the option settles agreement_, and option
// subnegotiations are parsed as answers. Warnings and errors both overwrite protocolError_, so
// only the latest is kept.
void ComPortControlEvent(telnet_t*, telnet_event_t* event, void* self)
{
    auto& control = *static_cast<ComPortControl*>(self);
    switch (event->type) {
    case TELNET_EV_DATA:
        control.data_.append(event->data.buffer, static_cast<qsizetype>(event->data.size));
        break;
    case TELNET_EV_SEND:
        control.send_(event->data.buffer, event->data.size);
        break;
    case TELNET_EV_DO:
        if (event->neg.telopt == kComPortOption)
            control.agreement_ = ComPortControl::Agreement::Agreed;
        break;
    case TELNET_EV_DONT:
        if (event->neg.telopt == kComPortOption)
            control.agreement_ = ComPortControl::Agreement::Declined;
        break;
    case TELNET_EV_SUBNEGOTIATION:
        if (event->sub.telopt == kComPortOption)
            control.OnSubnegotiation(reinterpret_cast<const unsigned char*>(event->sub.buffer),
                                     event->sub.size);
        break;
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
        control.protocolError_ = QString::fromLatin1(event->error.msg);
        break;
    default:
        break;
    }
}

// The thresholds are tested in ascending order. For example, 8 (DTR on) is not below 4 or 7 but is
// below 10, so it goes to kDtr; any value from 13 up goes to kInboundFlow.
ComPortControl::ControlGroup ComPortControl::GroupOf(unsigned char controlValue)
{
    if (controlValue < kFirstBreakValue)
        return kOutboundFlow;
    if (controlValue < kFirstDtrValue)
        return kBreak;
    if (controlValue < kFirstRtsValue)
        return kDtr;
    if (controlValue < kFirstInboundValue)
        return kRts;
    return kInboundFlow;
}

// SET-CONTROL keys take the form 500 + group, for example 503 for kRts, and cannot meet the other
// commands' codes (12 at most), which ignore the group.
int ComPortControl::Key(unsigned char command, ControlGroup group)
{
    return command == kSetControl ? kSetControl * 100 + group : command;
}

// this becomes libtelnet's user data. If telnet_init returns null, every member that needs telnet_
// does nothing.
ComPortControl::ComPortControl(SendFunction send) : send_(std::move(send))
{
    telnet_ = telnet_init(kTelnetOptions, ComPortControlEvent, 0, this);
}

ComPortControl::~ComPortControl()
{
    if (telnet_)
        telnet_free(telnet_);
}

// Suppress go-ahead is not offered here; libtelnet answers the server's offer of it from
// kTelnetOptions.
void ComPortControl::Offer()
{
    if (!telnet_)
        return;
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_WILL, kComPortOption);
}

// libtelnet parses the bytes and calls ComPortControlEvent for the data and answers found in them.
void ComPortControl::Receive(const char* bytes, size_t count)
{
    if (telnet_ && count > 0)
        telnet_recv(telnet_, bytes, count);
}

// libtelnet escapes the bytes and hands the result back through TELNET_EV_SEND to send_.
void ComPortControl::SendData(const char* bytes, size_t count)
{
    if (telnet_ && count > 0)
        telnet_send(telnet_, bytes, count);
}

// For commands other than SET-CONTROL, the group is only a placeholder that Key ignores. Erasing
// the old answer first means Answer returns nothing until the server's reply to this request
// arrives.
void ComPortControl::Request(Command command, const QByteArray& value)
{
    if (!telnet_)
        return;
    const ControlGroup group =
        command == kSetControl && !value.isEmpty() ? GroupOf(static_cast<unsigned char>(value[0]))
                                                   : kOutboundFlow;
    answers_.erase(Key(command, group));
    QByteArray request;
    request.append(static_cast<char>(command));
    request.append(value);
    telnet_subnegotiation(telnet_, kComPortOption, request.constData(),
                          static_cast<size_t>(request.size()));
}

std::optional<QByteArray> ComPortControl::Answer(Command command, ControlGroup group) const
{
    const auto found = answers_.find(Key(command, group));
    if (found == answers_.end())
        return std::nullopt;
    return found->second;
}

// Codes below 100 are the server's own requests and are ignored, as is an empty subnegotiation.
void ComPortControl::OnSubnegotiation(const unsigned char* bytes, size_t count)
{
    if (count < 1 || bytes[0] < kServerAnswer)
        return;  // a request from the server, or nothing: not an answer
    const auto command = static_cast<unsigned char>(bytes[0] - kServerAnswer);
    const QByteArray value(reinterpret_cast<const char*>(bytes + 1),
                           static_cast<qsizetype>(count - 1));
    // Only the data already buffered is dropped; data after the answer is kept.
    if (command == kPurgeData) {
        // The server has emptied its buffers: everything received before this answer is from
        // before the purge.
        data_.clear();
    }
    // Grouped as in Request, so the answer lands under the key that Request erased. For example,
    // code 105 with value 11 gives command 5, group kRts and key 503.
    const ControlGroup group = command == kSetControl && !value.isEmpty()
                                   ? GroupOf(static_cast<unsigned char>(value[0]))
                                   : kOutboundFlow;
    answers_[Key(command, group)] = value;
}

namespace com_port_values {

// For example, 9600 (0x2580) becomes the bytes 00 00 25 80.
QByteArray BaudRate(uint32_t baud)
{
    QByteArray value(4, '\0');
    value[0] = static_cast<char>(baud >> 24);
    value[1] = static_cast<char>(baud >> 16);
    value[2] = static_cast<char>(baud >> 8);
    value[3] = static_cast<char>(baud);
    return value;
}

// The bit count is passed through unchecked.
unsigned char DataSize(int bits)
{
    return static_cast<unsigned char>(bits);
}

// Parity::None, and any value not listed, gives kParityNone.
unsigned char ParityCode(Parity parity)
{
    switch (parity) {
    case Parity::Odd: return kParityOdd;
    case Parity::Even: return kParityEven;
    case Parity::None: break;
    }
    return kParityNone;
}

// Any count other than 2, such as 1 or 0, gives one stop bit.
unsigned char StopSize(int stopBits)
{
    return stopBits == 2 ? kStopTwo : kStopOne;
}

// Anything other than hardware or software flow control gives kFlowNone.
unsigned char OutboundFlow(FlowControl flow)
{
    switch (flow) {
    case FlowControl::Hardware: return kFlowHardware;
    case FlowControl::Software: return kFlowXonXoff;
    case FlowControl::None: break;
    }
    return kFlowNone;
}

unsigned char Dtr(bool asserted)
{
    return asserted ? kDtrOn : kDtrOff;
}

unsigned char Rts(bool asserted)
{
    return asserted ? kRtsOn : kRtsOff;
}

}  // namespace com_port_values
