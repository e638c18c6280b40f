// The station log: one line per board, appended whole.

#include "station_log.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Written in place of any empty field, so no column is blank and two tabs never follow each other.
constexpr char kNone[] = "-";
// Seconds are kept to one decimal: 25.43 is written as "25.4".
constexpr int kSecondsDecimals = 1;
// The largest file whose SHA-256 goes into the log: more than any application file the run takes.
constexpr qint64 kSha256FileMax = qint64(64) << 20;

QString Field(const QString& text)
{
    if (text.isEmpty())
        return QString::fromLatin1(kNone);
    QString out = text;
    for (QChar& c : out) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    }
    return out;
}

QString SystemReason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace

QByteArray FormatStationLogLine(const StationLogLine& line)
{
    const QStringList fields = {
        Field(line.time.toUTC().toString(Qt::ISODateWithMs)),
        Field(line.port),
        Field(line.file),
        Field(QString::fromLatin1(line.sha256)),
        Field(line.memory),
        Field(StatusName(line.status)),
        QString::number(line.seconds, 'f', kSecondsDecimals),
        Field(line.failure),
    };
    // Seconds is the only field that bypasses Field, because a formatted number holds no tab or
    // line end.
    return fields.join(QLatin1Char('\t')).toUtf8() + '\n';
}

QByteArray FileSha256(const QString& path)
{
    // Only what a run can program is hashed: a device or pipe may never end.
    const QFileInfo info(path);
    // isFile turns away devices, pipes and folders. Files over 64 MiB also get an empty hash,
    // which the log line shows as "-".
    if (!info.isFile() || info.size() > kSha256FileMax)
        return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A read error yields an empty result rather than the hash of part of the file.
    if (!hash.addData(&file))
        return QByteArray();
    return hash.result().toHex();
}

StationLog::~StationLog()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool StationLog::Open(const QString& path, QString* why)
{
    // With O_APPEND each write lands at the current end even while other processes append to the
    // same file; 0644 applies only when the file is created.
    fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0 && why)
        *why = SystemReason();
    return fd_ >= 0;
}

bool StationLog::Append(const StationLogLine& line, QString* why)
{
    const QByteArray bytes = FormatStationLogLine(line);
    ssize_t written = -1;
    // The write is retried only when a signal interrupted it; any other error, or a short count,
    // ends the loop.
    do {
        written = ::write(fd_, bytes.constData(), static_cast<size_t>(bytes.size()));
    } while (written < 0 && errno == EINTR);
    if (written != bytes.size()) {
        if (why)
            *why = written < 0 ? SystemReason() : QStringLiteral("the disk took only part of the line");
        return false;
    }
    // A line that was written but could not be synced still counts as a failure.
    if (::fsync(fd_) != 0) {
        if (why)
            *why = SystemReason();
        return false;
    }
    return true;
}
