// Telnet for a COM port client: the options by RFC 1143, the COM port answers by RFC 2217.

#include "telnet_client.h"

using namespace telnet;

namespace {

const char* CommandName(ComPortCommand command)
{
    switch (command) {
    case ComPortCommand::Signature: return "SIGNATURE";
    case ComPortCommand::SetBaudRate: return "SET-BAUDRATE";
    case ComPortCommand::SetDataSize: return "SET-DATASIZE";
    case ComPortCommand::SetParity: return "SET-PARITY";
    case ComPortCommand::SetStopSize: return "SET-STOPSIZE";
    case ComPortCommand::SetControl: return "SET-CONTROL";
    case ComPortCommand::NotifyLineState: return "NOTIFY-LINESTATE";
    case ComPortCommand::NotifyModemState: return "NOTIFY-MODEMSTATE";
    case ComPortCommand::FlowControlSuspend: return "FLOWCONTROL-SUSPEND";
    case ComPortCommand::FlowControlResume: return "FLOWCONTROL-RESUME";
    case ComPortCommand::SetLineStateMask: return "SET-LINESTATE-MASK";
    case ComPortCommand::SetModemStateMask: return "SET-MODEMSTATE-MASK";
    case ComPortCommand::PurgeData: return "PURGE-DATA";
    }
    return "?";
}

}  // namespace

int ComPortAnswerLength(ComPortCommand command)
{
    switch (command) {
    case ComPortCommand::Signature: return -1;
    case ComPortCommand::SetBaudRate: return 4;
    case ComPortCommand::FlowControlSuspend:
    case ComPortCommand::FlowControlResume: return 0;
    default: return 1;
    }
}

TelnetClient::TelnetClient(bool comPortControl) : comPortControl_(comPortControl)
{
    us_.fill(Q::No);
    them_.fill(Q::No);
}

bool TelnetClient::WeMay(unsigned char option) const
{
    return option == kBinary || option == kSuppressGoAhead || (option == kComPortOption && comPortControl_);
}

bool TelnetClient::TheyMay(unsigned char option) const
{
    // Not ECHO: a serial port server passes the device's bytes on, it does not echo ours. Not
    // COM-PORT-OPTION: this side is the client of COM port control, never its server.
    return option == kBinary || option == kSuppressGoAhead;
}

void TelnetClient::Send3(unsigned char verb, unsigned char option)
{
    outgoing_.append(static_cast<char>(kIac));
    outgoing_.append(static_cast<char>(verb));
    outgoing_.append(static_cast<char>(option));
}

void TelnetClient::Start()
{
    us_[kBinary] = Q::WantYes;
    Send3(kWill, kBinary);
    them_[kBinary] = Q::WantYes;
    Send3(kDo, kBinary);
    if (comPortControl_) {
        us_[kComPortOption] = Q::WantYes;
        Send3(kWill, kComPortOption);
    }
}

TelnetClient::ComPort TelnetClient::ComPortState() const
{
    if (!comPortControl_)
        return ComPort::NotAsked;
    switch (us_[kComPortOption]) {
    case Q::Yes: return ComPort::Agreed;
    case Q::WantYes: return ComPort::Pending;
    default: return ComPort::Declined;
    }
}

void TelnetClient::Negotiate(unsigned char verb, unsigned char option)
{
    // RFC 1143: a request is answered only when it changes the option's state, and an answer to
    // a request of this side is not answered again. This side asks only at the start and never
    // withdraws, so WantNo does not arise here.
    switch (verb) {
    case kWill:
        if (them_[option] == Q::No) {
            if (TheyMay(option)) {
                them_[option] = Q::Yes;
                Send3(kDo, option);
            } else {
                Send3(kDont, option);
            }
        } else if (them_[option] == Q::WantYes) {
            them_[option] = Q::Yes;
        }
        break;
    case kWont:
        if (them_[option] == Q::Yes) {
            them_[option] = Q::No;
            Send3(kDont, option);
        } else {
            them_[option] = Q::No;  // a refusal of this side's DO, or a repeat
        }
        break;
    case kDo:
        if (us_[option] == Q::No) {
            if (WeMay(option)) {
                us_[option] = Q::Yes;
                Send3(kWill, option);
            } else {
                Send3(kWont, option);
            }
        } else if (us_[option] == Q::WantYes) {
            us_[option] = Q::Yes;
        }
        break;
    case kDont:
        if (us_[option] == Q::Yes) {
            us_[option] = Q::No;
            Send3(kWont, option);
        } else {
            us_[option] = Q::No;
        }
        break;
    default: break;
    }
}

void TelnetClient::SendData(const char* bytes, qsizetype count)
{
    qsizetype from = 0;
    for (qsizetype i = 0; i < count; ++i) {
        if (static_cast<unsigned char>(bytes[i]) == kIac) {
            outgoing_.append(bytes + from, i + 1 - from);
            outgoing_.append(static_cast<char>(kIac));
            from = i + 1;
        }
    }
    outgoing_.append(bytes + from, count - from);
}

void TelnetClient::SendComPort(ComPortCommand command, const QByteArray& value)
{
    outgoing_.append(static_cast<char>(kIac));
    outgoing_.append(static_cast<char>(kSb));
    outgoing_.append(static_cast<char>(kComPortOption));
    outgoing_.append(static_cast<char>(command));
    for (const char c : value) {
        outgoing_.append(c);
        if (static_cast<unsigned char>(c) == kIac)
            outgoing_.append(c);
    }
    outgoing_.append(static_cast<char>(kIac));
    outgoing_.append(static_cast<char>(kSe));
}

void TelnetClient::Violate(const QString& what)
{
    if (violation_.isEmpty())
        violation_ = what;
}

bool TelnetClient::FinishSubnegotiation(ComPortAnswer& answer)
{
    if (sbOption_ != kComPortOption)
        return false;  // another option's: refused already, its content is of no interest
    if (sbTooLong_) {
        Violate(QStringLiteral("the server sent a COM port sub-negotiation longer than %1 bytes")
                    .arg(kComPortAnswerMax));
        return false;
    }
    if (sb_.isEmpty()) {
        Violate(QStringLiteral("the server sent an empty COM port sub-negotiation"));
        return false;
    }
    const auto code = static_cast<unsigned char>(sb_.at(0));
    if (code == static_cast<unsigned char>(ComPortCommand::Signature)
        || code == kComPortAnswerBase + static_cast<unsigned char>(ComPortCommand::Signature))
        return false;  // the server's name, or its question for ours: nothing this side needs
    if (code <= kComPortAnswerBase || code > kComPortAnswerBase + static_cast<unsigned char>(ComPortCommand::PurgeData)) {
        // A command from client to server, or none of RFC 2217's: ignored, as the RFC asks of
        // unknown commands.
        return false;
    }
    answer.command = static_cast<ComPortCommand>(code - kComPortAnswerBase);
    answer.value = sb_.mid(1);
    const int length = ComPortAnswerLength(answer.command);
    if (length >= 0 && answer.value.size() != length) {
        Violate(QStringLiteral("the server's %1 answer has %2 value bytes instead of %3")
                    .arg(QString::fromLatin1(CommandName(answer.command)))
                    .arg(answer.value.size())
                    .arg(length));
        return false;
    }
    return true;
}
