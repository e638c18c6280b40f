#pragma once
// The client's side of a Telnet session with COM port control (RFC 2217), over libtelnet. It does
// no I/O: what is to go to the server comes out through the send function, what the server sent
// goes in through Feed, the serial line's own bytes come out of TakeData. The network serial
// device (network_port.cpp) does the waiting.

#include <QByteArray>
#include <QString>
#include <functional>
#include <map>
#include <optional>

struct telnet_t;
union telnet_event_t;

namespace rfc2217 {

// The Telnet option number of COM port control.
inline constexpr unsigned char kComPortOption = 44;

// Requests of the client; the server answers each with the code plus kAnswerOffset and the value
// now in force.
enum Command : unsigned char {
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kPurgeData = 12,
};
inline constexpr unsigned char kAnswerOffset = 100;

// Values of the requests.
inline constexpr unsigned char kParityNone = 1;
inline constexpr unsigned char kParityOdd = 2;
inline constexpr unsigned char kParityEven = 3;
inline constexpr unsigned char kParityMark = 4;
inline constexpr unsigned char kParitySpace = 5;
inline constexpr unsigned char kStopOne = 1;
inline constexpr unsigned char kStopTwo = 2;
inline constexpr unsigned char kStopOneAndHalf = 3;
inline constexpr unsigned char kFlowNone = 1;
inline constexpr unsigned char kFlowXonXoff = 2;
inline constexpr unsigned char kFlowHardware = 3;
inline constexpr unsigned char kDtrOn = 8;
inline constexpr unsigned char kDtrOff = 9;
inline constexpr unsigned char kRtsOn = 11;
inline constexpr unsigned char kRtsOff = 12;
inline constexpr unsigned char kPurgeReceived = 1;   // the server's buffer of bytes from the line

// The values of SET-CONTROL fall into groups that are asked and answered apart (flow control,
// break, DTR, RTS, inbound flow control): one answer of each group is kept.
int ControlGroup(unsigned char value);

class Session {
public:
    enum class Agreement { Pending, Agreed, Refused };

    using Send = std::function<void(const char* bytes, size_t count)>;
    explicit Session(Send send);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Offers COM port control and binary transmission both ways. The server takes the offer of
    // binary transmission before any byte of the line that follows it, so only its answer on COM
    // port control is awaited.
    void Offer();
    // Whether the server took up COM port control.
    Agreement ComPort() const;

    // Bytes from the server.
    void Feed(const char* bytes, size_t count);
    // The serial line's bytes received and not taken yet.
    QByteArray TakeData();
    qsizetype DataSize() const { return data_.size(); }
    void DropData() { data_.clear(); }
    // Bytes for the serial line (a 255 byte is doubled on the way).
    void SendData(const QByteArray& bytes);

    // Sends a request; the earlier answer to the same request (of the same control group) is
    // forgotten.
    void Ask(Command command, const QByteArray& value);
    // The server's answer to the last such request, once it has come.
    std::optional<QByteArray> Answer(Command command, unsigned char controlValue = 0) const;

    // What was wrong with the server's bytes; empty while nothing was.
    QString Error() const { return error_; }

    // libtelnet's event handler (not for other callers).
    void OnEvent(const telnet_event_t& event);

private:
    static int Key(unsigned char command, unsigned char value);

    Send send_;
    telnet_t* telnet_ = nullptr;
    Agreement comPort_ = Agreement::Pending;
    QByteArray data_;
    std::map<int, QByteArray> answers_;
    QString error_;
};

}  // namespace rfc2217
