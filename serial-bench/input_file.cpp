// Regular files only, read whole and bounded; and names from outside made printable.
#include "input_file.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each read asks for at most this many bytes, so a file that reports no size is taken in steps of
// 64 KiB rather than by one allocation of maxBytes + 1.
constexpr qint64 kReadChunk = 64 * 1024;

// What a file that is not a regular file is, in words.
QString KindOf(mode_t mode)
{
    // The types are tested in this order; a mode that matches none of them gets the last, general
    // words.
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO (named pipe)");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a file");
}

// The reason text used by all three checks, e.g. "it is not a regular file but a FIFO (named
// pipe)".
QString NotRegular(mode_t mode)
{
    return QStringLiteral("it is not a regular file but ") + KindOf(mode);
}

QString SystemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A device that takes whatever is written and never blocks.
bool IsSinkDevice(const QString& canonical)
{
    // The canonical path is compared, so a link that resolves to /dev/null also matches; any other
    // character device is refused by OutputFileProblem.
    return canonical == QLatin1String("/dev/null") || canonical == QLatin1String("/dev/full");
}

}  // namespace

// stat follows links, so a link to a regular file passes; nothing is opened, so a FIFO is judged
// without waiting for a writer.
QString InputFileProblem(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return SystemWords(errno);
    return S_ISREG(info.st_mode) ? QString() : NotRegular(info.st_mode);
}

InputFile ReadInputFile(const QString& path, qint64 maxBytes)
{
    InputFile in;
    // Without O_NONBLOCK the open of a FIFO waits for a writer, for ever if none comes.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // missing is set only for ENOENT; any other open failure gives only the system's words.
    if (fd < 0) {
        in.missing = errno == ENOENT;
        in.problem = SystemWords(errno);
        return in;
    }
    struct stat info {};
    // fstat judges the descriptor actually opened, so the file read is the one checked, even if
    // the path changed since an earlier check.
    if (::fstat(fd, &info) != 0) {
        in.problem = SystemWords(errno);
        ::close(fd);
        return in;
    }
    if (!S_ISREG(info.st_mode)) {
        in.problem = NotRegular(info.st_mode);
        ::close(fd);
        return in;
    }
    // A file whose stated size is already too large is refused without reading; files that report
    // size 0 pass here and are bounded by the loop below.
    if (info.st_size > maxBytes) {
        ::close(fd);
        in.tooLarge = true;
        in.problem = QStringLiteral("it holds %1 bytes, more than the %2 it may have").arg(info.st_size).arg(maxBytes);
        return in;
    }
    // A regular file never blocks; /proc files tell no size and are read to their end.
    QByteArray bytes;
    for (;;) {
        // One byte more than maxBytes is allowed in, so a file that grew past the limit is told
        // apart from one exactly at it: with maxBytes 100, room starts at 101, and once 101 bytes
        // are in, room is 0 and the check below refuses.
        const qint64 room = maxBytes + 1 - bytes.size();
        if (room <= 0)
            break;
        const qsizetype at = bytes.size();
        bytes.resize(at + static_cast<qsizetype>(std::min(room, kReadChunk)));
        const ssize_t got = ::read(fd, bytes.data() + at, static_cast<size_t>(bytes.size() - at));
        if (got < 0 && errno == EINTR) {
            // The buffer was grown before the read, so after an interrupted read it is shrunk back
            // to what was really read.
            bytes.resize(at);
            continue;
        }
        if (got < 0) {
            // errno is saved first, since close may change it.
            const int error = errno;
            ::close(fd);
            in.problem = SystemWords(error);
            return in;
        }
        // The unfilled tail is cut off; a read of 0 bytes is the end of the file.
        bytes.resize(at + got);
        if (got == 0)
            break;
    }
    ::close(fd);
    if (bytes.size() > maxBytes) {
        in.tooLarge = true;
        in.problem = QStringLiteral("it holds more than the %1 bytes it may have").arg(maxBytes);
        return in;
    }
    in.ok = true;
    in.bytes = std::move(bytes);
    return in;
}

// lstat tells whether anything exists at the path at all, and stat then follows a link to what it
// leads to.
QString OutputFileProblem(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat link {};
    if (::lstat(name.constData(), &link) != 0)
        return QString();  // nothing there yet: it is made (or its folder's absence is told on opening)
    struct stat target {};
    // lstat found something but stat did not: a link whose target is missing is refused with that
    // target named, and any other failure gives the system's words.
    if (::stat(name.constData(), &target) != 0) {
        if (S_ISLNK(link.st_mode))
            return QStringLiteral("it is a link to %1, which does not exist; a link is followed only to a file "
                                  "that exists")
                .arg(PrintableName(QFileInfo(path).symLinkTarget()));
        return SystemWords(errno);
    }
    if (S_ISREG(target.st_mode))
        return QString();
    if (S_ISCHR(target.st_mode) && IsSinkDevice(QFileInfo(path).canonicalFilePath()))
        return QString();
    return NotRegular(target.st_mode);
}

QString PrintableName(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F)
            shown += QStringLiteral("\\x%1").arg(static_cast<int>(u), 2, 16, QLatin1Char('0'));
        else if ((u >= 0x80 && u < 0xA0) || (!c.isPrint() && !c.isSurrogate()))
            shown += QStringLiteral("\\u%1").arg(static_cast<int>(u), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

QString PrintableLines(const QString& text)
{
    // The text is split first so that each line feed survives; PrintableName alone would turn it
    // into "\x0a".
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = PrintableName(line);
    return lines.join(QLatin1Char('\n'));
}
