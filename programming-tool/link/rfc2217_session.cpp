// Telnet COM port control, the client's side, over libtelnet.

#include "rfc2217_session.h"

#include "serial_device.h"

#include <libtelnet.h>

namespace rfc2217 {

namespace {

// What the client takes part in: binary transmission both ways and COM port control from its side.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {kComPortOption, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

void OnTelnetEvent(telnet_t* /*telnet*/, telnet_event_t* event, void* self)
{
    static_cast<Session*>(self)->OnEvent(*event);
}

// Groups of SET-CONTROL values: the highest value of each.
constexpr unsigned char kLastOutboundFlowValue = 3;
constexpr unsigned char kLastBreakValue = 6;
constexpr unsigned char kLastDtrValue = 9;
constexpr unsigned char kLastRtsValue = 12;

}  // namespace

// Example: kDtrOn (8) is above 6 and at most 9, so group 2. Every value above 12 lands in group 4.
int ControlGroup(unsigned char value)
{
    if (value <= kLastOutboundFlowValue)
        return 0;
    if (value <= kLastBreakValue)
        return 1;
    if (value <= kLastDtrValue)
        return 2;
    if (value <= kLastRtsValue)
        return 3;
    return 4;
}

Session::Session(Send send) : send_(std::move(send))
{
    // Passes this as user data, so every event reaches OnEvent. The destructor frees telnet_ only
    // when it is set.
    telnet_ = telnet_init(kOptions, OnTelnetEvent, 0, this);
}

Session::~Session()
{
    if (telnet_)
        telnet_free(telnet_);
}

void Session::Offer()
{
    telnet_negotiate(telnet_, TELNET_WILL, kComPortOption);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
}

Session::Agreement Session::ComPort() const
{
    return comPort_;
}

void Session::Feed(const char* bytes, size_t count)
{
    telnet_recv(telnet_, bytes, count);
}

QByteArray Session::TakeData()
{
    QByteArray out;
    // Swapping hands over the held bytes and leaves data_ empty, so each byte is taken only once.
    out.swap(data_);
    return out;
}

void Session::SendData(const QByteArray& bytes)
{
    telnet_send(telnet_, bytes.constData(), static_cast<size_t>(bytes.size()));
}

int Session::Key(unsigned char command, unsigned char value)
{
    // Groups run 0 to 4 and stay below 8, so keys never collide. Examples: kSetBaudRate gives 8;
    // kSetControl with kRtsOn (11) gives 5*8+3 = 43.
    return command * 8 + (command == kSetControl ? ControlGroup(value) : 0);
}

void Session::Ask(Command command, const QByteArray& value)
{
    const unsigned char first = value.isEmpty() ? 0 : static_cast<unsigned char>(value[0]);
    answers_.erase(Key(command, first));
    QByteArray request(1, static_cast<char>(command));
    request += value;
    telnet_subnegotiation(telnet_, kComPortOption, request.constData(), static_cast<size_t>(request.size()));
}

std::optional<QByteArray> Session::Answer(Command command, unsigned char controlValue) const
{
    const auto it = answers_.find(Key(command, controlValue));
    if (it == answers_.end())
        return std::nullopt;
    return it->second;
}

void Session::OnEvent(const telnet_event_t& event)
{
    switch (event.type) {
    case TELNET_EV_DATA:
        // The raw view copies nothing. AppendHeld copies into data_ and drops whatever goes past
        // kReceiveHeldMax.
        AppendHeld(data_, QByteArray::fromRawData(event.data.buffer, static_cast<qsizetype>(event.data.size)));
        break;
    case TELNET_EV_SEND:
        // libtelnet's outgoing bytes can also arise inside Feed, such as replies to the server's
        // negotiation.
        send_(event.data.buffer, event.data.size);
        break;
    case TELNET_EV_DO:
    case TELNET_EV_DONT:
        // The latest DO or DONT for the option decides. Other options leave comPort_ alone.
        if (event.neg.telopt == kComPortOption)
            comPort_ = event.type == TELNET_EV_DO ? Agreement::Agreed : Agreement::Refused;
        break;
    case TELNET_EV_SUBNEGOTIATION: {
        if (event.sub.telopt != kComPortOption || event.sub.size == 0)
            break;
        const auto code = static_cast<unsigned char>(event.sub.buffer[0]);
        if (code <= kAnswerOffset)
            break;   // a notification of the server's (line or modem state), or a request
        const QByteArray value(event.sub.buffer + 1, static_cast<qsizetype>(event.sub.size - 1));
        const auto command = static_cast<unsigned char>(code - kAnswerOffset);
        // Example: code 101 becomes command 1 and replaces the stored baud-rate answer.
        answers_[Key(command, value.isEmpty() ? 0 : static_cast<unsigned char>(value[0]))] = value;
        break;
    }
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
        // Only the first warning or error is kept.
        if (error_.isEmpty())
            error_ = QString::fromLocal8Bit(event.error.msg);
        break;
    default:
        break;
    }
}

}  // namespace rfc2217
