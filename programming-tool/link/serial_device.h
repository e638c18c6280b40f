#pragma once
// The serial seam of the programming tool: the little that the port component Comm asks of a
// serial device. MakeSerialDevice picks the implementation from the device's name: a network port
// (rfc2217://HOST:PORT, socket://HOST:PORT; network_port.h) or a local serial device driven
// through Qt SerialPort. Tests put a device of their own behind Comm to see what was asked of it.

#include "modem_lines.h"
#include "port_trouble.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

enum class SerialParity { None, Odd, Even, Mark, Space };
enum class SerialStopBits { One, OneAndHalf, Two };
enum class SerialFlowControl { None, XonXoff, RtsCts };

// Line settings of an open device.
struct SerialLine {
    qint32 baud = 38400;
    SerialParity parity = SerialParity::None;
    int dataBits = 8;                   // 5 to 8
    SerialStopBits stopBits = SerialStopBits::One;
    SerialFlowControl flow = SerialFlowControl::None;
};

class SerialDevice {
public:
    virtual ~SerialDevice() = default;  // closes the device

    // Opens the device the object was made for; false with ErrorText() and Refusal() set when it
    // cannot.
    virtual bool Open() = 0;
    virtual OpenRefusal Refusal() const = 0;
    virtual void Close() = 0;
    // False before Open, after Close, and once the device has failed (gone away, read or write
    // error); ErrorText() then tells why.
    virtual bool IsOpen() const = 0;
    virtual bool SetLine(const SerialLine& line) = 0;
    // Modem lines. A device without them (a pseudo-terminal) refuses; that is not an error of
    // the port.
    virtual bool SetDtr(bool high) = 0;
    virtual bool SetRts(bool high) = 0;
    // Asks the driver to pass each received byte on at once instead of collecting bytes for a
    // while (a USB adapter's latency timer); false where the device has no such mode (a
    // pseudo-terminal), which is not an error of the port. RestoreLatency puts back what the
    // driver had before; the device does so itself when it closes.
    virtual bool RequestLowLatency() = 0;
    virtual void RestoreLatency() = 0;
    // Hands the bytes to the system at once, as far as it takes them without blocking, and keeps
    // the rest to send as the line drains; returns without waiting for them to go out. False
    // when the device did not take them all.
    virtual bool Write(const QByteArray& bytes) = 0;
    // Whatever has been received and not read yet, possibly nothing; at most about
    // kReceiveHeldMax bytes a call, however fast they come.
    virtual QByteArray Read() = 0;
    virtual qint64 BytesAvailable() = 0;
    // Blocks until data has arrived or ms milliseconds have passed; 0 only takes in what the
    // device already holds.
    virtual bool WaitForData(int ms) = 0;
    // Drops everything received and not read yet, in the driver too.
    virtual void PurgeInput() = 0;
    virtual QString ErrorText() const = 0;
    // What the operator should know once about the device, though it is no failure (a network
    // server that keeps the line settings as its own), each said once: taken from the device.
    virtual QStringList TakeNotices() { return {}; }
    // The adapter's input lines as last known; false when the device cannot tell (a pseudo-terminal, a raw socket).
    virtual bool ReadModemLines(ModemLines& /*lines*/) { return false; }
    // Blocks until an input line changes or ms milliseconds pass (or a stop request); true when one changed.
    virtual bool WaitModemLinesChange(int /*ms*/) { return false; }
};

// A line that floods keeps no more than this of what it sent and nobody read: enough for any
// answer of the target many times over. Bytes past it are dropped as they come.
inline constexpr qsizetype kReceiveHeldMax = 64 * 1024;

// Appends bytes to held as far as held stays within kReceiveHeldMax.
inline void AppendHeld(QByteArray& held, const QByteArray& bytes)
{
    const qsizetype room = kReceiveHeldMax - held.size();
    if (room > 0)
        held.append(bytes.constData(), qMin(room, bytes.size()));
}

using SerialDeviceFactory = std::function<std::unique_ptr<SerialDevice>(const QString& deviceName)>;

// The device for a name: rfc2217:// and socket:// name a network port, a path such as
// /dev/ttyUSB0 a local serial device. Never null.
std::unique_ptr<SerialDevice> MakeSerialDevice(const QString& deviceName);
