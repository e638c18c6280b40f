// The uploader's serial port driver over the port line.
#include "port.h"

#include "network_line.h"
#include "port_map.h"
#include "network_port_name.h"
#include "stop_request.h"
#include "wire_bytes.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QString>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <thread>

// The one port state that every free function here reads and writes; InitPort replaces it with its
// defaults.
PortState portState;

namespace {

const char kIoPendingText[] = "\n\rIO Pending";
// Arguments in order: the application name, the port name, the device and the reason.
const char kOpenFailedLog[] = "%s: cannot open %s (%s): %s\n";
const char kNoteLog[] = "%s: %s\n";

// 8 data bits, no parity, one stop bit. No flow control of either kind: the data carries 11h and
// 13h both ways.
constexpr int kDataBits = 8;
// A write that the device takes nothing of this long gives up.
constexpr int kWriteStallMs = 5000;
constexpr LineStopBits kStopBits = LineStopBits::One;

// Shows the wait cursor while the port is being opened, when there is a window system.
class WaitCursor {
public:
    // The cursor is overridden only when the application object is a QGuiApplication, so a console
    // run touches no cursor, and the destructor restores only what was set.
    WaitCursor()
    {
        active_ = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
        if (active_)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~WaitCursor()
    {
        if (active_)
            QGuiApplication::restoreOverrideCursor();
    }
    // Not copyable: a copy would restore the override cursor a second time.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool active_ = false;
};

// An empty handle and a handle whose line has closed both count as no port.
bool PortIsOpen()
{
    return portState.handle && portState.handle->IsOpen();
}

// Standard error keeps the system's own words for every port that would not open.
void LogOpenFailure(const QString& portName, const QString& device, const QString& reason)
{
    // While logOpenFailure is false nothing is printed, but OpenPort still fills its PortFailure.
    if (!portState.logOpenFailure)
        return;
    std::fprintf(stderr, kOpenFailedLog, qPrintable(QCoreApplication::applicationName()),
                 qPrintable(portName), qPrintable(device),
                 qPrintable(reason));
    std::fflush(stderr);
}

// Adapts the millisecond count that the entry-sequence players pass to the port state's settle
// wait, so a test's wait that costs nothing covers entry sequences too.
void SettleMs(int milliseconds)
{
    portState.settle(std::chrono::milliseconds(milliseconds));
}

}  // namespace

// The network line maker is handed in, so MakePortLine decides between a network line and a local
// device.
std::unique_ptr<PortLine> MakeUploadLine(const QString& device)
{
    return MakePortLine(device, MakeNetworkUploadLine);
}

void SleepFor(std::chrono::milliseconds time)
{
    // A stop request (Ctrl-C, SIGTERM) ends the settle at once: the run ends anyway.
    constexpr std::chrono::milliseconds kStopLook{50};
    // The end is fixed once on the steady clock and the sleep runs in slices of at most 50 ms. For
    // example, 120 ms sleeps 50, 50 and 20 ms. A stop is seen before each slice, so within 50 ms.
    const auto until = std::chrono::steady_clock::now() + time;
    while (!StopRequested()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kStopLook));
    }
}

// The port name is dropped; only the text is printed, after the application name.
void LogLineNote(const QString&, const QString& text)
{
    std::fprintf(stderr, kNoteLog, qPrintable(QCoreApplication::applicationName()), qPrintable(text));
    std::fflush(stderr);
}

LineSettings UploadLineSettings(uint32_t baudRate)
{
    LineSettings settings;
    settings.baudRate = baudRate;
    settings.dataBits = kDataBits;
    settings.parity = LineParity::None;
    settings.stopBits = kStopBits;
    settings.flow = LineFlow::None;
    return settings;
}

QString DeviceToOpen(const QString& device)
{
    // Network names are not file paths and pass through unchanged.
    if (IsNetworkPortName(device))
        return device;
    const QString target = QFileInfo(device).canonicalFilePath();
    // canonicalFilePath is empty for a path that leads nowhere; the name itself is then opened, so
    // the failure is reported against it.
    return target.isEmpty() ? device : target;
}

int InitPort()
{
    // Every field is reset, including the line maker, the settle wait and the lister, and 1 is
    // returned in every case.
    portState = PortState{};
    return 1;
}

int OpenPort(PortFailure* why)
{
    // Held for the whole open, including the settle wait, and restored on every return by its
    // destructor.
    WaitCursor waitCursor;
    // Reopening first closes the port that is open, releasing its control lines.
    if (portState.handle)
        ClosePort();

    // An empty device means the port number chooses; the name shown is then "COMn (path)", else
    // the device alone.
    const bool numbered = portState.device.isEmpty();
    const QString portName = numbered ? ComPortName(portState.portNumber) : portState.device;
    const QString device = numbered ? PortDevicePath(portState.portNumber) : portState.device;
    const QString shownName = numbered ? QStringLiteral("%1 (%2)").arg(portName, device) : device;
    if (numbered) {
        // A number whose entry names no device opens nothing, never another device in its place.
        const PortDevice resolved = ResolvePort(portState.portNumber, ReadPortMap(PortMapPath()));
        // An unusable entry stops before any line is made; the failure carries the resolver's
        // problem and "no device".
        if (resolved.source == PortSource::Unusable) {
            LogOpenFailure(portName, QString(), resolved.problem);
            if (why) {
                *why = PortFailure{};
                why->kind = PortFailureKind::Other;
                why->portName = portName;
                why->device = QStringLiteral("no device");
                why->osReason = resolved.problem;
            }
            return 0;
        }
    }
    std::unique_ptr<PortLine> line = portState.makeLine(DeviceToOpen(device));
    if (line && portState.echo != EchoMode::Off) {
        // Wraps a LineNote that may be empty, so the echo events can call it unchecked, each
        // message naming shownName.
        const auto tell = [shownName](const LineNote& to) {
            return [shownName, to](const QString& text) {
                if (to)
                    to(shownName, text);
            };
        };
        const auto note = tell(portState.note);
        const auto fault = tell(portState.lineFault);
        EchoEvents events;
        events.echoing = [note] {
            note(QStringLiteral("the line sends back every byte written (an echoing adapter): "
                                "each is read back and checked"));
        };
        events.mismatch = [fault](unsigned char sent, unsigned char echoed) {
            fault(QStringLiteral("the line's echo differs from what was sent (%1 sent, %2 read "
                                 "back): bytes are garbled on the line; check the cable, the "
                                 "adapter and the baud rate")
                      .arg(HexByteText(sent), HexByteText(echoed)));
        };
        // An echo that differs silences the line: the upload runs into its time-out and says
        // where it was.
        line = std::make_unique<EchoPortLine>(std::move(line), portState.echo, EchoFault::SilencesLine,
                                              std::move(events));
    }
    // A maker that returned nothing counts as a failed open with no system reason and, for a
    // network name, the fault Other.
    if (!line || !line->Open()) {
        const QString osReason = line ? line->ErrorText() : QString();
        LogOpenFailure(portName, device, osReason);
        // Network names are explained from the line's own fault, local devices from the device
        // diagnosis and the list of devices present.
        if (why) {
            *why = IsNetworkPortName(device)
                       ? ExplainNetworkFailure(portName, device,
                                               line ? line->Fault() : PortFault::Other, osReason)
                       : ExplainOpenFailure(portName, device, osReason, portState.listDevices);
        }
        return 0;
    }
    line->RequestLowLatency();  // where the driver has such a mode; going on without it is fine
    // Bytes left from before the open are discarded, so the first read sees only what the device
    // sends afterwards.
    line->Purge(PurgeScope::InputAndOutput);
    // Must be stored before SetupPort, which reaches the line only through portState.handle.
    portState.handle = std::move(line);

    // An explicit entry wins, then the sequence stored for the port number; a device named
    // directly gets an empty entry. This is set before SetupPort because the resting levels read
    // openEntry.
    portState.openEntry = portState.entry ? *portState.entry
                          : numbered      ? ReadPortEntry(portState.portNumber)
                                          : BootEntry{};
    int result = SetupPort();
    // The entry plays only when the settings took; a sequence that could not set every line is
    // only noted, and the open still succeeds.
    if (result && portState.openEntry.Active() && portState.playEntry
        && !PlayEntry(*portState.handle, portState.openEntry, SettleMs)) {
        if (portState.note)
            portState.note(shownName, QStringLiteral("the entry sequence (%1) could not set every "
                                                     "control line")
                                          .arg(DescribeEntry(portState.openEntry)));
    }
    // Taken after setup and the entry sequence, so the notes the line gathered during them are
    // included, even when setup failed.
    for (const QString& note : portState.handle->TakeNotes()) {
        if (portState.note)
            portState.note(shownName, note);
    }
    // Refused settings undo the whole open: latency restored, line closed, handle and entry
    // cleared, 0 returned.
    if (!result) {
        const QString settings = BaudAndFrameText(UploadLineSettings(portState.baudRate));
        const QString osReason = portState.handle->ErrorText();
        LogOpenFailure(portName, device, settings + QStringLiteral(" refused. ") + osReason);
        if (why) {
            *why = PortFailure{};
            why->kind = PortFailureKind::SettingsRefused;
            why->portName = portName;
            why->device = device;
            why->osReason = osReason;
            why->lineSettings = settings;
        }
        portState.handle->RestoreLatency();
        portState.handle->Close();
        portState.handle.reset();
        portState.openEntry = BootEntry{};
    }
    return result;
}

int SetupPort()
{
    if (!PortIsOpen())
        return 0;
    PortLine& line = *portState.handle;

    // The result is kept, but the control lines are set and the settle wait runs whether or not
    // the settings took.
    const bool ok = line.ApplySettings(UploadLineSettings(portState.baudRate));
    // DTR and RTS asserted while open, but for the lines of an entry sequence, which rest
    // released; a device without these lines refuses harmlessly.
    line.RestLines(RestingLevel(portState.openEntry, ControlLine::Dtr),
                   RestingLevel(portState.openEntry, ControlLine::Rts));

    // Let the line and the device settle, whatever the outcome.
    portState.settle(kSettleTime);
    return ok ? 1 : 0;
}

unsigned ReadPort(unsigned char* buffer, unsigned maxCount)
{
    // A zero maxCount returns 0 without touching the unread bytes.
    if (!PortIsOpen() || maxCount == 0)
        return 0;
    // Unread bytes are served alone, without reading the line in the same call. For example, 3
    // unread and maxCount 80 returns 3.
    if (!portState.unread.isEmpty()) {
        const auto n = static_cast<unsigned>(std::min<qsizetype>(maxCount, portState.unread.size()));
        std::memcpy(buffer, portState.unread.constData(), n);
        portState.unread.remove(0, n);
        return n;
    }
    PortLine& line = *portState.handle;

    // Only what is already waiting is asked for, so Read does not block.
    const qint64 wanted = std::min<qint64>(maxCount, line.BytesWaiting());
    if (wanted <= 0)
        return 0;

    const qint64 got = line.Read(buffer, wanted);
    // A short read is marked on standard error, but what came is still returned; a negative count
    // becomes 0.
    if (got < wanted) {
        std::fputs(kIoPendingText, stderr);
        std::fflush(stderr);
    }
    return got > 0 ? static_cast<unsigned>(got) : 0u;
}

void UnreadPort(const unsigned char* bytes, unsigned count)
{
    // Prepended, so the bytes given back last are read first.
    if (PortIsOpen() && count > 0)
        portState.unread.prepend(reinterpret_cast<const char*>(bytes), count);
}

int WritePort(const unsigned char* buffer, unsigned count)
{
    // Every byte is handed to the device before returning, so that the caller's timing holds;
    // write errors are ignored.
    if (PortIsOpen() && count > 0 && portState.handle->Write(buffer, count))
        portState.handle->WaitWritten(kWriteStallMs);
    return 1;
}

void ClosePort()
{
    if (!portState.handle)
        return;
    PortLine& line = *portState.handle;
    // A handle whose line already closed is dropped without touching its control lines.
    if (line.IsOpen()) {
        if (portState.openEntry.Active())
            ReleaseEntryLines(line, portState.openEntry);  // the board is left running
        else
            line.SetDtr(false);  // RTS stays as it is
        line.Purge(PurgeScope::InputAndOutput);
        line.RestoreLatency();
        line.Close();
    }
    // The handle, the unread bytes and the entry are cleared even when the line was not open.
    portState.handle.reset();
    portState.unread.clear();
    portState.openEntry = BootEntry{};
}

bool StartApplication()
{
    // Without an entry sequence there is nothing to play, and true is returned.
    if (PortIsOpen() && portState.openEntry.Active())
        return PlayRunReset(*portState.handle, portState.openEntry, SettleMs);
    return true;
}

bool ReadPortModemLines(ModemLines& lines)
{
    return PortIsOpen() && portState.handle->ReadModemLines(lines);
}

bool WaitPortModemLinesChange(int ms)
{
    return PortIsOpen() && portState.handle->WaitModemLinesChange(ms);
}

BootstrapProbe ProbeBootstrap(uint8_t portNumber, const QString& device,
                              const BootEntry& entry, int waitMs, EchoMode echo)
{
    constexpr unsigned char kBootstrapByte = 0x00;
    constexpr unsigned kProbeReadChunk = 80;
    // The drain and the answer end by size as well as by time: a flooding line is not read for ever.
    constexpr qint64 kProbeDrainMs = 1000;
    constexpr unsigned kProbeDrainLimit = 64 * 1024;
    constexpr qsizetype kProbeAnswerLimit = 4096;
    // The four fields OpenPort reads are saved and restored whatever the open's outcome; the
    // makers and waits are used as they stand.
    const uint8_t savedNumber = portState.portNumber;
    const QString savedDevice = portState.device;
    const std::optional<BootEntry> savedEntry = portState.entry;
    const EchoMode savedEcho = portState.echo;
    portState.portNumber = portNumber;
    portState.device = device;
    portState.entry = entry;
    portState.echo = echo;

    BootstrapProbe probe;
    probe.opened = OpenPort(&probe.failure) != 0;
    if (probe.opened) {
        unsigned char bytes[kProbeReadChunk];
        // The drain ends at the first empty read, after 64 KiB or after one second. It clears what
        // the board sent on entry, so none of it is taken for the answer.
        const QDeadlineTimer drainEnd(kProbeDrainMs);
        unsigned drained = 0;
        for (unsigned n = ReadPort(bytes, kProbeReadChunk);
             n != 0 && drained < kProbeDrainLimit && !drainEnd.hasExpired();
             n = ReadPort(bytes, kProbeReadChunk)) {
            drained += n;
        }
        WritePort(&kBootstrapByte, 1);
        const QDeadlineTimer deadline(waitMs);
        // Reading goes on while nothing came or the last byte is 00h, so it ends on a byte other
        // than 00h, at the deadline or at 4096 bytes. For example, 00 00 3F stops, and 3F 00 goes
        // on.
        while (!deadline.hasExpired() && probe.received.size() < kProbeAnswerLimit
               && (probe.received.isEmpty() || probe.received.back() == char(kBootstrapByte))) {
            const unsigned n = ReadPort(bytes, kProbeReadChunk);
            // With nothing waiting, it blocks for the rest of the deadline instead of spinning;
            // appending zero bytes changes nothing.
            if (n == 0)
                WaitForPortData(static_cast<int>(deadline.remainingTime()));
            probe.received.append(reinterpret_cast<const char*>(bytes), n);
        }
        // The first byte received, which may itself be 00h.
        if (!probe.received.isEmpty())
            probe.answer = static_cast<unsigned char>(probe.received.front());
        ClosePort();
    }
    portState.portNumber = savedNumber;
    portState.device = savedDevice;
    portState.entry = savedEntry;
    portState.echo = savedEcho;
    return probe;
}

bool ReplayEntry(uint8_t portNumber, const QString& device, const BootEntry& entry)
{
    // The echo mode is not changed here, so the entry plays with the echo mode already set.
    const uint8_t savedNumber = portState.portNumber;
    const QString savedDevice = portState.device;
    const std::optional<BootEntry> savedEntry = portState.entry;
    portState.portNumber = portNumber;
    portState.device = device;
    portState.entry = entry;
    // OpenPort plays the entry; ClosePort runs even after a failed open, where it does nothing.
    const bool opened = OpenPort() != 0;
    ClosePort();
    portState.portNumber = savedNumber;
    portState.device = savedDevice;
    portState.entry = savedEntry;
    return opened;
}

bool WaitForPortData(int timeoutMs)
{
    if (!PortIsOpen())
        return false;
    // A negative timeout is clamped to 0, a poll.
    return portState.handle->WaitForData(std::max(timeoutMs, 0));
}
