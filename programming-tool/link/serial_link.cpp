// The serial link: opening the port from the current profile, packets, waits and replies.

#include "entry_file.h"
#include "comm.h"
#include "serial_device_list.h"
#include "link_host.h"
#include "link_internal.h"
#include "input_file.h"
#include "module1.h"
#include "wire_bytes.h"
#include "profile_record.h"
#include "srecord.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>

int32_t WaitTicks = 0;

namespace {

// Buffer sizes the port takes (16-bit values).
constexpr int32_t kMinBufferSize = 1;
constexpr int32_t kMaxBufferSize = 32767;

// Largest file SendFile writes in one piece: a pre-loader goes into the target's RAM.
constexpr qint64 kMaxSendFileSize = 64 * 1024;

// Length of one tick of the main window's timer.
constexpr qint64 kTickMs = 100;

// A wait blocks on the port itself for the time its bytes take on the line plus kAnswerGraceMs,
// at most kPortWaitMaxMs: most answers come within that and are read the moment they arrive.
// A slower answer (an erase) is left to the event loop, which the port wakes as well.
constexpr qint64 kAnswerGraceMs = 20;
constexpr qint64 kPortWaitMaxMs = 50;
// While the waits block on the port, the event loop still runs at least this often, so that the
// window repaints and Timer1 ticks: in a wait whose bytes take this long on the line, and in the
// first wait after this long without it.
constexpr std::chrono::milliseconds kEventPassInterval{40};

// Position (0-based) of the first byte a packet's checksum covers: the count.
constexpr int kChecksumFrom = 2;

// Reply codes and their texts.
constexpr char kReplyChipEraseFailed = '!';
constexpr char kReplyAcknowledge = '*';
constexpr char kReplyChecksumError = '?';
constexpr char kReplyChipProgramFailure = '#';
constexpr char kReplyChipReadFailure = '$';

const QString kCommPortError = QStringLiteral(
    "Comm port error.\rPlease choose another COMM Port\rin the Profile..., Properties menu");

// When the event loop last ran in a wait.
std::chrono::steady_clock::time_point lastEventPass;

// The name notes on standard error begin with: the program's (Bramlet, bramlet-flash).
QByteArray ProgramName()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QByteArrayLiteral("Bramlet") : name.toLocal8Bit();
}

int32_t ClampBufferSize(const char* name, int32_t size)
{
    if (size >= kMinBufferSize && size <= kMaxBufferSize)
        return size;
    const int32_t clamped = size < kMinBufferSize ? kMinBufferSize : kMaxBufferSize;
    std::fprintf(stderr, "%s: %s %d is out of range (%d to %d); using %d\n", ProgramName().constData(),
                 name, size, kMinBufferSize, kMaxBufferSize, clamped);
    return clamped;
}

}  // namespace

void LinkHost::Pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void Timer1Tick()
{
    if (WaitTicks > 0)
        --WaitTicks;
}

void OpenCommPort(Comm& comm, LinkHost& host)
{
    if (comm.PortOpen())
        comm.SetPortOpen(false);
    comm.CommPort = CurrentProfile.COMPort;
    comm.DTREnable = CurrentProfile.COMDTREnable;
    comm.Handshaking = CurrentProfile.COMHandshaking ? -1 : 0;
    comm.InBufferSize = ClampBufferSize("COMInBufferSize", CurrentProfile.COMInBufferSize);
    comm.OutBufferSize = ClampBufferSize("COMOutBufferSize", CurrentProfile.COMOutBufferSize);
    comm.NullDiscard = CurrentProfile.COMNullDiscard;
    comm.Settings = CurrentProfile.COMSettings;
    if (!comm.EntryGiven)
        comm.Entry = comm.Device.isEmpty() ? EntryFile::Read(comm.CommPort) : BootEntry{};
    const bool opened = comm.SetPortOpen(true);
    // Said once, on standard error: a network server that keeps its own settings, a control line
    // it does not offer.
    for (const QString& notice : comm.TakeNotices())
        std::fprintf(stderr, "%s: %s\n", ProgramName().constData(), qPrintable(notice));
    if (!opened) {
        std::fprintf(stderr, "%s: cannot open the serial port: %s\n", ProgramName().constData(),
                     qPrintable(comm.LastError()));
        // Below the port error, what went wrong and what to do, in plain words.
        const PortTrouble& trouble = comm.Trouble();
        const QString why = ExplainPortFailure(
            trouble, comm.CommPort,
            trouble.failure == PortFailure::NoSuchDevice ? ListSerialDevices() : QList<SerialDeviceInfo>());
        host.NoteFailure(LinkFailure::SerialPort, QByteArray());
        host.ShowMessage(why.isEmpty() ? kCommPortError : kCommPortError + QStringLiteral("\r\r") + why,
                         MessageIcon::Exclamation);
    }
}

void CloseCommPort(Comm& comm)
{
    if (comm.PortOpen())
        comm.SetPortOpen(false);
}

bool ReadSendFile(LinkHost& host, const QString& fileName, QByteArray& bytes)
{
    // Read whole, bounded, and only from a regular file: a FIFO or a device is never opened so
    // that it could wait or never end.
    const InputFile in = ReadInputFile(fileName, kMaxSendFileSize);
    if (in.tooLarge) {
        host.NoteFailure(LinkFailure::InputFile, QByteArray());
        host.ShowMessage(QStringLiteral("The file '") + PrintableName(fileName)
                             + QStringLiteral("' is too large to send (more than ")
                             + QString::number(kMaxSendFileSize) + QStringLiteral(" bytes)."),
                         MessageIcon::Exclamation);
        return false;
    }
    if (!in.ok) {
        ShowFileError(host, fileName, SentenceOf(in.problem));
        return false;
    }
    bytes = in.bytes;
    return true;
}

bool CheckSendFile(LinkHost& host, const QString& fileName)
{
    QByteArray bytes;
    return ReadSendFile(host, fileName, bytes);
}

SendResult SendFileChecked(Comm& comm, LinkHost& host, const QString& fileName)
{
    QByteArray bytes;
    if (!ReadSendFile(host, fileName, bytes))
        return SendResult::FileError;
    return StartExchange(comm, bytes) ? SendResult::Sent : SendResult::PortError;
}

bool SendFile(Comm& comm, LinkHost& host, const QString& fileName)
{
    return SendFileChecked(comm, host, fileName) == SendResult::Sent;
}

QString FileErrorText(const QString& fileName, const QString& reason)
{
    return QStringLiteral("The file '") + PrintableName(fileName) + QStringLiteral("' cannot be opened.\n") + reason;
}

QString SentenceOf(const QString& reason)
{
    if (reason.isEmpty())
        return reason;
    QString sentence = reason;
    sentence[0] = sentence[0].toUpper();
    return sentence;
}

void ShowFileError(LinkHost& host, const QString& fileName, const QString& reason)
{
    host.NoteFailure(LinkFailure::InputFile, QByteArray());
    host.ShowMessage(FileErrorText(fileName, reason), MessageIcon::Exclamation);
}

QByteArray FramePacket(const QByteArray& packet)
{
    // A packet is framed like an S-record: its checksum covers the bytes from the count on.
    QByteArray framed = packet;
    framed.append(static_cast<char>(SRecordChecksum(QByteArrayView(packet).sliced(
        std::min<qsizetype>(kChecksumFrom, packet.size())))));
    return framed;
}

bool StartExchange(Comm& comm, const QByteArray& bytes)
{
    comm.DiscardInput();
    return comm.Output(bytes);
}

bool SendPacket(Comm& comm, const QByteArray& packet)
{
    // The answer to every packet is awaited.
    return StartExchange(comm, FramePacket(packet));
}

bool WaitForReply(Comm& comm, LinkHost& host, int ticks)
{
    using Clock = std::chrono::steady_clock;
    // The port queues a burst at once; the time-out counts from when it has crossed the line,
    // to within a tick, so that a long burst at a low baud rate is not taken for silence.
    const qint64 lineMs = comm.LineBusyMs();
    WaitTicks = static_cast<int32_t>(std::min<qint64>(ticks + lineMs / kTickMs, INT32_MAX));
    auto waiting = [&] { return comm.InBufferCount() == 0 && WaitTicks > 0 && comm.PortOpen(); };

    // The bytes are on their way: while they cross the line, the event loop handles what is
    // pending (a repaint, a tick of Timer1), when it is due.
    const Clock::time_point start = Clock::now();
    if (std::chrono::milliseconds(lineMs) >= kEventPassInterval
        || start - lastEventPass >= kEventPassInterval) {
        host.HandlePendingEvents();
        lastEventPass = start;
    }
    // Then the wait blocks on the port itself, where the answer is seen the moment it arrives...
    const Clock::time_point portUntil =
        start + std::chrono::milliseconds(std::min(lineMs + kAnswerGraceMs, kPortWaitMaxMs));
    while (waiting()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(portUntil - Clock::now());
        if (left.count() <= 0)
            break;
        comm.WaitForInput(static_cast<int>(left.count()));
    }
    // ...then in the event loop, which the answer wakes as well.
    while (waiting()) {
        host.DoEvents();
        lastEventPass = Clock::now();
    }
    const bool replied = comm.InBufferCount() > 0;
    WaitTicks = 0;
    return replied;
}

bool WaitForAck(Comm& comm, LinkHost& host, int ticks)
{
    return WaitForRecordAnswer(comm, host, ticks, false) == RecordAnswer::Acknowledged;
}

bool WaitForAck(Comm& comm, LinkHost& host, int ticks, QByteArray& reply)
{
    reply.clear();
    return WaitForRecordAnswer(comm, host, ticks, false, &reply) == RecordAnswer::Acknowledged;
}

RecordAnswer WaitForRecordAnswer(Comm& comm, LinkHost& host, int ticks, bool mayRetry, QByteArray* replied)
{
    if (!WaitForReply(comm, host, ticks))
        return RecordAnswer::Failed;
    const QByteArray reply = comm.Input();
    if (reply.startsWith(kReplyAcknowledge))
        return RecordAnswer::Acknowledged;
    if (replied)
        *replied = reply;
    if (mayRetry && reply.startsWith(kReplyChecksumError))
        return RecordAnswer::SendAgain;
    ShowReply(host, reply);
    return RecordAnswer::Failed;
}

StepResult Unanswered(const Comm& comm)
{
    return comm.PortOpen() ? StepResult::NoAnswer : StepResult::PortLost;
}

QString ReplyMessage(const QByteArray& reply)
{
    // The reply as the target sent it, unless it holds what a box, a terminal or a log must not
    // take as it came: then in hex.
    const QString whole = WireReplyText(reply);
    const unsigned code = reply.isEmpty() ? 0u : static_cast<unsigned char>(reply[0]);
    const QString hex = QString::number(code, 16).toUpper();
    QString text;
    switch (reply.isEmpty() ? '\0' : reply[0]) {
    case kReplyChipEraseFailed:
        text = QStringLiteral("Chip Erase Failed :");
        break;
    case kReplyAcknowledge:
        text = QStringLiteral("Acknowledge Received :");
        break;
    case kReplyChecksumError:
        text = QStringLiteral("Checksum Error :");
        break;
    case kReplyChipProgramFailure:
        text = QStringLiteral("Chip Program Failure :");
        break;
    case kReplyChipReadFailure:
        text = QStringLiteral("Chip Read Failure :");
        break;
    default:
        return QStringLiteral("Communication Error ") + hex + QStringLiteral(" (") + whole
               + QStringLiteral(")");
    }
    return text + QStringLiteral(" (") + hex + QLatin1Char(' ') + whole + QStringLiteral(")");
}

void ShowReply(LinkHost& host, const QByteArray& reply)
{
    host.NoteFailure(LinkFailure::TargetReply, reply);
    host.ShowMessage(ReplyMessage(reply), MessageIcon::Exclamation);
}
