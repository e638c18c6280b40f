/*
 * Tests the profile layer (CreateDefaultProfile, WriteProfile, ReadProfile, CreateProfile and the
 * profile list and last-used calls) through what it leaves in SettingsStore. ProfileTest collects
 * the profile warnings into warnings_, and ProfileUnwritableStore also collects the store error
 * reports into reports_. kDefaultSection is the exact first-run section in key order.
 * EveryFieldChanged gives a record to write, and FieldTexts flattens any record into strings in
 * that same key order, so two records compare as one list and a failure names the field.
 * Parameterised suites cover how stored text converts and how an unwritable store is handled.
 */
#include "profile.h"
#include "store_fixture.h"
#include "unwritable_store.h"

#include <QStringList>

using Pairs = QList<QPair<QString, QString>>;

namespace {

// The first-run "Default" section, exactly.
const Pairs kDefaultSection = {
    {"COMPort", "1"},
    {"COMDTREnable", "False"},
    {"COMHandshaking", "False"},
    {"COMInBufferSize", "2048"},
    {"COMOutBufferSize", "2048"},
    {"COMNullDiscard", "False"},
    {"COMSettings", "38400,N,8,1"},
    {"IndBusyDataAddr", ""},
    {"IndBusyDirAddr", ""},
    {"IndBusyOpenDrainAddr", ""},
    {"IndBusyMask", ""},
    {"IndBusyActLev", "0"},
    {"IndFailDataAddr", ""},
    {"IndFailDirAddr", ""},
    {"IndFailOpenDrainAddr", ""},
    {"IndFailMask", ""},
    {"IndFailActLev", "0"},
    {"PreLoaderFile", "PreLoad.bin"},
    {"AMD29F0x0LoaderFile", "LoaderAMD29F0x0.sre"},
    {"AMD29F0x0ApplFile", "ApplAMD29F0x0.sre"},
    {"AMD29F0x0ApplFileOffset", "00000000"},
    {"AT45D0x1LoaderFile", "LoaderAT45D0x1.sre"},
    {"AT45D0x1ApplFile", "ApplAT45D0x1.sre"},
    {"AT45D0x1ApplFileOffset", "00000000"},
    {"C167LoaderFile", "LoaderC167.sre"},
    {"C168LoaderFile", "LoaderC168.sre"},
    {"C167ApplFile", "Appl.sre"},
    {"C167ApplFileOffset", ""},
    {"DS1994LoaderFile", "LoaderDS1994.sre"},
    {"DS1994ApplFile", "ApplDS1994.sre"},
    {"DS1994ApplFileOffset", "00000000"},
    {"ProcessorCode", "C167"},
};

// Every field away from its default.
ProfileRecord EveryFieldChanged()
{
    // Several values carry what the INI file cannot hold as it is: blanks at the ends, a percent
    // sign, a backslash, a semicolon and an equals sign. COMOutBufferSize is negative and
    // IndFailActLev is 255, the largest level the read rules below keep.
    ProfileRecord r;
    r.COMPort = 7;
    r.COMDTREnable = true;
    r.COMHandshaking = true;
    r.COMInBufferSize = 100000;
    r.COMOutBufferSize = -5;
    r.COMNullDiscard = true;
    r.COMSettings = "115200,E,7,2";
    r.IndBusyDataAddr = "FFC0";
    r.IndBusyDirAddr = "FFC2";
    r.IndBusyOpenDrainAddr = "F1C0";
    r.IndBusyMask = "0001";
    r.IndBusyActLev = 1;
    r.IndFailDataAddr = "FFD0";
    r.IndFailDirAddr = "FFD2";
    r.IndFailOpenDrainAddr = "F1D0";
    r.IndFailMask = "0002";
    r.IndFailActLev = 255;
    r.PreLoaderFile = "/opt/line 1/pre.bin";
    r.AMD29F0x0LoaderFile = "la.sre";
    r.AMD29F0x0ApplFile = " ext appl.sre ";
    r.AMD29F0x0ApplFileOffset = "00010000";
    r.AT45D0x1LoaderFile = "ld.sre";
    r.AT45D0x1ApplFile = "data%20.bin";
    r.AT45D0x1ApplFileOffset = "";
    r.C167LoaderFile = "lc.sre";
    r.C168LoaderFile = "l8.sre";
    r.C167ApplFile = "C:\\fw\\appl;1=2.sre";
    r.C167ApplFileOffset = "7FFF0000";
    r.DS1994LoaderFile = "l94.sre";
    r.DS1994ApplFile = "a94.sre";
    r.DS1994ApplFileOffset = "1";
    r.ProcessorCode = "ST10F168";
    return r;
}

// Name comes first, then each field in kDefaultSection's key order, so key i of kDefaultSection
// sits at index i + 1 here. Booleans pass through QString::number as ints and show as "0" or "1".
QStringList FieldTexts(const ProfileRecord& r)
{
    return {r.Name, QString::number(r.COMPort), QString::number(r.COMDTREnable),
            QString::number(r.COMHandshaking), QString::number(r.COMInBufferSize),
            QString::number(r.COMOutBufferSize), QString::number(r.COMNullDiscard), r.COMSettings,
            r.IndBusyDataAddr, r.IndBusyDirAddr, r.IndBusyOpenDrainAddr, r.IndBusyMask,
            QString::number(r.IndBusyActLev), r.IndFailDataAddr, r.IndFailDirAddr,
            r.IndFailOpenDrainAddr, r.IndFailMask, QString::number(r.IndFailActLev),
            r.PreLoaderFile, r.AMD29F0x0LoaderFile, r.AMD29F0x0ApplFile, r.AMD29F0x0ApplFileOffset,
            r.AT45D0x1LoaderFile, r.AT45D0x1ApplFile, r.AT45D0x1ApplFileOffset, r.C167LoaderFile,
            r.C168LoaderFile, r.C167ApplFile, r.C167ApplFileOffset, r.DS1994LoaderFile,
            r.DS1994ApplFile, r.DS1994ApplFileOffset, r.ProcessorCode};
}

}  // namespace

class ProfileTest : public StoreFixture {
protected:
    // The handler goes in after the fixture is set up, so only warnings raised by the test body
    // land in warnings_.
    void SetUp() override
    {
        StoreFixture::SetUp();
        SetProfileWarningHandler([this](const QString& text) { warnings_ << text; });
    }
    void TearDown() override
    {
        // The handler captures this, so it is cleared before the test object and its warnings_ go
        // away.
        SetProfileWarningHandler(nullptr);
        StoreFixture::TearDown();
    }
    QStringList warnings_;
};

// ListSection keeps the store's order, so this checks each key, its value and their order.
TEST_F(ProfileTest, FirstRunWritesTheDefaultProfileExactly)
{
    CreateDefaultProfile();
    EXPECT_EQ(SettingsStore::ListSection("Profiles"), (Pairs{{"Default", "Default"}}));
    EXPECT_EQ(SettingsStore::ListSection("Default"), kDefaultSection);
}

// Both an edited value and a deleted key survive the second call, so a later start adds nothing to
// an existing Default section.
TEST_F(ProfileTest, LaterStartLeavesAnEditedDefaultUntouched)
{
    CreateDefaultProfile();
    ASSERT_TRUE(SettingsStore::Write("Default", "COMPort", "4"));
    ASSERT_TRUE(SettingsStore::DeleteKey("Default", "ProcessorCode"));
    CreateDefaultProfile();
    EXPECT_EQ(SettingsStore::Read("Default", "COMPort", ""), "4");
    EXPECT_EQ(SettingsStore::Read("Default", "ProcessorCode", "gone"), "gone");
}

TEST_F(ProfileTest, GarbledStoreIsRecreatedWithDefault)
{
    CreateDefaultProfile();
    // The length is given as 9 so that the leading NUL bytes stay in the text.
    SetStoreText(QByteArray("\x00\x01[\xff\xfe]=\n", 9));
    CreateDefaultProfile();
    EXPECT_EQ(SettingsStore::ListSection("Default"), kDefaultSection);
}

// The profile is registered by hand because WriteProfile only writes the section. The key count
// shows that Name is not stored as a key of its own.
TEST_F(ProfileTest, WriteThenReadGivesEveryFieldBack)
{
    const ProfileRecord written = EveryFieldChanged();
    SettingsStore::Write("Profiles", "Line 1", "Line 1");
    WriteProfile("Line 1", written);
    EXPECT_EQ(SettingsStore::ListSection("Line 1").size(), kDefaultSection.size());
    EXPECT_EQ(SettingsStore::Read("Line 1", "Line 1", "no name key"), "no name key");

    ProfileRecord read;
    // The lower-case name still finds the section and its registration, since names compare
    // without case. The record takes its Name from the argument, not from the store.
    ReadProfile("line 1", read);
    EXPECT_EQ(read.Name, "line 1");
    ProfileRecord expected = written;
    expected.Name = "line 1";
    EXPECT_EQ(FieldTexts(read), FieldTexts(expected));
    EXPECT_TRUE(warnings_.isEmpty());
}

// ReadProfile warns but still reads. The second case shows that "NoProfile" draws the warning even
// while it is registered.
TEST_F(ProfileTest, UnregisteredOrNoProfileNameWarnsAndStillReads)
{
    CreateDefaultProfile();
    WriteProfile("Ghost", EveryFieldChanged());  // a section without registration
    ProfileRecord r;
    ReadProfile("Ghost", r);
    EXPECT_EQ(warnings_, QStringList{"The Profile 'Ghost' is not a valid Profile!"});
    EXPECT_EQ(r.COMPort, 7);

    SettingsStore::Write("Profiles", "NoProfile", "NoProfile");
    warnings_.clear();
    ReadProfile("noprofile", r);
    EXPECT_EQ(warnings_, QStringList{"The Profile 'noprofile' is not a valid Profile!"});
    // An empty section gives a complete record of defaults.
    EXPECT_EQ(r.Name, "noprofile");
    EXPECT_EQ(r.COMPort, 1);
    EXPECT_EQ(r.COMInBufferSize, 2048);
    EXPECT_FALSE(r.COMDTREnable);
    EXPECT_EQ(r.COMSettings, "");
}

// One conversion case: the Default key to change, the text stored under it or nullptr to delete
// it, and the expected field text.
struct StoredText {
    const char* name;
    const char* key;
    const char* text;  // nullptr: key missing
    QString expected;  // field read back, as FieldTexts shows it
};

class ProfileReadRules : public StoreFixture, public ::testing::WithParamInterface<StoredText> {};

// Before the read, the record is preset away from every default (COMPort 99, DTR true, buffer 1,
// level 9), so a field that ReadProfile left untouched cannot pass for a fallback.
TEST_P(ProfileReadRules, ConvertsOrFallsBackToTheDefault)
{
    CreateDefaultProfile();
    const StoredText& c = GetParam();
    if (c.text)
        ASSERT_TRUE(SettingsStore::Write("Default", c.key, c.text));
    else
        ASSERT_TRUE(SettingsStore::DeleteKey("Default", c.key));
    ProfileRecord r;
    r.COMPort = 99;
    r.COMDTREnable = true;
    r.COMInBufferSize = 1;
    r.IndFailActLev = 9;
    ReadProfile("Default", r);
    const QStringList fields = FieldTexts(r);
    // Maps the key to its FieldTexts index. COMPort is entry 0 of kDefaultSection, so it is
    // fields[1]. An unknown key gives -1 and stops the test at ASSERT_GT.
    const int index = [&] {
        for (int i = 0; i < kDefaultSection.size(); ++i)
            if (kDefaultSection[i].first == QLatin1String(c.key))
                return i + 1;
        return -1;
    }();
    ASSERT_GT(index, 0);
    EXPECT_EQ(fields[index], c.expected);
}

// Worked cases: "-1" reads as true but "yes" as false. "COM3" and "70000" fall back to port 1. A
// negative buffer is kept, while an empty one falls back to 2048. Level 256 gives 0 where 255 is
// kept.
INSTANTIATE_TEST_SUITE_P(
    Values, ProfileReadRules,
    ::testing::Values(StoredText{"truth_upper", "COMDTREnable", "TRUE", "1"},
                      StoredText{"truth_lower", "COMDTREnable", "true", "1"},
                      StoredText{"truth_false_mixed", "COMDTREnable", "fAlSe", "0"},
                      StoredText{"truth_minus_one", "COMDTREnable", "-1", "1"},
                      StoredText{"truth_zero", "COMDTREnable", "0", "0"},
                      StoredText{"truth_junk", "COMDTREnable", "yes", "0"},
                      StoredText{"truth_missing", "COMNullDiscard", nullptr, "0"},
                      StoredText{"port_number", "COMPort", "12", "12"},
                      StoredText{"port_not_a_number", "COMPort", "COM3", "1"},
                      StoredText{"port_too_big", "COMPort", "70000", "1"},
                      StoredText{"port_missing", "COMPort", nullptr, "1"},
                      StoredText{"buffer_negative", "COMInBufferSize", "-4096", "-4096"},
                      StoredText{"buffer_empty", "COMInBufferSize", "", "2048"},
                      StoredText{"level_255", "IndFailActLev", "255", "255"},
                      StoredText{"level_256", "IndFailActLev", "256", "0"},
                      StoredText{"text_missing", "COMSettings", nullptr, ""}),
    [](const ::testing::TestParamInfo<StoredText>& info) { return std::string(info.param.name); });

// CreateProfile on an existing section overwrites every default key with Default's current values
// (COMPort 3, not Bench's 7), keeps the unknown key Extra after them, and registers the name.
TEST_F(ProfileTest, CreateProfileCopiesDefaultOverExistingKeys)
{
    CreateDefaultProfile();
    ASSERT_TRUE(SettingsStore::Write("Default", "COMPort", "3"));
    WriteProfile("Bench", EveryFieldChanged());
    ASSERT_TRUE(SettingsStore::Write("Bench", "Extra", "kept"));
    CreateProfile("Bench");
    EXPECT_EQ(SettingsStore::Read("Profiles", "Bench", ""), "Bench");
    Pairs expected = kDefaultSection;
    expected[0].second = "3";
    expected.append(QPair<QString, QString>("Extra", "kept"));
    EXPECT_EQ(SettingsStore::ListSection("Bench"), expected);

    // Creating Default again registers no second entry and leaves the Default section as it was.
    CreateProfile("Default");
    EXPECT_EQ(SettingsStore::ListSection("Profiles"), (Pairs{{"Default", "Default"}, {"Bench", "Bench"}}));
    EXPECT_EQ(SettingsStore::Read("Default", "COMPort", ""), "3");
}

// Adds the store error reports to what ProfileTest collects. The handler is cleared before the
// base TearDown, as in ProfileTest.
class ProfileUnwritableStore : public ProfileTest,
                               public ::testing::WithParamInterface<UnwritableCase> {
protected:
    void SetUp() override
    {
        ProfileTest::SetUp();
        SetStoreErrorHandler([this](const QString& text) { reports_ << text; });
    }
    void TearDown() override
    {
        SetStoreErrorHandler(nullptr);
        ProfileTest::TearDown();
    }
    QStringList reports_;
};

// First run with a store that cannot be written: the built-in defaults serve, what is written
// stays in memory and reads back, and the failure is reported once, naming the file and why.
TEST_P(ProfileUnwritableStore, FirstRunGoesOnWithTheValuesInMemory)
{
    // The store is made unwritable before the first call, so nothing ever reaches the file.
    UnwritableStore store(GetParam().how, SettingsStore::FilePath());
    ASSERT_TRUE(store.Ok());
    EXPECT_FALSE(CreateDefaultProfile());
    ProfileRecord expected;
    expected.Name = "Default";
    ProfileRecord record;
    ReadProfile("Default", record);
    EXPECT_EQ(FieldTexts(record), FieldTexts(expected));

    ProfileRecord changed = EveryFieldChanged();
    EXPECT_FALSE(WriteProfile("Default", changed));
    EXPECT_FALSE(CreateProfile("Line 2"));
    ReadProfile("line 2", record);
    changed.Name = "line 2";
    EXPECT_EQ(FieldTexts(record), FieldTexts(changed));
    EXPECT_EQ(ProfileNames(), QStringList({"Default", "Line 2"}));
    EXPECT_FALSE(SaveLastUsedProfile("Line 2"));
    EXPECT_EQ(LastUsedProfile(), "Line 2");
    EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join(" | ").toStdString();

    // Several writes failed, but exactly one report is expected.
    ASSERT_EQ(reports_.size(), 1) << reports_.join(" | ").toStdString();
    const QString head = "The settings file '" + SettingsStore::FilePath() + "' cannot be written:\n";
    EXPECT_TRUE(reports_[0].startsWith(head)) << reports_[0].toStdString();
    EXPECT_TRUE(reports_[0].contains(QString::fromLatin1(GetParam().reason))) << reports_[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Stores, ProfileUnwritableStore, ::testing::ValuesIn(kUnwritableCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A new profile is registered only once its section is in the store: when the store refuses the
// first write of CreateProfile, the name is not registered yet.
TEST_F(ProfileTest, NewProfileIsRegisteredAfterItsSection)
{
    CreateDefaultProfile();
    UnwritableStore store(Unwritable::ReadOnlyFolder, SettingsStore::FilePath());
    ASSERT_TRUE(store.Ok());
    QStringList namesAtFirstFailure;
    // The handler records the profile list at the moment a failure is reported.
    SetStoreErrorHandler([&](const QString&) { namesAtFirstFailure = ProfileNames(); });
    EXPECT_FALSE(CreateProfile("Line 2"));
    SetStoreErrorHandler(nullptr);
    EXPECT_EQ(namesAtFirstFailure, QStringList({"Default"}));
    EXPECT_EQ(SettingsStore::ListSection("Profiles"), (Pairs{{"Default", "Default"}}));
}
