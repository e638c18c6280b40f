// The station log: one line per board, appended whole or not at all.

#include "station_log.h"

#include <QCryptographicHash>
#include "input_file.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kNone[] = "-";
constexpr char kSeparator = '\t';
constexpr int kSecondsDecimals = 1;
constexpr mode_t kLogFileMode = 0644;
// The largest file whose SHA-256 goes into the log: more than any application file a run takes.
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

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

QByteArray FormatStationLogLine(const StationLogLine& line)
{
    const QStringList fields = {
        Field(line.time.toUTC().toString(Qt::ISODateWithMs)),
        Field(line.port),
        Field(line.file),
        Field(QString::fromLatin1(line.sha256)),
        Field(line.target),
        Field(line.result),
        QString::number(line.seconds, 'f', kSecondsDecimals),
        Field(line.failure),
    };
    return fields.join(QLatin1Char(kSeparator)).toUtf8() + '\n';
}

QByteArray FileSha256(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kSha256FileMax)
        return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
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
    // A FIFO would hold the run until someone reads it, and a dangling link would make a file
    // where it points: only a regular file (or nothing yet) takes the log.
    const QString problem = OutputFileProblem(path);
    if (!problem.isEmpty()) {
        if (why)
            *why = problem;
        return false;
    }
    fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
    if (fd_ < 0 && why)
        *why = SystemReason(errno);
    return fd_ >= 0;
}

bool StationLog::Append(const StationLogLine& line, QString* why)
{
    const QByteArray bytes = FormatStationLogLine(line);
    ssize_t written = -1;
    do {
        written = ::write(fd_, bytes.constData(), static_cast<size_t>(bytes.size()));
    } while (written < 0 && errno == EINTR);
    if (written != bytes.size()) {
        const int error = errno;
        if (written > 0) {
            // Take back the part a full disk cut short, unless another line came after it.
            const off_t end = ::lseek(fd_, 0, SEEK_CUR);
            struct stat now {};
            if (end >= written && ::fstat(fd_, &now) == 0 && now.st_size == end)
                (void)::ftruncate(fd_, end - written);
        }
        if (why)
            *why = written < 0 ? SystemReason(error) : QStringLiteral("the disk took only part of the line");
        return false;
    }
    if (::fsync(fd_) != 0) {
        if (why)
            *why = SystemReason(errno);
        return false;
    }
    return true;
}

bool AppendStationLog(const QString& path, const StationLogLine& line, QString* why)
{
    StationLog log;
    return log.Open(path, why) && log.Append(line, why);
}
