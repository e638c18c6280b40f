// The station log's line, the same for both programs, and its writing whole or not at all.
#include "station_log.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

TEST(StationLog, OneLineOfEightFieldsInUtc)
{
    StationLogLine line;
    line.time = QDateTime(QDate(2026, 5, 2), QTime(12, 14, 3, 512), QTimeZone(2 * 3600));
    line.port = QStringLiteral("rfc2217://rack3:3001");
    line.file = QStringLiteral("fw\t1.hex");
    line.sha256 = "9f86d0";
    line.target = QStringLiteral("VR-10");
    line.result = QStringLiteral("target-error");
    line.seconds = 3.14;
    line.failure = QStringLiteral("records, line 3\nanswer 43h");
    // The time goes from +02:00 to UTC with its milliseconds kept, the tab in the file name and
    // the newline in the failure become spaces, and 3.14 seconds is rounded to one decimal.
    EXPECT_EQ(FormatStationLogLine(line),
              QByteArray("2026-05-02T10:14:03.512Z\trfc2217://rack3:3001\tfw 1.hex\t9f86d0\tVR-10\ttarget-error\t3.1\t"
                         "records, line 3 answer 43h\n"));
    StationLogLine empty;
    empty.time = line.time;
    // An unset line keeps all eight fields, with "-" for each empty text field and "0.0" for zero
    // seconds.
    EXPECT_EQ(FormatStationLogLine(empty), QByteArray("2026-05-02T10:14:03.512Z\t-\t-\t-\t-\t-\t0.0\t-\n"));
}

TEST(StationLog, WrittenWholeOrNotAtAllWithItsReason)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("station.log"));
    StationLogLine line;
    line.time = QDateTime::currentDateTimeUtc();
    line.result = QStringLiteral("done");
    QString why;
    ASSERT_TRUE(AppendStationLog(path, line, &why)) << why.toStdString();
    // The second append must follow the first rather than replace it, so the file holds exactly
    // two formatted lines.
    ASSERT_TRUE(AppendStationLog(path, line, &why)) << why.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), FormatStationLogLine(line) + FormatStationLogLine(line));

    // /dev/full lets the open succeed but fails the write, so the reason is the system's text for
    // that error; a directory fails with some non-empty reason.
    EXPECT_FALSE(AppendStationLog(QStringLiteral("/dev/full"), line, &why));
    EXPECT_EQ(why, QStringLiteral("No space left on device"));
    EXPECT_FALSE(AppendStationLog(dir.path(), line, &why)) << "a folder";
    EXPECT_FALSE(why.isEmpty());
}

TEST(StationLog, HashesRegularFilesOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fw.hex"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(":00000001FF\n");
    file.close();
    // The result is the hex text of the SHA-256 of the file's bytes, checked against Qt's hash of
    // the same bytes.
    EXPECT_EQ(FileSha256(path),
              QCryptographicHash::hash(":00000001FF\n", QCryptographicHash::Sha256).toHex());
    // A device or a missing file gives an empty string instead of a hash, so callers test for
    // emptiness.
    EXPECT_TRUE(FileSha256(QStringLiteral("/dev/zero")).isEmpty()) << "a device never ends";
    EXPECT_TRUE(FileSha256(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

}  // namespace

// The log never waits on a FIFO nor makes a file where a dangling link points; a regular file, a
// file not there yet and /dev/null are taken.
TEST(StationLog, OpensRegularFilesOnly)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString nowhere = dir.filePath(QStringLiteral("nowhere.log"));
    const QString dangling = dir.filePath(QStringLiteral("dangling.log"));
    // Opening through this link would create nowhere.log; checking later that it still does not
    // exist shows Open refused without creating it.
    ASSERT_TRUE(QFile::link(nowhere, dangling));
    QString why;
    StationLog toFifo;
    EXPECT_FALSE(toFifo.Open(fifo, &why));
    EXPECT_EQ(why, QStringLiteral("it is not a regular file but a FIFO (named pipe)"));
    StationLog toDangling;
    EXPECT_FALSE(toDangling.Open(dangling, &why));
    EXPECT_TRUE(why.startsWith(QStringLiteral("it is a link to "))) << why.toStdString();
    EXPECT_FALSE(QFile::exists(nowhere));
    StationLog fresh;
    // A path that does not yet exist is accepted, and so is /dev/null, though it is not a regular
    // file.
    EXPECT_TRUE(fresh.Open(dir.filePath(QStringLiteral("station.log")), &why));
    StationLog null;
    EXPECT_TRUE(null.Open(QStringLiteral("/dev/null"), &why));
}
