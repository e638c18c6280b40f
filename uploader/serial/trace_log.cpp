// The trace of an observed line.
#include "trace_log.h"

#include <QIODevice>

namespace {

constexpr char kSentMark = '>';
constexpr char kReceivedMark = '<';
// A run of sent bytes is written out once it reaches this many.
constexpr qsizetype kBytesPerLine = 16;
constexpr qint64 kJoinGapNs = 1000000;  // sent bytes closer than 1 ms share a line

// Empty for no flow control, so the settings event ends at the frame, as in "settings 19200 8N1".
const char* FlowWord(LineFlow flow)
{
    switch (flow) {
    case LineFlow::RtsCts: return " RTS/CTS";
    case LineFlow::XonXoff: return " XON/XOFF";
    case LineFlow::None: break;
    }
    return "";
}

}  // namespace

TraceLog::TraceLog(QIODevice& out) : out_(out)
{
    // Every time stamp counts from here, the log's construction.
    clock_.start();
}

TraceLog::~TraceLog()
{
    // Writes any sent bytes still held back, which no later call would flush.
    FlushSent();
}

QByteArray TraceLog::Stamp(qint64 nanoseconds) const
{
    // Seconds with six decimals: 1532000 ns gives "0.001532".
    return QByteArray::number(double(nanoseconds) / 1e9, 'f', 6);
}

void TraceLog::Write(const QByteArray& line)
{
    // After one failure every later line is dropped, so failure_ keeps the first reason.
    if (!failure_.isEmpty())
        return;
    // A short write counts as a failure. An empty errorString is replaced by a fixed reason, so
    // that Failure() is never empty after a failure.
    if (out_.write(line) != line.size()) {
        failure_ = out_.errorString();
        if (failure_.isEmpty())
            failure_ = QStringLiteral("the write did not go through");
    }
}

void TraceLog::Comment(const QString& text)
{
    // Pending sent bytes go out first, so the file keeps the order in which things happened; Event
    // and received bytes do the same.
    FlushSent();
    Write("# " + text.toUtf8() + '\n');
}

void TraceLog::Event(const QString& text)
{
    FlushSent();
    Write(Stamp(clock_.nsecsElapsed()) + ' ' + text.toUtf8() + '\n');
}

void TraceLog::FlushSent()
{
    if (pendingSent_.isEmpty())
        return;
    // Stamped with the time of the run's first byte, not the time of the flush.
    Write(Stamp(pendingStart_) + ' ' + kSentMark + ' ' + pendingSent_.toHex(' ').toUpper() + '\n');
    pendingSent_.clear();
}

void TraceLog::Bytes(char direction, const unsigned char* bytes, qint64 count)
{
    const qint64 now = clock_.nsecsElapsed();
    const auto* data = reinterpret_cast<const char*>(bytes);
    // Received bytes end any pending sent run and go on one line whatever their count; only sent
    // bytes are split at 16.
    if (direction == kReceivedMark) {
        FlushSent();
        Write(Stamp(now) + ' ' + kReceivedMark + ' ' + QByteArray(data, count).toHex(' ').toUpper()
              + '\n');
        return;
    }
    // All bytes of one call share now, so the gap test only splits between calls. For example, 20
    // bytes in one call give a line of 16 with 4 held back, and a later call more than 1 ms on
    // starts a new line.
    for (qint64 i = 0; i < count; ++i) {
        if (!pendingSent_.isEmpty()
            && (pendingSent_.size() >= kBytesPerLine || now - lastSent_ > kJoinGapNs))
            FlushSent();
        if (pendingSent_.isEmpty())
            pendingStart_ = now;
        pendingSent_.append(data[i]);
        lastSent_ = now;
    }
}

void TraceLog::Opened(const QString& device)
{
    Event(QStringLiteral("open ") + device);
}

void TraceLog::OpenFailed(const QString& device, const QString& reason)
{
    Event(QStringLiteral("open %1 failed: %2").arg(device, reason));
}

void TraceLog::Configured(const LineSettings& settings, bool applied)
{
    // When applied is false, " refused" follows the settings words.
    Event(QStringLiteral("settings %1 %2%3%4")
              .arg(QString::number(settings.baudRate), FrameText(settings),
                   QString::fromLatin1(FlowWord(settings.flow)),
                   applied ? QString() : QStringLiteral(" refused")));
}

void TraceLog::Sent(const unsigned char* bytes, qint64 count)
{
    Bytes(kSentMark, bytes, count);
}

void TraceLog::Received(const unsigned char* bytes, qint64 count)
{
    Bytes(kReceivedMark, bytes, count);
}

void TraceLog::Lost(const QString& reason)
{
    Event(QStringLiteral("lost: ") + reason);
}

void TraceLog::Closed()
{
    Event(QStringLiteral("close"));
}
