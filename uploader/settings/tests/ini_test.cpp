// INI semantics as tables of cases.
#include "ini.h"
#include "ini_write_rule.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <string>

namespace {

// Each fixture owns a fresh temporary folder; the file exists only after put, so cases without
// content test a missing file.
struct IniFixture {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("test.ini"));

    void put(const QByteArray& content) const
    {
        QFile file(path);
        // ASSERT_TRUE returns from put only, so a failed open stops the write but the calling test
        // goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QByteArray get() const
    {
        QFile file(path);
        // A marker instead of empty bytes, so a missing file never compares equal to an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
    }
};

// Test names take no "-": rows are named with it for reading, shown with "_".
struct {
    template <typename Info>
    std::string operator()(const Info& info) const
    {
        // For example, names-ignore-case is shown as names_ignore_case.
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    }
} RowName;

// ---- reading ----

struct ReadCase {
    std::string name;
    std::optional<QByteArray> file;  // nothing: no file at all
    QString section;
    QString key;
    QString defaultValue;
    // Passed to ReadIniString as is; the cut rows show that the result keeps at most bufferSize -
    // 1 characters.
    int bufferSize;
    QString expected;
};

class IniRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, GivesValueOrDefault)
{
    const ReadCase& c = GetParam();
    IniFixture fx;
    if (c.file)
        fx.put(*c.file);
    EXPECT_EQ(ReadIniString(fx.path, c.section, c.key, c.defaultValue, c.bufferSize), c.expected);
}

const QString kLong300 = QString(300, QLatin1Char('x'));
const QString kLong2000 = QString(2000, QLatin1Char('y'));
// A byte table followed by 5000 bytes of 0x01: the read case expects the default from it, and the
// write case expects it kept unchanged with the new section appended.
const QByteArray kBinary = QByteArray::fromHex(
    "00ff5b0d0a3d3d5d00fe0a5b5b5d5d3d0a7f800d0d0a00003d414243") + QByteArray(5000, '\x01');

// Rows fix the reading rules. Section and key names ignore case, only the first of duplicate keys
// counts, and blanks around the value go unless it is quoted. A key line needs '=', and comment
// lines and keys of other sections are not found. An empty value is returned rather than the
// default, and text that is not valid UTF-8 is taken as Latin-1. A value or default longer than
// bufferSize - 1 is cut: 300 characters with 266 give 265.
const ReadCase kReadCases[] = {
    {"exact-case", "[INIFiles]\nlanguage=DE.ini\n", "INIFiles", "language", "US.ini", 1024, "DE.ini"},
    {"names-ignore-case", "[inifiles]\nLANGUAGE=DE.ini\n", "INIFiles", "language", "US.ini", 1024,
     "DE.ini"},
    {"missing-file", std::nullopt, "INIFiles", "language", "US.ini", 1024, "US.ini"},
    {"missing-section", "[Other]\nlanguage=DE.ini\n", "INIFiles", "language", "US.ini", 1024,
     "US.ini"},
    {"missing-key", "[INIFiles]\ncustomer=QY.ini\n", "INIFiles", "language", "US.ini", 1024,
     "US.ini"},
    {"key-of-next-section", "[A]\n[B]\nkey=1\n", "A", "key", "none", 1024, "none"},
    {"text-after-first-equals", "[S]\nkey=a=b\n", "S", "key", "", 1024, "a=b"},
    {"blanks-around-equals", "[S]\n  key  =  some value  \n", "S", "key", "", 1024, "some value"},
    {"empty-value-is-not-default", "[S]\nkey=\n", "S", "key", "none", 1024, ""},
    {"key-without-equals", "[S]\nkey\nother=1\n", "S", "key", "none", 1024, "none"},
    {"line-after-key-without-equals", "[S]\nkey\nother=1\n", "S", "other", "none", 1024, "1"},
    {"comment-is-no-key", "[S]\n;key=1\n#key=2\n", "S", "key", "none", 1024, "none"},
    {"first-of-two", "[S]\nkey=1\nkey=2\n", "S", "key", "", 1024, "1"},
    {"crlf-lines", "[S]\r\nkey=v\r\n", "S", "key", "", 1024, "v"},
    {"no-final-line-end", "[S]\nkey=v", "S", "key", "", 1024, "v"},
    {"blanks-in-header", "[ S ]\nkey=v\n", "S", "key", "", 1024, "v"},
    {"quoted-value", "[S]\nkey=\"a b\"\n", "S", "key", "", 1024, "a b"},
    {"cut-at-265", "[Buttons]\nButton1=" + kLong300.toLatin1() + "\n", "Buttons", "Button1", "", 266,
     kLong300.left(265)},
    {"cut-at-1023", "[S]\nkey=" + kLong2000.toLatin1() + "\n", "S", "key", "", 1024,
     kLong2000.left(1023)},
    {"exact-fit-1023", "[S]\nkey=" + kLong2000.left(1023).toLatin1() + "\n", "S", "key", "", 1024,
     kLong2000.left(1023)},
    {"default-cut-too", std::nullopt, "S", "key", kLong300, 266, kLong300.left(265)},
    {"binary-file", kBinary, "S", "key", "dflt", 1024, "dflt"},
    {"binary-value", "[S]\nkey=a\xff\xfe" "b\x00tail\n", "S", "key", "", 1024,
     QString::fromLatin1("a\xff\xfe" "b")},
    {"latin1-text", "[S]\nname=Fran\xe7" "ais\n", "S", "name", "", 1024, QString::fromUtf8("Français")},
    {"utf8-text", QString::fromUtf8("[S]\nname=Français\n").toUtf8(), "S", "name", "", 1024,
     QString::fromUtf8("Français")},
    {"unclosed-header", "[S\nkey=v\n", "S", "key", "", 1024, "v"},
    {"truncated-utf8-at-end-is-latin1", "[S]\nname=M\xc3\xbcller\nlast=\xc3", "S", "name", "", 1024,
     QString::fromLatin1("M\xc3\xbcller")},
    {"utf8-signature-before-first-section", "\xef\xbb\xbf[S]\nkey=v\n", "S", "key", "", 1024, "v"},
    {"blanks-inside-quotes-kept", "[S]\nkey=\"  v  \"\n", "S", "key", "", 1024, "  v  "},
};

INSTANTIATE_TEST_SUITE_P(Cases, IniRead, ::testing::ValuesIn(kReadCases),
                         RowName);

// ---- writing ----

struct WriteCase {
    std::string name;
    std::optional<QByteArray> file;
    QString section;
    QString key;
    QString value;
    // The whole file as it must be after the write, byte for byte.
    QByteArray expected;
};

class IniWrite : public ::testing::TestWithParam<WriteCase> {};

// Beside the exact bytes, an existing file is also checked against the write rule using its
// content from before, and the value must read back, the default text marking a key that was not
// found.
TEST_P(IniWrite, ChangesOneLineKeepsTheRest)
{
    const WriteCase& c = GetParam();
    IniFixture fx;
    if (c.file)
        fx.put(*c.file);
    const QByteArray before = fx.get();
    ASSERT_TRUE(WriteIniString(fx.path, c.section, c.key, c.value));
    EXPECT_EQ(fx.get(), c.expected);
    if (c.file) {
        EXPECT_EQ(ini_rule::WriteRuleBroken(before, fx.get(), c.section, c.key, c.value), QString());
    }
    EXPECT_EQ(ReadIniString(fx.path, c.section, c.key, QStringLiteral("<default>"), 1024), c.value);
}

// Comments, a spaced key, a blank line and a last line without a line end, all of which the write
// cases must keep.
const QByteArray kProgramFile =
    "; Quorra settings\n"
    "[ComSettings]\n"
    "; the port of the bench adapter\n"
    "comport = 3\n"
    "baudrate=19200\n"
    "\n"
    "[INIFiles]\n"
    "language=US.ini\n"
    "; end of file";

// A replaced line keeps its key spelling and spacing (comport = 4). A new key goes after the
// section's last key, before the blank line, and a new section comes after the last line is ended
// and one blank line. Line ends follow a file using CRLF, while new and empty files get LF. A line
// without '=' is not a key, so the new key goes straight under the header.
const WriteCase kWriteCases[] = {
    {"creates-file", std::nullopt, "ComSettings", "comport", "2", "[ComSettings]\ncomport=2\n"},
    {"replaces-keeping-comments-order-spelling", kProgramFile, "comsettings", "COMPORT", "4",
     QByteArray(kProgramFile).replace("comport = 3", "comport = 4")},
    {"adds-key-after-last-key-of-section", kProgramFile, "ComSettings", "parity", "none",
     QByteArray(kProgramFile).replace("baudrate=19200\n", "baudrate=19200\nparity=none\n")},
    {"adds-section-at-end", kProgramFile, "HISTORY", "lastdir", "/home/op/hex/",
     kProgramFile + "\n\n[HISTORY]\nlastdir=/home/op/hex/\n"},
    {"adds-key-to-last-section-without-line-end", "[S]\na=1", "S", "b", "2", "[S]\na=1\nb=2\n"},
    {"keeps-crlf", "[S]\r\na=1\r\n", "S", "a", "22", "[S]\r\na=22\r\n"},
    {"new-lines-follow-crlf", "[S]\r\na=1\r\n", "T", "b", "2", "[S]\r\na=1\r\n\r\n[T]\r\nb=2\r\n"},
    {"keeps-key-without-equals", "[S]\nodd line\n", "S", "k", "v", "[S]\nk=v\nodd line\n"},
    {"keeps-binary-bytes", kBinary, "S", "k", "v", kBinary + "\r\n\r\n[S]\r\nk=v\r\n"},
    {"empty-file", "", "S", "k", "v", "[S]\nk=v\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, IniWrite, ::testing::ValuesIn(kWriteCases),
                         RowName);

// ---- the rule of every write: one line changed or added (or one section), the value reads back,
// nothing else reads differently; or the write is refused and the file stays as it was ----

struct RuleCase {
    std::string name;
    QByteArray file;
    QString section;
    QString key;
    QString value;
    bool stored;
};

class IniWriteRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(IniWriteRule, StoresKeepingTheRuleOrRefuses)
{
    const RuleCase& c = GetParam();
    IniFixture fx;
    fx.put(c.file);
    EXPECT_EQ(WriteIniString(fx.path, c.section, c.key, c.value), c.stored);
    // A stored write is judged by the rule checker against the file as it was, not by exact bytes.
    if (c.stored) {
        EXPECT_EQ(ini_rule::WriteRuleBroken(c.file, fx.get(), c.section, c.key, c.value), QString());
    } else {
        EXPECT_EQ(fx.get(), c.file);
    }
}

// Its single ç byte is not valid UTF-8, so the file reads as Latin-1 (as in the latin1-text read
// row) and takes only text that Latin-1 can spell.
const QByteArray kLatin1File = "[S]\nname=Fran\xe7" "ais\n";
const QByteArray kUtf8File = QString::fromUtf8("[S]\nname=Français\n").toUtf8();
const QByteArray kPlainFile = "[S]\na=1\n";

// A write is refused when its text cannot be spelled in the file's encoding, or when it would
// change how other lines decode: replacing the only invalid bytes of a file that is otherwise
// UTF-8 would re-decode the name line. It is also refused when the key or section would not read
// back as written: brackets, comment signs, '=', outer blanks, empty names or a carriage return in
// the value. Values with outer blanks or quotes are stored.
const RuleCase kRuleCases[] = {
    {"latin1-file-cyrillic-key-refused", kLatin1File, "S", QString::fromUtf8("ключ"), "1", false},
    {"latin1-file-cyrillic-value-refused", kLatin1File, "S", "k", QString::fromUtf8("ключ"), false},
    {"latin1-file-latin1-names-and-value", kLatin1File, "S", QString::fromUtf8("clé"),
     QString::fromUtf8("été"), true},
    {"utf8-file-cyrillic-key-and-value", kUtf8File, "S", QString::fromUtf8("ключ"),
     QString::fromUtf8("значение"), true},
    {"truncated-utf8-at-end-other-key", "[S]\nname=M\xc3\xbcller\nlast=\xc3", "S", "other", "1",
     true},
    {"replacing-only-bad-bytes-would-redecode-refused", "[S]\nname=M\xc3\xbcller\nbad=\xff\n", "S",
     "bad", "ok", false},
    {"replacing-only-bad-bytes-of-ascii-file", "[S]\nname=Muller\nbad=\xff\n", "S", "bad", "ok", true},
    {"utf8-signature-kept", "\xef\xbb\xbf[S]\na=1\n", "S", "a", "2", true},
    {"utf8-signature-alone", "\xef\xbb\xbf", "S", "a", "2", true},
    {"last-line-ending-in-carriage-return", "[T]\nb=1\r", "S", "a", "2", true},
    {"key-opening-section-refused", kPlainFile, "S", "[T]", "1", false},
    {"key-opening-semicolon-comment-refused", kPlainFile, "S", ";a", "1", false},
    {"key-opening-hash-comment-refused", kPlainFile, "S", "#a", "1", false},
    {"key-with-equals-refused", kPlainFile, "S", "a=b", "1", false},
    {"key-with-leading-blank-refused", kPlainFile, "S", " a", "1", false},
    {"key-with-trailing-tab-refused", kPlainFile, "S", "a\t", "1", false},
    {"empty-key-refused", kPlainFile, "S", "", "1", false},
    {"section-with-trailing-blank-refused", kPlainFile, "S ", "a", "1", false},
    {"section-with-close-bracket-refused", kPlainFile, "S]T", "a", "1", false},
    {"empty-section-refused", kPlainFile, "", "a", "1", false},
    {"value-with-carriage-return-refused", kPlainFile, "S", "a", "x\ry", false},
    {"value-with-outer-blanks", kPlainFile, "S", "a", "  v  ", true},
    {"value-in-double-quotes", kPlainFile, "S", "a", "\"v\"", true},
    {"value-in-apostrophes", kPlainFile, "S", "a", "'v'", true},
    {"value-of-blanks-only", kPlainFile, "S", "b", "   ", true},
    {"value-with-inner-quote", kPlainFile, "S", "b", "a\"b", true},
    {"key-of-later-duplicate-section", "[S]\na=1\n[S]\nb=2\n", "S", "b", "3", true},
    {"key-also-before-any-section", "b=0\n[S]\na=1\n", "S", "b", "1", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, IniWriteRule, ::testing::ValuesIn(kRuleCases), RowName);

// The value would bring its own [ComSettings] line into the file, so the whole write is refused
// and the file keeps every byte.
TEST(IniWriteRefused, LineBreakInValueLeavesFileAlone)
{
    IniFixture fx;
    fx.put(kProgramFile);
    EXPECT_FALSE(WriteIniString(fx.path, QStringLiteral("HISTORY"), QStringLiteral("lastdir"),
                                QStringLiteral("/tmp/a\n[ComSettings]\ncomport=9")));
    EXPECT_EQ(fx.get(), kProgramFile);
}

// WriteIniString creates no folders: the missing one makes it fail and leaves no file behind.
TEST(IniWriteRefused, MissingFolderFailsWithoutCreatingAnything)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no-such-folder/Quorra.ini"));
    EXPECT_FALSE(WriteIniString(path, QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
