// quorra-upload given damaged and odd files: each is refused before the port opens, so the
// simulated device receives not a byte, and --check calls the same file a problem for the same
// reason. The real program against the simulator on a pseudo-terminal.
#include "upload_run.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace upload_run;

// A well-formed Intel HEX data record and the end-of-file record, both with CR LF line ends; most
// cases build a damaged file around them.
const std::string kRecord = ":10010000214601360121470136007EFE09D2190140\r\n";
const std::string kEnd = ":00000001FF\r\n";

struct DamagedCase {
    const char* name;
    std::string hex;       // app.hex
    // Changes the folder further (a loader, a FIFO); returns the FILE to give instead of app.hex.
    std::function<QString(const QDir&)> prepare;
    const char* said;      // the run and the check both say this
};

void PrintTo(const DamagedCase& c, std::ostream* os)
{
    *os << c.name;
}

// dir, sim, Start and Finish used below come from QuorraUploadTest, and WithParamInterface hands
// each instance one DamagedCase.
class DamagedInputTest : public QuorraUploadTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedInputTest, IsRefusedBeforeTheDeviceIsTouchedAndCheckSaysTheSame)
{
    const DamagedCase& c = GetParam();
    // The simulator starts first, so the port exists. A ReceivedTotal of 0 then shows the file was
    // refused before any byte went out, not that the device was missing.
    StartSim({});
    ASSERT_TRUE(WriteHex(c.hex));
    // A prepare that returns an empty string keeps app.hex as the FILE; the FIFO, /proc and folder
    // cases return a path of their own.
    QString file = c.prepare ? c.prepare(QDir(dir.path())) : QString();
    if (file.isEmpty())
        file = QString::fromLatin1(kHexName);

    Start({QStringLiteral("--json"), QStringLiteral("--model"), QStringLiteral("VR-10"), file});
    const Outcome run = Finish();
    // Every damaged input must end with exit status 2, in the run and in --check alike.
    EXPECT_EQ(run.exit, 2) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.said))) << run.err.toStdString();
    // Even a refused run must print JSON that parses.
    EXPECT_TRUE(run.jsonValid);
    EXPECT_EQ(sim->ReceivedTotal(), 0u) << "the port was opened for a file that cannot be sent";

    // --check reads the files by the upload's own rules, and says the same.
    Start({QStringLiteral("--json"), QStringLiteral("--check"), QStringLiteral("--model"), QStringLiteral("VR-10"),
           file});
    const Outcome check = Finish();
    EXPECT_EQ(check.exit, 2) << check.err.toStdString();
    bool filesItem = false;
    // Only the files item is looked at: it must fail and carry the same text as the run's error.
    // The other items are not examined.
    for (const QJsonObject& item : check.json) {
        if (item.value(QStringLiteral("item")).toString() != QLatin1String("files"))
            continue;
        filesItem = true;
        // With toBool(true), an item that lacks the ok key counts as true, so the expectation
        // fails instead of passing on it.
        EXPECT_FALSE(item.value(QStringLiteral("ok")).toBool(true));
        EXPECT_TRUE(item.value(QStringLiteral("text")).toString().contains(QString::fromLatin1(c.said)))
            << item.value(QStringLiteral("text")).toString().toStdString();
    }
    EXPECT_TRUE(filesItem);
}

// Returns an empty string so that, used as prepare, it keeps app.hex as the FILE while one of the
// model's loaders is replaced.
QString WriteFile(const QDir& dir, const char* name, const QByteArray& bytes)
{
    QFile f(dir.filePath(QString::fromLatin1(name)));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size());
    return QString();
}

QString Fifo(const QDir& dir, const char* name)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    // A file of that name is removed first, because mkfifo fails on a path that already exists.
    QFile::remove(path);
    EXPECT_EQ(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    return path;
}

// Each case's text must appear in the run's standard error and in --check's files item. Line
// numbers count from 1. The loader sizes are tested on both sides of their limits: exactly 32
// bytes for the first stage, 1 to 65536 for the second.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedInputTest,
    ::testing::Values(
        DamagedCase{"byte_order_mark", "\xEF\xBB\xBF" + kRecord + kEnd, {},
                    "line 1: the line does not start with \":\" (it starts with EF BB BF 3A)"},
        DamagedCase{"leading_blank_line", "\r\n" + kRecord + kEnd, {}, "line 1: a blank line comes before any record"},
        DamagedCase{"comment_in_front", "; firmware 2.1\r\n" + kRecord + kEnd, {},
                    "line 1: the line does not start with \":\""},
        DamagedCase{"s_record_text", "S00F000068656C6C6F202020202000003C\r\nS9030000FC\r\n", {},
                    "line 1: the line does not start with \":\""},
        DamagedCase{"empty", "", {}, "line 1: the file is empty"},
        DamagedCase{"checksum_of_a_later_record", kRecord + ":10011000214601360121470136007EFE09D2190141\r\n" + kEnd,
                    {}, "line 2: the checksum is 41, where the record's bytes give 30"},
        DamagedCase{"record_type_07", kRecord + ":00000007F9\r\n" + kEnd, {},
                    "line 2: record type 07 is not one of 00 to 05"},
        DamagedCase{"first_stage_31_bytes", kRecord + kEnd,
                    [](const QDir& d) { return WriteFile(d, "VR10/LEVEL1.BIN", QByteArray(31, 'L')); },
                    "LEVEL1.BIN: not a loader: it holds 31 bytes, where the processor's bootstrap loader takes "
                    "exactly 32"},
        DamagedCase{"first_stage_33_bytes", kRecord + kEnd,
                    [](const QDir& d) { return WriteFile(d, "VR10/LEVEL1.BIN", QByteArray(33, 'L')); },
                    "LEVEL1.BIN: not a loader: it holds 33 bytes"},
        DamagedCase{"second_stage_empty", kRecord + kEnd,
                    [](const QDir& d) { return WriteFile(d, "VR10/LEVEL2.BIN", QByteArray()); },
                    "LEVEL2.BIN: not a loader: it holds 0 bytes, where the second stage takes 1 to 65536"},
        DamagedCase{"second_stage_too_long", kRecord + kEnd,
                    [](const QDir& d) { return WriteFile(d, "VR10/LEVEL2.BIN", QByteArray(70000, 'M')); },
                    "LEVEL2.BIN: not a loader: it holds 70000 bytes, more than the 65536"},
        DamagedCase{"fifo_as_hex_file", kRecord + kEnd, [](const QDir& d) { return Fifo(d, "pipe.hex"); },
                    "pipe.hex: it is not a regular file but a FIFO (named pipe)"},
        DamagedCase{"fifo_as_first_stage", kRecord + kEnd,
                    [](const QDir& d) {
                        // The FIFO replaces the model's first-stage loader, and the case still
                        // gives app.hex as the FILE, so only the loader check can refuse it.
                        Fifo(d, "VR10/LEVEL1.BIN");
                        return QString();
                    },
                    "LEVEL1.BIN: not a loader: it is not a regular file but a FIFO (named pipe)"},
        DamagedCase{"proc_file", kRecord + kEnd, [](const QDir&) { return QStringLiteral("/proc/self/status"); },
                    "line 1: the line does not start with \":\""},
        DamagedCase{"folder", kRecord + kEnd,
                    [](const QDir& d) {
                        // A folder named like a hex file, which must be refused as a folder and
                        // not read as a file.
                        d.mkdir(QStringLiteral("folder.hex"));
                        return d.filePath(QStringLiteral("folder.hex"));
                    },
                    "folder.hex: it is not a regular file but a folder"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
