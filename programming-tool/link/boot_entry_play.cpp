// The bootstrap entry played on the port, and its test.

#include "boot_entry_play.h"

#include "comm.h"
#include "link_host.h"
#include "link_internal.h"
#include "target_memory.h"
#include "wire_bytes.h"

#include <QDeadlineTimer>

namespace {

// A lone copy of this byte in the answer is read as the adapter's echo, never as the board's
// answer.
constexpr char kEntryTestByte = 0x00;   // the bootstrap byte

// The sequence played on the open port, its pauses taken by the host.
EntryDriver DriverOf(Comm& comm, LinkHost& host)
{
    // Each line request goes to DTR or RTS and returns whether the port took it; pauses go to the
    // host. Both captures are references, so the driver must not outlive comm or host.
    return {[&comm](ControlLine line, bool high) { return line == ControlLine::Dtr ? comm.SetDtr(high) : comm.SetRts(high); },
            [&host](int ms) { host.Pause(ms); }};
}

}  // namespace

bool PlayBootEntry(Comm& comm, LinkHost& host, const BootEntry& entry)
{
    return PlayBootEntry(DriverOf(comm, host), entry);
}

QByteArray TestBootEntry(Comm& comm, LinkHost& host, const BootEntry& entry)
{
    // The play's result is not checked: the byte is sent whether or not the lines were set.
    PlayBootEntry(comm, host, entry);
    if (!StartExchange(comm, QByteArray(1, kEntryTestByte)))
        return {};
    // The answer is awaited on the port itself, with a deadline of its own.
    const QDeadlineTimer until(kEntryAnswerMs, Qt::PreciseTimer);
    // Stops at the first byte, a closed port or the deadline; each wait takes only the time left,
    // so all fit within kEntryAnswerMs.
    while (comm.InBufferCount() == 0 && comm.PortOpen() && !until.hasExpired())
        comm.WaitForInput(static_cast<int>(until.remainingTime()));
    return comm.Input();
}

bool BoardWaitsForPreLoader(const QByteArray& answer)
{
    // For example, an answer of 00h alone is the echo and gives false, while 00h C5h, two bytes
    // long, gives true.
    const bool onlyTheEcho = answer.size() == 1 && answer[0] == kEntryTestByte;
    return !answer.isEmpty() && !onlyTheEcho;
}

QString EntryTestText(const QByteArray& answer)
{
    if (answer.isEmpty())
        return QStringLiteral("No answer to the zero byte: the board is not in its bootstrap loader. "
                              "Check the lines, their levels and the times.");
    // Only the first byte identifies the board; the hex text shows every byte received.
    const auto first = static_cast<uint8_t>(answer[0]);
    const QString hex = WireBytesText(answer);
    if (first == kIdC167)
        return QStringLiteral("The board answered C5h: a C167 in its bootstrap loader.");
    if (first == kIdST10F168)
        return QStringLiteral("The board answered D5h: an ST10F168 in its bootstrap loader.");
    if (first == kEntryTestByte)
        return QStringLiteral("The zero byte came back (") + hex
               + QStringLiteral("): the adapter echoes what is sent.");
    return QStringLiteral("The board answered ") + hex
           + QStringLiteral(", which is no identification byte: it may run its application, or the "
                            "baud rate may be wrong.");
}

bool PlayRunReset(Comm& comm, LinkHost& host, const BootEntry& entry)
{
    return PlayRunReset(DriverOf(comm, host), entry);
}
