#pragma once
// The serial-port component of the main window: the properties the link routines rely on, over
// a port line (port_line.h). Which device a port number opens is the rule of port_numbers.h.
// While the port is open the driver's low-latency mode is on where it offers one.

#include "bootstrap_entry.h"
#include "echo_line.h"
#include "port_trouble.h"
#include "port_line.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

// Makes the (unopened) line for a device name; tests pass one of their own.
using PortLineFactory = std::function<std::unique_ptr<PortLine>(const QString& deviceName)>;

// The programming tool's line for a device name: a network port (network_port.h) for
// rfc2217://, socket:// and gensio strings, else the local serial device (tty_port_line.h).
std::unique_ptr<PortLine> MakeCommLine(const QString& deviceName);

class Comm {
public:
    // factory makes the device when the port opens; tests pass one of their own.
    explicit Comm(PortLineFactory factory = MakeCommLine);
    ~Comm();  // closes the port
    Comm(const Comm&) = delete;
    Comm& operator=(const Comm&) = delete;

    // Settings applied when the port opens.
    int CommPort = 1;
    // When set, the port opens this device and CommPort is not used (a device named on a command
    // line).
    QString Device;
    bool DTREnable = false;       // DTR raised while the port is open; RTS is held low
    int Handshaking = 0;          // 0 none, 1 XON/XOFF, 2 and 3 RTS/CTS, -1 (a stored "yes") RTS/CTS
    int InBufferSize = 2048;
    int OutBufferSize = 2048;
    bool NullDiscard = false;
    QString Settings = QStringLiteral("38400,N,8,1");
    // An adapter that sends every byte back (echo_line.h): found at the bootstrap (Auto), taken
    // for granted (On) or never looked for (Off).
    EchoMode Echo = EchoMode::Auto;
    // The bootstrap entry by control lines (bootstrap_entry.h): the lines it uses rest released while
    // the port is open, and BootstrapTarget plays it before the zero byte. OpenCommPort takes the
    // port number's setting unless EntryGiven (a command line's --entry).
    BootEntry Entry;
    bool EntryGiven = false;

    bool PortOpen() const;
    // Opens (true) or closes (false) the port. Returns false when the port cannot be opened or
    // the settings are invalid; LastError() then holds the reason, including the OS reason, and
    // Trouble() what it means.
    bool SetPortOpen(bool open);
    QString LastError() const;
    const PortTrouble& Trouble() const { return trouble_; }
    // What the device had to say once, though it is no failure (a network server that keeps its
    // own line settings), each taken once.
    QStringList TakeNotices();
    // Sets a modem line of the open port; false when the port is closed or the device refused.
    bool SetDtr(bool high);
    bool SetRts(bool high);
    // Drives a board input wired to a control line (bootstrap_entry.h) active or released, at the
    // line's level; true when the line is none.
    bool SetEntryLine(const EntryLine& line, bool active);
    // The adapter's input lines (port_line.h); false when the port is closed or cannot tell.
    bool ReadModemLines(ModemLines& lines);
    bool WaitModemLinesChange(int ms);
    // Whether the open port's line has been found to echo every byte sent.
    bool LineEchoes() const;
    // The device the port last opened or tried to open.
    QString DeviceName() const { return deviceName_; }

    // Queues the bytes for sending and returns without waiting; no byte is lost, however long
    // the burst. Returns false (and sends nothing) when the port is not open.
    bool Output(const QByteArray& bytes);
    // Every received byte not yet read (possibly none), removed from the receive buffer.
    QByteArray Input();
    // Number of received bytes not yet read: those taken in from the device so far; when there
    // are none, whatever the device holds is taken in first.
    int InBufferCount();
    // Blocks on the device until a byte has arrived or ms milliseconds have passed; true when
    // received bytes are waiting to be read. The event loop does not run meanwhile.
    bool WaitForInput(int ms);
    // Drops every received byte not yet read, in the device as well.
    void DiscardInput();
    // Milliseconds until the bytes queued so far have crossed the line at the set baud rate
    // (an estimate from the moment each was queued); 0 when the line is idle or the port closed.
    // The port takes every burst at once, so a wait for the target's answer to a long burst
    // starts its time-out only after this.
    qint64 LineBusyMs() const;

    // The device that port number n opens on this machine (port_numbers.h), with the user's map.
    static QString DeviceForPort(int n);
    // Whether a settings text reads as baud rate, parity letter (N, O, E, M, S in either case),
    // data bits (5 to 8) and stop bits (1, 1.5, 2); why not otherwise. The device may still
    // refuse a valid line setting when the port opens.
    static bool ValidSettings(const QString& text, QString* why = nullptr);

private:
    // What went wrong with the device, in the system's words after its name.
    QString DeviceError(const PortLine& device) const;
    void Pull();            // moves what the device has received into the receive buffer
    // Whether the device was read empty a moment ago (kJustPulled): reading it again, or
    // dropping what it holds, would find nothing that could not as well come a moment later.
    bool JustPulled() const;
    static constexpr std::chrono::microseconds kJustPulled{100};

    PortLineFactory factory_;
    std::unique_ptr<PortLine> device_;
    QByteArray rx_;         // received bytes not yet read
    qint64 charTimeNs_ = 0; // one character on the line at the set line settings
    std::chrono::steady_clock::time_point lineFreeAt_{};  // when the queued bytes are out
    std::chrono::steady_clock::time_point pulledAt_{};    // when the device was last read
    QString lastError_;
    QString deviceName_;
    PortTrouble trouble_;
    QStringList notices_;
};
