// bramlet-flash given damaged and odd files: each is refused before the port opens, so the
// simulated target receives not a byte, and --check calls the same file a problem for the same
// reason. The real program against the simulated controller on a pseudo-terminal.
#include "flash_run.h"
#include "wire_support.h"

#include <QDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace wire;
using namespace flashrun;

namespace {

// One case of the test. `name` names the test and is what PrintTo shows. `prepare` runs after a
// good Appl.sre is already in the folder: it may overwrite it or damage another file, and it
// returns an empty string to keep Appl.sre as the FILE. `arguments` go before the FILE. The whole
// of `said` must appear on the run's standard error, and its first line on the check's.
struct DamagedCase {
    const char* name;
    // Prepares the folder (Appl.sre is the run's FILE); returns the FILE to give, if another.
    std::function<QString(Rig&, const Application&)> prepare;
    QStringList arguments;
    const char* said;   // the run and the check both say this
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const DamagedCase& c, std::ostream* os)
{
    *os << c.name;
}

class DamagedInputTest : public ::testing::TestWithParam<DamagedCase> {};

// The application's text with one character of line `line` (1 for the first) changed.
QByteArray Flipped(const QByteArray& text, int line, int at)
{
    // Splitting on '\n' leaves each '\r' at the end of its line, so the join gives back CR LF
    // text. `line` must exist and `at` must fall inside it. Swapping to 'B' when the character is
    // 'A' and to 'A' otherwise always changes it. For example, Flipped(text, 3, 10) alters the
    // eleventh character of the third line, the second data record, so that record's checksum no
    // longer matches.
    QList<QByteArray> lines = text.split('\n');
    QByteArray& changed = lines[line - 1];
    changed[at] = changed[at] == 'A' ? 'B' : 'A';
    return lines.join('\n');
}

TEST_P(DamagedInputTest, IsRefusedBeforeTheTargetIsTouchedAndCheckSaysTheSame)
{
    const DamagedCase& c = GetParam();
    Rig rig;
    ASSERT_TRUE(rig.started);
    const Application appl = MakeApplication();
    // Written before prepare, so cases that damage only a loader or the pre-loader still have a
    // sound application to send.
    ASSERT_TRUE(WriteFile(rig.Path("Appl.sre"), appl.text));
    QString file = c.prepare(rig, appl);
    if (file.isEmpty())
        file = QStringLiteral("Appl.sre");

    // PortArgs adds --json, which the JSON checks further on depend on.
    Flash run(rig, PortArgs(rig) << c.arguments << file);
    // Status 2 is what every refusal of an input file must end with, whatever the damage.
    EXPECT_EQ(run.Finish(), 2) << run.err.toStdString();
    // The lines of a message after its first are indented on standard error.
    const QString err = QString::fromUtf8(run.err).replace(QStringLiteral("\n  "), QStringLiteral("\n"));
    EXPECT_TRUE(err.contains(QString::fromLatin1(c.said))) << run.err.toStdString();
    QJsonObject result;
    // Passes only if every standard output line is a JSON object with a kind and the last one is
    // the result.
    EXPECT_TRUE(run.JsonLinesParse(result)) << run.out.toStdString();
    EXPECT_EQ(result.value(QStringLiteral("status")).toString(), QStringLiteral("input-file"));
    // Zero received bytes shows the refusal came before anything was written to the port.
    EXPECT_EQ(rig.sim->ReceivedTotal(), 0u) << "the port was opened for a file that cannot be sent";
    // ESC or BEL on standard error would mean a file name was printed unescaped; the last case's
    // name holds both.
    EXPECT_FALSE(run.err.contains('\x1B') || run.err.contains('\x07')) << "a name reached the terminal raw";

    // --check reads the files with the run's own readers, and says the same.
    Flash check(rig, PortArgs(rig) << c.arguments << QStringLiteral("--check") << file);
    // The check must fail with the same status as the run.
    EXPECT_EQ(check.Finish(), 2) << check.err.toStdString();
    bool filesItem = false;
    // Every "files" item is checked. toBool(true) makes a missing "ok" count as success, so an
    // item without it fails the test.
    for (const QByteArray& line : check.out.split('\n')) {
        const QJsonObject item = QJsonDocument::fromJson(line).object();
        if (item.value(QStringLiteral("item")).toString() != QLatin1String("files"))
            continue;
        filesItem = true;
        EXPECT_FALSE(item.value(QStringLiteral("ok")).toBool(true)) << line.toStdString();
    }
    // Also fails when the check printed no "files" item at all.
    EXPECT_TRUE(filesItem) << check.out.toStdString();
    // Only the first line of `said` is looked for here, so the check's line breaking and indenting
    // do not matter.
    EXPECT_TRUE(QString::fromUtf8(check.err).contains(QString::fromLatin1(c.said).section(QLatin1Char('\n'), 0, 0)))
        << check.err.toStdString();
}

// The write's result is ignored. The empty return tells the test to keep Appl.sre as the FILE.
QString Write(Rig& rig, const char* name, const QByteArray& bytes)
{
    WriteFile(rig.Path(name), bytes);
    return QString();
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedInputTest,
    ::testing::Values(
        DamagedCase{"byte_order_mark_is_text_and_checked",
                    [](Rig& rig, const Application& a) {
                        return Write(rig, "Appl.sre", "\xEF\xBB\xBF" + Flipped(a.text, 3, 10));
                    },
                    {}, "Line 3 of the file 'Appl.sre' cannot be used:\nits checksum is"},
        DamagedCase{"leading_blank_is_text_and_checked",
                    [](Rig& rig, const Application& a) {
                        return Write(rig, "Appl.sre", "  \r\n " + Flipped(a.text, 2, 12));
                    },
                    {}, "Line 3 of the file 'Appl.sre' cannot be used:\nits checksum is"},
        DamagedCase{"comment_in_front",
                    [](Rig& rig, const Application& a) {
                        return Write(rig, "Appl.sre", "; built by make\r\n" + a.text);
                    },
                    {}, "The file 'Appl.sre' looks like text, not a binary image: line 1 begins \"; built by make\""},
        DamagedCase{"text_as_an_image",
                    [](Rig& rig, const Application&) {
                        return Write(rig, "Appl.sre", "Release notes\nversion 2\n");
                    },
                    {}, "--format binary sends it as raw bytes."},
        DamagedCase{"empty",
                    [](Rig& rig, const Application&) { return Write(rig, "Appl.sre", ""); },
                    {}, "The file 'Appl.sre' is empty: there is nothing to program."},
        DamagedCase{"blank_lines_only",
                    [](Rig& rig, const Application&) { return Write(rig, "Appl.sre", "\r\n\r\n  \n"); },
                    {}, "The file 'Appl.sre' holds only blank lines"},
        DamagedCase{"checksum_of_a_late_record",
                    [](Rig& rig, const Application& a) { return Write(rig, "Appl.sre", Flipped(a.text, 60, 14)); },
                    {}, "Line 60 of the file 'Appl.sre' cannot be used:\nits checksum is"},
        DamagedCase{"checksum_in_the_chip_loader",
                    [](Rig& rig, const Application&) {
                        // The first rig loader, damaged, is saved under the name that --cpu C167
                        // selects.
                        return Write(rig, "LoaderC167.sre", Flipped(rig.loaders[0].text, 1, 10));
                    },
                    {QStringLiteral("--cpu"), QStringLiteral("C167")},
                    "Line 1 of the file 'LoaderC167.sre' cannot be used:\nits checksum is"},
        DamagedCase{"checksum_in_the_other_processors_loader",
                    [](Rig& rig, const Application&) {
                        // The same damaged loader text, this time reached through --loader under
                        // another file name.
                        return Write(rig, "LoaderC168.sre", Flipped(rig.loaders[0].text, 1, 10));
                    },
                    {QStringLiteral("--loader"), QStringLiteral("LoaderC168.sre")},
                    "Line 1 of the file 'LoaderC168.sre' cannot be used:\nits checksum is"},
        DamagedCase{"empty_chip_loader",
                    [](Rig& rig, const Application&) { return Write(rig, "LoaderC167.sre", ""); },
                    {QStringLiteral("--cpu"), QStringLiteral("C167")},
                    "The file 'LoaderC167.sre' cannot be used as a chip loader"},
        DamagedCase{"pre_loader_empty",
                    [](Rig& rig, const Application&) { return Write(rig, "PreLoad.bin", ""); },
                    {}, "it holds 0 bytes, where the processor's bootstrap loader takes exactly 32."},
        DamagedCase{"pre_loader_31_bytes",
                    [](Rig& rig, const Application&) { return Write(rig, "PreLoad.bin", QByteArray(31, 'p')); },
                    {}, "it holds 31 bytes, where the processor's bootstrap loader takes exactly 32."},
        DamagedCase{"pre_loader_33_bytes",
                    [](Rig& rig, const Application&) { return Write(rig, "PreLoad.bin", QByteArray(33, 'p')); },
                    {}, "it holds 33 bytes, where the processor's bootstrap loader takes exactly 32."},
        DamagedCase{"fifo",
                    [](Rig& rig, const Application&) {
                        ::mkfifo(rig.Path("pipe.sre").toLocal8Bit().constData(), 0600);
                        return QStringLiteral("pipe.sre");
                    },
                    {}, "The file 'pipe.sre' cannot be opened.\nIt is not a regular file but a FIFO (named pipe)"},
        DamagedCase{"fifo_as_pre_loader",
                    [](Rig& rig, const Application&) {
                        // The removal comes first because mkfifo does not replace an existing
                        // file.
                        QFile::remove(rig.Path("PreLoad.bin"));
                        ::mkfifo(rig.Path("PreLoad.bin").toLocal8Bit().constData(), 0600);
                        // Appl.sre stays the FILE, so the pre-loader is the only thing at fault.
                        return QString();
                    },
                    {}, "The file 'PreLoad.bin' cannot be opened.\nIt is not a regular file but a FIFO (named pipe)"},
        DamagedCase{"proc_file", [](Rig&, const Application&) { return QStringLiteral("/proc/self/status"); },
                    {}, "The file '/proc/self/status' looks like text, not a binary image"},
        DamagedCase{"folder",
                    [](Rig& rig, const Application&) {
                        QDir(rig.dir.path()).mkdir(QStringLiteral("folder.sre"));
                        // A folder carrying the image's extension; it must still be refused as a
                        // folder.
                        return QStringLiteral("folder.sre");
                    },
                    {}, "The file 'folder.sre' cannot be opened.\nIt is a folder."},
        DamagedCase{"escape_bytes_in_the_name_are_shown_escaped",
                    [](Rig&, const Application&) { return QStringLiteral("\x1B]2;owned\x07.sre"); },
                    {}, "\\x1b]2;owned\\x07.sre"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
