#pragma once
// Telnet as the client of a serial port server speaks it: the data stream with its IAC bytes
// doubled (RFC 854), options agreed by the Q method of RFC 1143 (every offer answered once, never
// a WILL followed by a WONT), and COM port control (RFC 2217). It only turns bytes into bytes and
// answers; the connection that carries them is the network port's (gensio_port.h).
//
// The client offers binary transmission both ways and, with COM port control, its own WILL
// COM-PORT-OPTION. Whether the server takes that up is decided by the server's answer to it (DO
// or DONT) alone: a server that also offers COM-PORT-OPTION itself (a WILL, before, after or in
// place of its DO) is refused that direction, which changes nothing of the client's own offer.
// Every other option is refused. What the server sends is bounded: data goes to the caller's
// buffer only as far as it has room, a COM port answer is at most kComPortAnswerMax bytes long,
// and sub-negotiations of other options are skipped without being kept.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

namespace telnet {
inline constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                               kSe = 240;
inline constexpr unsigned char kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kComPortOption = 44;
}  // namespace telnet

// The commands of COM port control, as the client sends them; the server answers with the same
// command plus kComPortAnswerBase.
enum class ComPortCommand : unsigned char {
    Signature = 0,
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    FlowControlSuspend = 8,
    FlowControlResume = 9,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
};
inline constexpr unsigned char kComPortAnswerBase = 100;
inline constexpr int kComPortAnswerMax = 64;

// One answer (or notification) of the server, its length checked.
struct ComPortAnswer {
    ComPortCommand command = ComPortCommand::Signature;
    QByteArray value;  // the bytes after the command, IAC IAC taken as one 255
};

class TelnetClient {
public:
    enum class ComPort { NotAsked, Pending, Agreed, Declined };

    explicit TelnetClient(bool comPortControl);

    // The client's offers; call once, before anything is received.
    void Start();

    // Takes bytes the server sent: data bytes are appended to data as long as it holds fewer
    // than dataMax; options are answered (Outgoing), COM port answers handed to onAnswer. Returns
    // how many of the bytes were taken; fewer than count only when data is full.
    template <typename OnAnswer>
    qsizetype Receive(const unsigned char* bytes, qsizetype count, QByteArray& data, qsizetype dataMax,
                      OnAnswer&& onAnswer);

    // Data for the server, IAC doubled, onto Outgoing.
    void SendData(const char* bytes, qsizetype count);
    // A COM port request: IAC SB COM-PORT-OPTION command value IAC SE.
    void SendComPort(ComPortCommand command, const QByteArray& value);

    // Bytes to put on the connection, in order; the caller takes them away.
    QByteArray& Outgoing() { return outgoing_; }

    ComPort ComPortState() const;
    // Set once the server broke a rule that leaves the connection unusable (a malformed COM port
    // answer): what it did.
    const QString& Violation() const { return violation_; }

private:
    enum class Q : unsigned char { No, Yes, WantYes, WantNo };
    enum class State : unsigned char { Data, Iac, Option, Sb, SbOption, SbIac };

    void Negotiate(unsigned char verb, unsigned char option);
    void Send3(unsigned char verb, unsigned char option);
    bool WeMay(unsigned char option) const;
    bool TheyMay(unsigned char option) const;
    // The end of a sub-negotiation: true when it was a well-formed COM port answer, put in answer.
    bool FinishSubnegotiation(ComPortAnswer& answer);
    void Violate(const QString& what);

    bool comPortControl_;
    std::array<Q, 256> us_{};    // options this side performs
    std::array<Q, 256> them_{};  // options the server performs
    State state_ = State::Data;
    unsigned char verb_ = 0;
    unsigned char sbOption_ = 0;
    QByteArray sb_;        // the COM port sub-negotiation under way (command and value)
    bool sbTooLong_ = false;
    QByteArray outgoing_;
    QString violation_;
};

// The length of the value a COM port answer of this command must have; -1 for any (signature).
int ComPortAnswerLength(ComPortCommand command);

template <typename OnAnswer>
qsizetype TelnetClient::Receive(const unsigned char* bytes, qsizetype count, QByteArray& data, qsizetype dataMax,
                                OnAnswer&& onAnswer)
{
    using namespace telnet;
    qsizetype i = 0;
    for (; i < count; ++i) {
        const unsigned char b = bytes[i];
        switch (state_) {
        case State::Data:
            if (b == kIac) {
                state_ = State::Iac;
            } else {
                if (data.size() >= dataMax)
                    return i;
                data.append(static_cast<char>(b));
            }
            break;
        case State::Iac:
            if (b == kIac) {
                if (data.size() >= dataMax)
                    return i;  // taken again from the IAC on
                data.append(static_cast<char>(b));
                state_ = State::Data;
            } else if (b >= kWill && b <= kDont) {
                verb_ = b;
                state_ = State::Option;
            } else if (b == kSb) {
                state_ = State::SbOption;
            } else {
                state_ = State::Data;  // NOP, GA, DM and the other one-byte commands: nothing to do
            }
            break;
        case State::Option:
            Negotiate(verb_, b);
            state_ = State::Data;
            break;
        case State::SbOption:
            sbOption_ = b;
            sb_.clear();
            sbTooLong_ = false;
            state_ = State::Sb;
            break;
        case State::Sb:
            if (b == kIac) {
                state_ = State::SbIac;
            } else if (sbOption_ == kComPortOption) {
                if (sb_.size() < kComPortAnswerMax + 1)
                    sb_.append(static_cast<char>(b));
                else
                    sbTooLong_ = true;
            }
            break;
        case State::SbIac:
            if (b == kSe) {
                ComPortAnswer answer;
                if (FinishSubnegotiation(answer))
                    onAnswer(answer);
                state_ = State::Data;
            } else {
                // IAC IAC is a 255 of the value; any other command inside a sub-negotiation is
                // dropped, and the sub-negotiation goes on to its IAC SE.
                if (b == kIac && sbOption_ == kComPortOption) {
                    if (sb_.size() < kComPortAnswerMax + 1)
                        sb_.append(static_cast<char>(b));
                    else
                        sbTooLong_ = true;
                }
                state_ = State::Sb;
            }
            break;
        }
    }
    return i;
}
