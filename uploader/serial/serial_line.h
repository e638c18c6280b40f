#pragma once
// The uploader's serial seam: the few things its driver (port.h) asks of a serial device. The
// driver never talks to a device any other way, so a test can put a spy or a scripted device
// behind it. MakeSerialLine picks the kind of line by the device's name: QtSerialLine drives a
// local serial device through Qt SerialPort, NetworkSerialLine a port server on the network
// (network_address.h).

#include "modem_lines.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdint>
#include <memory>

enum class Parity { None, Even, Odd };
enum class FlowControl { None, Hardware, Software };  // none, RTS/CTS, XON/XOFF

struct LineSettings {
    uint32_t baudRate = 9600;
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;
    FlowControl flowControl = FlowControl::None;

    bool operator==(const LineSettings&) const = default;
};

// What went wrong on a line beyond what the system's words tell, where the line knows it: the
// network line's failures. Local devices leave it at Unknown and are explained from the device.
enum class LineFault {
    Unknown,
    BadAddress,         // a network port's name that is not scheme://HOST:PORT
    HostNotFound,
    ConnectionRefused,
    TimedOut,           // no connection, or no answer to the offer of COM port control
    NotComPortServer,   // the server declined COM port control
    SettingRefused,     // the server answered another setting, or none
    ConnectionClosed,   // the server closed the connection
};

class SerialLine {
public:
    virtual ~SerialLine() = default;

    // Opens the device for reading and writing, for this program alone.
    virtual bool Open() = 0;
    virtual bool IsOpen() const = 0;
    // Nothing when the line is not open.
    virtual void Close() = 0;

    // The whole line format; false when the device refuses any part of it.
    virtual bool ApplySettings(const LineSettings& settings) = 0;
    // Asks the driver to pass received bytes on at once (its low-latency mode); false where it
    // has no such mode (a pseudo-terminal) or refuses. RestoreLatency puts back what the driver
    // had before; Close does so too.
    virtual bool RequestLowLatency() = 0;
    virtual void RestoreLatency() = 0;
    // The modem lines; false when the device has no such line (a pseudo-terminal) or refuses.
    virtual bool SetDtr(bool asserted) = 0;
    virtual bool SetRts(bool asserted) = 0;

    // Received bytes waiting to be read; never waits.
    virtual qint64 BytesWaiting() = 0;
    // Up to maxCount waiting bytes into buffer; never waits. The number read (0 when none, or
    // when the read failed).
    virtual qint64 Read(unsigned char* buffer, qint64 maxCount) = 0;
    // Hands all count bytes to the device before it returns; false when it could not.
    virtual bool Write(const unsigned char* bytes, qint64 count) = 0;
    // Blocks until bytes are waiting or timeoutMs has passed; true when bytes are waiting.
    virtual bool WaitForData(int timeoutMs) = 0;
    // Discards what is queued in both directions.
    virtual void Purge() = 0;

    // What went wrong last, in words.
    virtual QString ErrorText() const = 0;
    // What went wrong last, where the line can tell.
    virtual LineFault Fault() const { return LineFault::Unknown; }
    // What the operator should know once about the line (a setting it cannot take, a control
    // line its server does not answer), said since the last call.
    virtual QStringList TakeNotes() { return {}; }
    // The adapter's input lines as last known; false when the device cannot tell (a pseudo-terminal, a raw socket).
    virtual bool ReadModemLines(ModemLines& /*lines*/) { return false; }
    // Blocks until an input line changes or ms milliseconds pass (or a stop request); true when one changed.
    virtual bool WaitModemLinesChange(int /*ms*/) { return false; }
};

// The line for a device name, not yet open: a network line for rfc2217:// and socket:// names,
// else a local serial device.
std::unique_ptr<SerialLine> MakeSerialLine(const QString& device);
