#pragma once
// The uploader's serial port driver: one port state per process and a few free functions over it.
// Port number n opens the device that port_map.h names for it. Line format is always 8 data
// bits, no parity, one stop bit, no flow control; the driver's low-latency mode is asked for
// where it has one. With an entry sequence for the port, opening it brings the board into its
// bootstrap loader by the control lines. The driver reaches the device only through the port line (port_line.h).

#include "echo_port_line.h"
#include "entry_sequence.h"
#include "port_failure.h"
#include "port_map.h"
#include "port_line.h"
#include "serial_device_list.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The uploader's line for a device name, not yet open: a network line (network_line.h)
// for rfc2217://, socket:// and gensio strings, else the local serial device (tty_port_line.h).
std::unique_ptr<PortLine> MakeUploadLine(const QString& device);

// Makes the (unopened) line for a device name.
using LineMaker = std::function<std::unique_ptr<PortLine>(const QString& device)>;
// Blocks for the given time without spinning.
using SettleWait = std::function<void(std::chrono::milliseconds)>;
// Takes what a line says once for the operator to know (portName: "COM1 (rfc2217://...)").
using LineNote = std::function<void(const QString& portName, const QString& text)>;

// How long the line is left to settle after its settings are applied.
inline constexpr std::chrono::milliseconds kSettleTime{1000};

// The programs' settle wait: sleeps in the calling thread.
void SleepFor(std::chrono::milliseconds time);
// The windows' notes: a line on standard error.
void LogLineNote(const QString& portName, const QString& text);

struct PortState {
    std::unique_ptr<PortLine> handle;   // the open port, or empty
    uint8_t portNumber = 1;               // n of COMn; only the low 8 bits of a stored number
    uint32_t baudRate = 9600;
    // A device named directly (the command line's --port PATH): opened instead of the one the
    // port number names, and named in its place in messages. Empty: the port number's device.
    QString device;
    // The kind of line, the settle wait and the list of devices present; tests put a spy or a
    // scripted device, a wait that costs nothing and a list of their own here after InitPort.
    LineMaker makeLine = MakeUploadLine;
    SettleWait settle = SleepFor;
    DeviceLister listDevices = [] { return ListSerialDevices(); };
    // Where the line's notes go; the command line puts them into its report.
    LineNote note = LogLineNote;
    // Echoing adapters (echo_port_line.h): found by the bootstrap's echo unless told.
    EchoMode echo = EchoMode::Auto;
    // Where a fault the line finds goes (an echo that differs from what was sent); the line
    // passes nothing more on after it.
    LineNote lineFault = LogLineNote;
    // Bootstrap entry by the control lines, played each time the port opens (entry_sequence.h).
    // Unset: the sequence stored for the port number (none for a device named directly).
    std::optional<BootEntry> entry;
    BootEntry openEntry;  // the sequence of the open port
    // False: the port opens with the sequence's lines at rest and does not play it (a reset
    // into the application, or a wait for the fixture's board-present switch, comes next).
    bool playEntry = true;
    // Bytes read together with an answer that belong to the next one (a device that answers
    // twice without waiting, over a line that hands both over at once): ReadPort gives them
    // first. Emptied when the port closes.
    QByteArray unread;
    // False while a station tries again and again to open a port that failed: its failures are
    // expected, and told once by the station rather than at every try.
    bool logOpenFailure = true;
};

extern PortState portState;

int InitPort();                                            // 1 on success, -1 on failure
// Non-zero when open and configured. When it fails and why is given, why tells the reason.
int OpenPort(PortFailure* why = nullptr);
int SetupPort();                                           // non-zero when the line settings took
unsigned ReadPort(unsigned char* buffer, unsigned maxCount);  // never waits; 0 when nothing or no port
// Gives bytes back to the port: the next ReadPort returns them first.
void UnreadPort(const unsigned char* bytes, unsigned count);
int WritePort(const unsigned char* buffer, unsigned count);   // always 1; harmless without a port
void ClosePort();                                          // drops DTR and closes; nothing without a port
// With an entry sequence: a reset with the bootstrap pin released, so that the board starts its
// application. Nothing without one or without a port; false when a control line was refused.
bool StartApplication();
// The open port's input lines (port_line.h); false when no port is open or it cannot tell.
bool ReadPortModemLines(ModemLines& lines);
bool WaitPortModemLinesChange(int ms);

// The Serial Ports window's Test and the bench check: opens port n (or device, when given) with
// the entry sequence, which plays, sends the zero byte once and reads the answer for up to
// waitMs, until a byte other than 00h came; closes the port again. The port state is left as it
// was.
struct BootstrapProbe {
    bool opened = false;
    PortFailure failure;  // when it did not open
    int answer = -1;      // the first byte received; -1 for none
    QByteArray received;  // every byte received
};
BootstrapProbe ProbeBootstrap(uint8_t portNumber, const QString& device,
                              const BootEntry& entry, int waitMs,
                              EchoMode echo = EchoMode::Auto);

// Opens port n (or device, when given) with the entry sequence, which plays, and closes it again:
// the board is put into bootstrap mode afresh. False when the port did not open. The port state
// is left as it was.
bool ReplayEntry(uint8_t portNumber, const QString& device, const BootEntry& entry);

// Blocks until received bytes are waiting, timeoutMs passes, or at once when no port is open.
// Dispatches no window messages. Returns true when bytes are waiting.
bool WaitForPortData(int timeoutMs);

// The line format that every upload uses: 8N1 without flow control at the given rate.
LineSettings UploadLineSettings(uint32_t baudRate);

// The device to open for the name a port number gives: the device a link (a stable name) leads
// to, so that every name of one device takes the same lock; the name itself when it leads nowhere.
QString DeviceToOpen(const QString& device);
