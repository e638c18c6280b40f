// The station log.
#include "station_log.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fields are split by tabs, which is why Field turns any tab inside a value into a blank.
constexpr char kSeparator = '\t';
// Written in place of an empty field, so every field has at least one character and two tabs never
// stand side by side.
const char kNone[] = "-";
const char kShaPrefix[] = "sha256=";
// Owner read-write and others read-only; it applies only when open creates the file, and the
// process umask can narrow it.
constexpr mode_t kLogFileMode = 0644;

// A value can neither add a field nor start a new line: "a\tb" becomes "a b", and "" becomes "-".
QString Field(QString text)
{
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.isEmpty() ? QString::fromLatin1(kNone) : text;
}

// An open file descriptor, closed at the end of its scope.
class Descriptor {
public:
    // Takes over the descriptor; a negative value from a failed open is kept but never closed.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Takes back the part of a line that a full disk cut short, unless another line came after it.
void DropPartialLine(int fd, ssize_t written)
{
    // After an O_APPEND write the offset is the end this write left. If fstat still reports that
    // size, nothing was appended since, so cutting off the written bytes removes only this line's
    // fragment: an end of 500 with 20 bytes written goes back to 480. The ftruncate result is
    // ignored because the caller reports the failure either way.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat now {};
    if (end >= written && ::fstat(fd, &now) == 0 && now.st_size == end)
        (void)::ftruncate(fd, end - written);
}

}  // namespace

// The file is read through QIODevice, so it is hashed as it is read. A file that cannot be opened
// or read gives an empty string, never a digest of part of it.
QString FileSha256(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

StationLogLine StationLogLineFor(const QJsonObject& outcome)
{
    StationLogLine line;
    line.result = outcome.value(QStringLiteral("status")).toString();
    line.message = outcome.value(QStringLiteral("message")).toString();
    line.durationMs = qRound64(outcome.value(QStringLiteral("seconds")).toDouble() * 1000.0);
    if (line.result != QLatin1String("done")) {
        QStringList where;
        const QString step = outcome.value(QStringLiteral("step")).toString();
        if (!step.isEmpty())
            where << step;
        if (outcome.contains(QStringLiteral("line")))
            where << QStringLiteral("line %1").arg(outcome.value(QStringLiteral("line")).toInt());
        if (outcome.contains(QStringLiteral("answer")))
            where << QStringLiteral("answer %1h").arg(outcome.value(QStringLiteral("answer")).toString());
        line.failedAt = where.join(QStringLiteral(", "));
    }
    return line;
}

QByteArray FormatStationLogLine(const StationLogLine& line)
{
    // The fields keep a fixed order. The sha256 field keeps its prefix even with no digest, giving
    // "sha256=-". The duration has one decimal, so 2346 ms prints as 2.3.
    const QStringList fields = {
        Field(line.time.toString(Qt::ISODate)),
        Field(line.port),
        Field(line.hexFile),
        QString::fromLatin1(kShaPrefix) + Field(line.sha256),
        Field(line.model),
        Field(line.result),
        QString::number(double(line.durationMs) / 1000.0, 'f', 1),
        Field(line.failedAt),
        Field(line.message),
    };
    return fields.join(QLatin1Char(kSeparator)).toUtf8() + '\n';
}

bool AppendStationLog(const QString& path, const StationLogLine& line, QString& error)
{
    const QByteArray bytes = FormatStationLogLine(line);
    // O_APPEND puts every write at the current end, even with several processes writing, and
    // O_CLOEXEC keeps the descriptor out of child processes.
    const Descriptor fd(::open(QFile::encodeName(path).constData(),
                               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode));
    if (fd.get() < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // One write: another process appending to the same log never splits the line.
    const ssize_t written = ::write(fd.get(), bytes.constData(), static_cast<size_t>(bytes.size()));
    if (written != static_cast<ssize_t>(bytes.size())) {
        error = written < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                            : QStringLiteral("the disk took only part of the line");
        // Only a short positive write leaves bytes to take back; a write that returns -1 or 0
        // added nothing.
        if (written > 0)
            DropPartialLine(fd.get(), written);
        return false;
    }
    // A line still in the page cache can be lost when power fails, so a failed flush counts as a
    // failed append even though write took every byte.
    if (::fsync(fd.get()) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}
