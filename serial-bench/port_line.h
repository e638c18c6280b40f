#pragma once
// The serial line both programs drive: the one seam between their port routines and a device.
// A line is a local serial device (tty_port_line.h), a port server on the network
// (network_port_line.h), or a line in front of another one that checks its echoes
// (echo_port_line.h) or shows every byte to an observer (observed_port_line.h). MakePortLine
// picks the kind by the device's name. Tests put a line of their own behind the port routines.
//
// A line says why it failed, or would not open, as a PortFault and in the system's own words
// (ErrorText); each program tells the operator in its own words.

#include "modem_lines.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

enum class LineParity { None, Odd, Even, Mark, Space };
enum class LineStopBits { One, OneAndHalf, Two };
enum class LineFlow { None, RtsCts, XonXoff };

// The line format.
struct LineSettings {
    quint32 baudRate = 9600;
    int dataBits = 8;  // 5 to 8
    LineParity parity = LineParity::None;
    LineStopBits stopBits = LineStopBits::One;
    LineFlow flow = LineFlow::None;

    bool operator==(const LineSettings&) const = default;
};

// "N", "O", "E", "M", "S"
inline QChar ParityLetter(LineParity parity)
{
    return QLatin1Char("NOEMS"[static_cast<int>(parity)]);
}

// "1", "1.5", "2"
inline QString StopBitsText(LineStopBits stopBits)
{
    return stopBits == LineStopBits::One   ? QStringLiteral("1")
           : stopBits == LineStopBits::Two ? QStringLiteral("2")
                                           : QStringLiteral("1.5");
}

// "8N1": data bits, parity letter, stop bits.
inline QString FrameText(const LineSettings& settings)
{
    return QString::number(settings.dataBits) + ParityLetter(settings.parity) + StopBitsText(settings.stopBits);
}

// "19200 baud, 8N1"
inline QString BaudAndFrameText(const LineSettings& settings)
{
    return QStringLiteral("%1 baud, %2").arg(settings.baudRate).arg(FrameText(settings));
}

// Why a line failed, or would not open.
enum class PortFault {
    None,
    NotFound,           // no such device
    Denied,             // permission denied, or the device is busy (held exclusively, or locked)
    BadAddress,         // a network port's name that is not one
    HostNotFound,       // the server's host has no address
    ConnectionRefused,  // nothing listens at HOST:PORT
    TimedOut,           // no connection in time
    NotComPortServer,   // the server does not take up COM port control (RFC 2217)
    SettingRefused,     // the server answered a line setting with another value, or not at all
    ConnectionClosed,   // the server closed the connection
    Other,              // anything else; the error text says what
};

// A line that floods keeps no more than this of what it sent and nobody read: enough for any
// answer of a target many times over. Bytes past it are dropped as they come.
inline constexpr qsizetype kReceiveHeldMax = 64 * 1024;

// Appends bytes to held as far as held stays within kReceiveHeldMax.
inline void AppendHeld(QByteArray& held, const QByteArray& bytes)
{
    const qsizetype room = kReceiveHeldMax - held.size();
    if (room > 0)
        held.append(bytes.constData(), qMin(room, bytes.size()));
}

enum class PurgeScope { Input, InputAndOutput };

class PortLine {
public:
    virtual ~PortLine() = default;  // closes the line

    // Opens the device the line was made for, for this program alone; false with Fault() and
    // ErrorText() set when it cannot.
    virtual bool Open() = 0;
    // False before Open, after Close, and once the device has failed (gone away, a read or write
    // error); ErrorText() then tells why.
    virtual bool IsOpen() const = 0;
    // Nothing when the line is not open. Puts the driver's latency back as it was.
    virtual void Close() = 0;

    // The whole line format; false when the device refuses any part of it.
    virtual bool ApplySettings(const LineSettings& settings) = 0;
    // The modem lines; false when the device has none (a pseudo-terminal) or refuses, which is
    // not an error of the port.
    virtual bool SetDtr(bool high) = 0;
    virtual bool SetRts(bool high) = 0;
    // Sets DTR (and RTS, when given) as they are to rest while the port is open, for a caller
    // that goes on whether or not the device has such lines: nothing waits to learn it (a
    // network port's server is not waited for).
    virtual void RestLines(bool dtr, std::optional<bool> rts)
    {
        SetDtr(dtr);
        if (rts)
            SetRts(*rts);
    }
    // Asks the driver to pass each received byte on at once instead of collecting bytes for a
    // while (a USB adapter's latency timer); false where it has no such mode (a pseudo-terminal,
    // a network port), which is not an error of the port. RestoreLatency puts back what the
    // driver had before.
    virtual bool RequestLowLatency() = 0;
    virtual void RestoreLatency() = 0;

    // Received bytes waiting to be read; never waits.
    virtual qint64 BytesWaiting() = 0;
    // Up to maxCount received bytes into buffer; never waits. The number read (0 when none).
    virtual qint64 Read(unsigned char* buffer, qint64 maxCount) = 0;
    // Hands the bytes to the system as far as it takes them at once and keeps the rest to send as
    // the line drains (WaitWritten, WaitForData); returns without waiting for them to go out. No
    // byte is lost however long the burst. False when the line did not take them all.
    virtual bool Write(const unsigned char* bytes, qint64 count) = 0;
    // Blocks until every byte written has been handed to the system; gives up (false) when the
    // system takes none for stallMs, or the line fails.
    virtual bool WaitWritten(int stallMs) { Q_UNUSED(stallMs); return IsOpen(); }
    // Blocks until bytes are waiting or ms milliseconds have passed; 0 only takes in what the
    // device already holds. True when bytes are waiting. Bytes still to send go out meanwhile.
    virtual bool WaitForData(int ms) = 0;
    // Drops what is received and not read yet, in the driver too; with InputAndOutput also what
    // is still to be sent.
    virtual void Purge(PurgeScope scope) = 0;

    // Why the line failed or would not open.
    virtual PortFault Fault() const { return PortFault::None; }
    // What went wrong last, in the system's words; empty when nothing did.
    virtual QString ErrorText() const = 0;
    // What the operator should know once about the line, though it is no failure (a server that
    // keeps the line settings as its own, control lines it does not answer): said since the last
    // call.
    virtual QStringList TakeNotes() { return {}; }
    // The adapter's input lines as last known; false when the device cannot tell (a
    // pseudo-terminal, a raw socket).
    virtual bool ReadModemLines(ModemLines& lines) { Q_UNUSED(lines); return false; }
    // Blocks until an input line changes or ms milliseconds pass (or a stop request); true when
    // one changed.
    virtual bool WaitModemLinesChange(int ms) { Q_UNUSED(ms); return false; }

    // Whatever has been received and not read yet, up to max bytes; never waits.
    QByteArray TakeReceived(qsizetype max = kReceiveHeldMax);
    // Write for a byte array.
    bool WriteBytes(const QByteArray& bytes)
    {
        return Write(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    }
};

// Makes the (unopened) line of a network port's name, as a program wants it (network_port_line.h).
using NetworkLineMaker = std::function<std::unique_ptr<PortLine>(const QString& device)>;

// The line for a device name, not yet open: rfc2217://, socket:// and gensio strings name a
// network port (gensio_port.h), made by network; anything else (/dev/ttyUSB0) the local serial
// device (tty_port_line.h). Never null.
std::unique_ptr<PortLine> MakePortLine(const QString& device, const NetworkLineMaker& network);
