// Bootstrap and chip loader download against the simulated controller.

#include "wire_support.h"

#include <gtest/gtest.h>

using namespace wire;

namespace {

// A tick this short makes each wait give up after a few milliseconds.
constexpr int kFastTickMs = 2;

// A loader goes out as part 1 followed by part 2, so this concatenation is the byte order the wire
// must show.
QByteArray Images(const Loader& l)
{
    return l.part1 + l.part2;
}

// A boot from a fresh port sends one zero byte, the pre-loader, then the first loader's two
// images. It returns 1 and leaves four panel 1 texts in order.
TEST(LoaderWire, BootstrapSendsTriggerPreLoaderAndBothImages)
{
    Rig rig;
    ASSERT_TRUE(rig.started && rig.Open());
    EXPECT_EQ(BootstrapTarget(rig.comm, rig.host), 1);
    const QByteArray expected = QByteArray(1, '\0') + rig.preLoader + Images(rig.loaders[0]);
    const QByteArray wire = rig.Wire();
    // Checking the length first makes a wrong count show as a size rather than as a byte-by-byte
    // difference.
    ASSERT_EQ(wire.size(), 1 + kPreLoaderLength + kPart1Size + kPart2Size);
    EXPECT_EQ(wire, expected);
    const QString loader = QStringLiteral("C167: Sending Loader ") + CurrentProfile.C167LoaderFile;
    EXPECT_EQ(rig.host.history[0],
              QStringList({QStringLiteral("Sending PreLoader ") + CurrentProfile.PreLoaderFile
                               + QStringLiteral(" ..."),
                           loader + QStringLiteral(" Part 1 ..."), loader + QStringLiteral(" Part 2 ..."),
                           loader + QStringLiteral(" Part 2 ..., Done")}));
    EXPECT_TRUE(rig.host.boxes.isEmpty());
    EXPECT_EQ(rig.host.notResponding, 0);
    EXPECT_EQ(rig.sim->GetStats().lastLoader, "CPU");
}

// After a normal boot, a reload for external flash sends a four-byte command and then loaders[1]'s
// images. Panel 1's history still begins with the pre-loader text from the boot.
TEST(LoaderWire, ReloadSendsCommandThenImagesWithoutWaiting)
{
    Rig rig;
    ASSERT_TRUE(rig.started && rig.Open());
    ASSERT_TRUE(rig.Boot(TargetMemory::CpuFlash));
    // Clearing what the simulator received leaves only the reload's bytes for Wire().
    rig.sim->ClearReceived();
    // Both counters are summed, so either kind of event pass during the reload counts as the loop
    // having run.
    const long eventsBefore = rig.host.doEvents + rig.host.pendingPasses;
    SendLoader(rig.comm, rig.host, TargetMemory::ExternalFlash, LoaderMode::Reload);
    EXPECT_EQ(rig.Wire(), QByteArray("\x53\x52\x01\xFE") + Images(rig.loaders[1]));
    EXPECT_EQ(rig.host.StatusText(1), QStringLiteral("AMD29F0x0: Sending Loader ")
                                          + CurrentProfile.AMD29F0x0LoaderFile
                                          + QStringLiteral(" Part 2 ..., Done"));
    EXPECT_EQ(rig.host.history[0].first(), QStringLiteral("Sending PreLoader ") + CurrentProfile.PreLoaderFile + QStringLiteral(" ..."));
    EXPECT_TRUE(rig.host.history[0].contains(QStringLiteral("Sending ReLoader ...")));
    EXPECT_GT(rig.host.doEvents + rig.host.pendingPasses, eventsBefore) << "the event loop ran in the wait";
    EXPECT_EQ(rig.sim->GetStats().reloads, 1);
    EXPECT_EQ(rig.sim->GetStats().lastLoader, "AMD29F0x0");
}

// One processor case: the profile's code, the byte the target answers with, and BootstrapTarget's
// expected result, 1 for loaded and 0 for refused.
struct CpuCase {
    const char* name;
    const char* processorCode;
    uint8_t targetId;
    int result;
    const char* prefix;     // of the loader text, or the box shown
    bool byIdentification = false;   // the identification byte picks the processor
};

class ProcessorCodeTest : public ::testing::TestWithParam<CpuCase> {};

TEST_P(ProcessorCodeTest, ChoosesIdentificationByteAndLoader)
{
    const CpuCase& c = GetParam();
    targetsim::Options o;
    o.idByte = c.targetId;
    Rig rig(o);
    ASSERT_TRUE(rig.started && rig.Open());
    // The profile code is set after the rig is up and before the bootstrap that reads it.
    CurrentProfile.ProcessorCode = QString::fromLatin1(c.processorCode);
    // A usable C168 loader file is written, so a boot that picks the C168 loader can finish.
    WriteFile(CurrentProfile.C168LoaderFile, MakeLoader("C168-as-CPU").text);
    rig.host.cpuAuto = c.byIdentification;
    EXPECT_EQ(BootstrapTarget(rig.comm, rig.host), c.result);
    // The identification as a value: how it ended and the byte that came.
    ASSERT_FALSE(rig.host.outcomes.isEmpty());
    // The first outcome is the identification step. It is Done when the boot went on and Reply
    // when the byte was refused, and in both cases it carries the single byte that came.
    const StepOutcome& id = rig.host.outcomes.first();
    EXPECT_EQ(id.step, LinkStep::Identification);
    EXPECT_EQ(id.result, c.result == 1 ? StepResult::Done : StepResult::Reply);
    EXPECT_EQ(id.reply, QByteArray(1, static_cast<char>(c.targetId)));
    if (c.result == 1) {
        EXPECT_TRUE(rig.host.StatusText(1).startsWith(QString::fromLatin1(c.prefix)));
        EXPECT_TRUE(rig.host.StatusText(1).endsWith(QStringLiteral(" Part 2 ..., Done")));
        EXPECT_TRUE(rig.host.boxes.isEmpty());
    } else {
        // On refusal the only box names the byte, and nothing but the zero byte went out, so no
        // pre-loader was sent.
        EXPECT_EQ(rig.host.BoxTexts(), QStringList(QString::fromLatin1(c.prefix)));
        EXPECT_EQ(rig.Wire(), QByteArray(1, '\0'));
    }
}

// The profile code is compared as written, so "st10f168" in lower case boots as a C167. With the
// profile deciding, a C5 answer to an ST10F168 profile is refused. With cpuAuto set, C5 picks the
// C167 loader and D5 the C168 loader whatever the profile says, and a "*" is refused as an
// acknowledge.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessorCodeTest,
    ::testing::Values(CpuCase{"c167", "C167", 0xC5, 1, "C167: Sending Loader "},
                      CpuCase{"st10f168", "ST10F168", 0xD5, 1, "C168: Sending Loader "},
                      CpuCase{"st10f168_lower_case_is_a_c167", "st10f168", 0xC5, 1, "C167: Sending Loader "},
                      CpuCase{"st10f168_profile_c167_target", "ST10F168", 0xC5, 0, "Communication Error C5 (C5)"},
                      CpuCase{"star_to_zero_byte", "C167", '*', 0, "Acknowledge Received : (2A *)"},
                      CpuCase{"by_identification_c5", "ST10F168", 0xC5, 1, "C167: Sending Loader ", true},
                      CpuCase{"by_identification_d5", "C167", 0xD5, 1, "C168: Sending Loader ", true},
                      CpuCase{"by_identification_other_byte", "C167", '*', 0, "Acknowledge Received : (2A *)", true}),
    [](const auto& info) { return std::string(info.param.name); });

// With a silent simulator at a 2 ms tick, the identification wait gives up after exactly two
// ticks, having sent only the zero byte.
TEST(LoaderWire, NoAnswerOrClosedPortFailsTheHandshakeSilently)
{
    targetsim::Options o;
    o.silent = true;
    Rig rig(o, kFastTickMs);
    ASSERT_TRUE(rig.started && rig.Open());
    EXPECT_EQ(BootstrapTarget(rig.comm, rig.host), 0);
    EXPECT_EQ(rig.host.ticksInWaits, 2);
    EXPECT_EQ(rig.Wire(), QByteArray(1, '\0'));
    // With the port closed, the bootstrap returns 0. The events list spans both calls, so neither
    // the silent target nor the closed port may show any status text or box.
    CloseCommPort(rig.comm);
    EXPECT_EQ(BootstrapTarget(rig.comm, rig.host), 0);
    EXPECT_TRUE(rig.host.events.isEmpty());
}

// The simulator expects a pre-loader far longer than 32 bytes, so it never acknowledges. The
// bootstrap still returns 1, shows one not-responding box, and ends panel 1 with "Part 2 ...,
// Error".
TEST(LoaderWire, UnacknowledgedLoaderShowsNotRespondingAndError)
{
    targetsim::Options o;
    o.preLoaderLength = 100000;   // the target never finishes taking the pre-loader
    Rig rig(o);
    ASSERT_TRUE(rig.started && rig.Open());
    // Identified at the normal tick; the clock speeds up once the download begins.
    rig.host.onStatus = [&rig](int panel, const QString&) {
        // The first panel 1 text switches to fast ticks, so the long download waits give up
        // quickly.
        if (panel == 1)
            rig.host.SetTickMs(kFastTickMs);
    };
    EXPECT_EQ(BootstrapTarget(rig.comm, rig.host), 1);
    EXPECT_EQ(rig.host.notResponding, 1);
    EXPECT_TRUE(rig.host.boxes.isEmpty());
    ASSERT_GE(rig.host.events.size(), 2);
    EXPECT_EQ(rig.host.events[rig.host.events.size() - 2], QStringLiteral("not-responding"));
    EXPECT_TRUE(rig.host.StatusText(1).endsWith(QStringLiteral("Part 2 ..., Error")));
}

// Open() is never called, so the port stays closed. A reload then takes the not-responding path,
// and its status text ends in ", Error".
TEST(LoaderWire, ClosedPortTakesTheNotRespondingPath)
{
    Rig rig;
    SendLoader(rig.comm, rig.host, TargetMemory::CpuFlash, LoaderMode::Reload);
    EXPECT_EQ(rig.host.notResponding, 1);
    EXPECT_EQ(rig.host.StatusText(1), QStringLiteral("Sending ReLoader ..., Error"));
}

// One faulty C167 loader file and the box it must give. MessageIcon::None is expected only for the
// address range boxes.
struct BadLoaderCase {
    const char* name;
    QByteArray text;
    const char* box;        // expected box text; %1 stands for the file name
    MessageIcon icon;
};

class BadLoaderTest : public ::testing::TestWithParam<BadLoaderCase> {};

TEST_P(BadLoaderTest, ReportsFileAndLineAndEndsWithError)
{
    Rig rig;
    ASSERT_TRUE(rig.started && rig.Open());
    WriteFile(CurrentProfile.C167LoaderFile, GetParam().text);
    // A refused file gives kBootstrapFileRefused rather than 0 or 1, and exactly one box.
    EXPECT_EQ(BootstrapTarget(rig.comm, rig.host), kBootstrapFileRefused);
    ASSERT_EQ(rig.host.boxes.size(), 1);
    EXPECT_EQ(rig.host.boxes[0].text.toStdString(),
              QString::fromLatin1(GetParam().box).arg(CurrentProfile.C167LoaderFile).toStdString());
    EXPECT_EQ(rig.host.boxes[0].icon, GetParam().icon);
    EXPECT_EQ(rig.host.notResponding, 0) << "the target is not at fault";
    // The error lands on the pre-loader's status text, the only one shown, even though the C167
    // loader file is at fault.
    EXPECT_EQ(rig.host.StatusText(1), QStringLiteral("Sending PreLoader ") + CurrentProfile.PreLoaderFile
                                          + QStringLiteral(" ..., Error"));
    EXPECT_EQ(rig.Wire(), QByteArray()) << "the files are checked before the zero byte";
}

// A valid S1 record with data at F600, placed ahead of a bad line, so the box must name the right
// line number.
const QByteArray kGood = SRec('1', 0xF600, "LOADER:CPU") + "\r\n";

// An S1 at F9FF with two bytes reaches FA00, past part 1, and an S2 at DFFF lies below part 2. In
// the checksum case, 04+F6+10+F2 = 1FC, whose low byte FC complements to 03, while the line says
// 14. S4 is no record type. A file holding nothing, or only a header, has no data to load.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadLoaderTest,
    ::testing::Values(
        BadLoaderCase{"not_beginning_with_s", kGood + "X1030000FC\r\n",
                      "Line 2 of the file '%1' cannot be used:\nthe line does not begin with \"S\".",
                      MessageIcon::Exclamation},
        BadLoaderCase{"lower_case_s", kGood + kGood + "s1030000FC\r\n",
                      "Line 3 of the file '%1' cannot be used:\nthe line does not begin with \"S\".",
                      MessageIcon::Exclamation},
        BadLoaderCase{"address_past_part_1", kGood + SRec('1', 0xF9FF, "\x01\x02") + "\r\n",
                      "Address FA00 out of range\nLine 2 of the file '%1'", MessageIcon::None},
        BadLoaderCase{"address_below_part_2", SRec('2', 0x00DFFF, "\x01") + "\n",
                      "Address DFFF out of range\nLine 1 of the file '%1'", MessageIcon::None},
        BadLoaderCase{"data_not_hex", kGood + "S105F600ZZ01FF\r\n",
                      "Line 2 of the file '%1' cannot be used:\nthe record is not valid.",
                      MessageIcon::Exclamation},
        BadLoaderCase{"record_shorter_than_its_count", "S107F600AABB\r\n",
                      "Line 1 of the file '%1' cannot be used:\nthe record is not valid.",
                      MessageIcon::Exclamation},
        BadLoaderCase{"line_far_too_long", "S1" + QByteArray(100000, 'F') + "\n",
                      "Line 1 of the file '%1' cannot be used:\nthe line is too long.",
                      MessageIcon::Exclamation},
        // One digit of a record's data changed on its way: its checksum no longer matches.
        BadLoaderCase{"checksum_of_a_flipped_digit", kGood + "S104F610F214\r\n",
                      "Line 2 of the file '%1' cannot be used:\nits checksum is 14, where the record's bytes give "
                      "03.",
                      MessageIcon::Exclamation},
        BadLoaderCase{"no_record_type", kGood + "S4030000FC\r\n",
                      "Line 2 of the file '%1' cannot be used:\nits type \"S4\" is not a record type (S0 to S3, "
                      "S5 to S9).",
                      MessageIcon::Exclamation},
        BadLoaderCase{"empty", "",
                      "The file '%1' cannot be used as a chip loader:\nit holds no S1 or S2 record with data, so "
                      "the loader would be nothing but FFh.",
                      MessageIcon::Exclamation},
        BadLoaderCase{"header_only", "S00600004844521B\r\n",
                      "The file '%1' cannot be used as a chip loader:\nit holds no S1 or S2 record with data, so "
                      "the loader would be nothing but FFh.",
                      MessageIcon::Exclamation}),
    [](const auto& info) { return std::string(info.param.name); });

// These are refusals of a file as a whole rather than of its records: a missing file, one of 1
// MiB, a pre-loader not of exactly 32 bytes, and a character device that never ends.
TEST(LoaderWire, FileThatCannotBeUsedIsNamedAndEndsWithError)
{
    struct Case {
        const char* name;
        bool preLoader;     // which file is at fault
        int size;           // bytes of the file made; -1: none made
        const char* device; // a device that never ends, instead of a file
        const char* box;
    };
    const char* kEndless = "/dev/zero";
    for (const Case& c :
         {Case{"pre-loader missing", true, -1, nullptr, "The file '%1' cannot be opened."},
          Case{"loader missing", false, -1, nullptr, "The file '%1' cannot be opened."},
          Case{"pre-loader too large", true, 1 << 20, nullptr, "The file '%1' is too large to send"},
          Case{"pre-loader empty", true, 0, nullptr,
               "The file '%1' cannot be used as the pre-loader:\nit holds 0 bytes, where the processor's bootstrap "
               "loader takes exactly 32."},
          Case{"pre-loader one byte short", true, 31, nullptr,
               "The file '%1' cannot be used as the pre-loader:\nit holds 31 bytes"},
          Case{"pre-loader one byte over", true, 33, nullptr,
               "The file '%1' cannot be used as the pre-loader:\nit holds 33 bytes"},
          Case{"pre-loader endless", true, -1, kEndless,
               "The file '%1' cannot be opened.\nIt is not a regular file but a character device"},
          Case{"loader endless", false, -1, kEndless,
               "The file '%1' cannot be opened.\nIt is not a regular file but a character device"}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.started && rig.Open());
        // A path inside the rig that nothing has written yet, so a size of -1 leaves the file
        // missing.
        const QString path = c.device ? QString::fromLatin1(c.device) : rig.Path("other.file");
        if (c.size >= 0)
            WriteFile(path, QByteArray(c.size, 'x'));
        (c.preLoader ? CurrentProfile.PreLoaderFile : CurrentProfile.C167LoaderFile) = path;
        EXPECT_EQ(BootstrapTarget(rig.comm, rig.host), kBootstrapFileRefused);
        ASSERT_EQ(rig.host.boxes.size(), 1);
        // Boxes are matched by their start, since some messages go on with more detail after it.
        EXPECT_TRUE(rig.host.boxes[0].text.startsWith(QString::fromLatin1(c.box).arg(path)))
            << rig.host.boxes[0].text.toStdString();
        EXPECT_EQ(rig.host.notResponding, 0);
        EXPECT_TRUE(rig.host.StatusText(1).endsWith(QStringLiteral(" ..., Error")));
        EXPECT_EQ(rig.Wire(), QByteArray()) << "nothing goes out, not even the zero byte";
    }
}

}  // namespace
