// Flash erase and application programming against the simulated controller.

#include "wire_support.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace wire;

namespace {

// Tick length in milliseconds for the tests that wait out timeouts, so a hundred-tick wait takes
// about 200 ms.
constexpr int kFastTickMs = 2;

// Builds the 7-byte packet the erase sends for one bank: four fixed bytes, the bank number, 0xFC
// less the bank (0xFA for bank 2), and a line feed. The hang-up test below counts four of these
// packets as 4 * 7 bytes.
QByteArray ErasePacket(int bank)
{
    return QByteArray("\x53\x45\x03\x00", 4) + char(bank) + char(0xFC - bank) + '\x0A';
}

// Reads what the simulator's memory holds at an address, for comparison with the image that was
// written.
QByteArray FlashOf(Rig& rig, targetsim::Memory m, uint32_t address, int length)
{
    const auto v = rig.sim->Read(m, address, static_cast<uint32_t>(length));
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// Boots the target with the loader of `memory` and erases it; the wire is cleared afterwards.
void Prepare(Rig& rig, TargetMemory memory)
{
    ASSERT_TRUE(rig.started && rig.Open());
    ASSERT_TRUE(rig.Boot(memory));
    ASSERT_TRUE(EraseBanks(rig.comm, rig.host, memory));
    // Wire() drains what the erase sent, and the logs are cleared, so each test's checks see only
    // its programming step.
    rig.Wire();
    rig.sim->ClearReceived();
    rig.host.boxes.clear();
    rig.host.events.clear();
    // history holds one list per status field. Index 0 is the sending line and index 2 the
    // percentages, as the tests below read them.
    for (QStringList& h : rig.host.history)
        h.clear();
}

// One erase run: the memory chosen, how many bank packets it takes, and the text that precedes the
// bank number in the status line.
struct EraseCase {
    const char* name;
    TargetMemory memory;
    int banks;
    const char* prefix;
    bool answerAfterLineEnd = false;  // the loader answers only once the 0Ah is in (else: once
                                      // the checksum is, before the 0Ah)
};

class EraseTest : public ::testing::TestWithParam<EraseCase> {};

TEST_P(EraseTest, OnePacketPerBankEachFollowedByLineFeed)
{
    const EraseCase& c = GetParam();
    targetsim::Options options;
    options.eraseAnswerAfterLineEnd = c.answerAfterLineEnd;
    Rig rig(options);
    ASSERT_TRUE(rig.started && rig.Open());
    ASSERT_TRUE(rig.Boot(c.memory));
    // The boot's status text, which a memory with no banks only extends with ", Done".
    const QString before = rig.host.StatusText(1);
    rig.Wire();
    // The marker Wire() sends is all that reached the loader between packets so far.
    const int markerBytes = rig.sim->GetStats().strayBytes;
    rig.sim->ClearReceived();
    EXPECT_TRUE(EraseBanks(rig.comm, rig.host, c.memory));
    QByteArray expected;
    for (int bank = 0; bank < c.banks; ++bank)
        expected += ErasePacket(bank);
    // Banks are erased in order from 0, each with a packet of its own; memories with no banks send
    // nothing at all.
    EXPECT_EQ(rig.Wire(), expected);
    if (c.banks == 0) {
        EXPECT_EQ(rig.host.StatusText(1), before + QStringLiteral(", Done"));
    } else {
        // The status line keeps only the last bank's text, e.g. "CPU: Erasing Bank 3 ..." for four
        // banks, followed by ", Done".
        const QString last = QString::fromLatin1(c.prefix) + QString::number(c.banks - 1) + QStringLiteral(" ...");
        EXPECT_EQ(rig.host.StatusText(1), last + QStringLiteral(", Done"));
        EXPECT_EQ(static_cast<int>(rig.sim->GetStats().erasedBanks.size()), c.banks);
    }
    // The second Wire() adds one more marker, so the stray count doubles. Any line feed after a
    // packet that was counted as stray would make the number larger.
    EXPECT_EQ(rig.sim->GetStats().strayBytes, 2 * markerBytes) << "the 0Ah after each packet is the loader's";
    EXPECT_TRUE(rig.host.boxes.isEmpty());
}

// Data flash and DS1994 take no bank packets. The third case checks the same four packets when the
// loader waits for the line feed before answering.
INSTANTIATE_TEST_SUITE_P(Cases, EraseTest,
                         ::testing::Values(EraseCase{"cpu_flash", TargetMemory::CpuFlash, 4, "CPU: Erasing Bank "},
                                           EraseCase{"external_flash", TargetMemory::ExternalFlash, 8, "AMD29F0x0: Erasing Bank "},
                                           EraseCase{"cpu_flash_answered_after_line_end", TargetMemory::CpuFlash, 4,
                                                     "CPU: Erasing Bank ", true},
                                           EraseCase{"data_flash", TargetMemory::DataFlash, 0, ""},
                                           EraseCase{"ds1994", TargetMemory::DS1994, 0, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EraseWire, FailureAtBank2StopsThere)
{
    targetsim::Options o;
    // The third counted reply, the one to bank 2's packet, is replaced by '!'.
    o.faultReply = targetsim::FaultReply{3, '!'};
    Rig rig(o);
    ASSERT_TRUE(rig.started && rig.Open());
    ASSERT_TRUE(rig.Boot(TargetMemory::CpuFlash));
    rig.Wire();
    rig.sim->ClearReceived();
    EXPECT_FALSE(EraseBanks(rig.comm, rig.host, TargetMemory::CpuFlash));
    // Bank 3's packet is never sent once bank 2 is refused.
    EXPECT_EQ(rig.Wire(), ErasePacket(0) + ErasePacket(1) + ErasePacket(2));
    // The box shows the reply in hex and as a character: 21 is the code of '!'.
    EXPECT_EQ(rig.host.BoxTexts(), QStringList(QStringLiteral("Chip Erase Failed : (21 !)")));
    // A refused erase also takes the not-responding path once, and the last outcome keeps the
    // reply and the bank.
    EXPECT_EQ(rig.host.notResponding, 1);
    EXPECT_EQ(rig.host.StatusText(1), QStringLiteral("CPU: Erasing Bank 2 ..., Error"));
    ASSERT_FALSE(rig.host.outcomes.isEmpty());
    const StepOutcome& end = rig.host.outcomes.last();
    EXPECT_EQ(end.step, LinkStep::Erase);
    EXPECT_EQ(end.result, StepResult::Reply);
    EXPECT_EQ(end.reply, QByteArray("!"));
    EXPECT_EQ(end.bank, 2);
}

TEST(EraseWire, SilenceAfterAnEraseCountsItsHundredTicks)
{
    targetsim::Options o;
    o.bankEraseMs = 3600 * 1000;         // the erase never ends while the test runs
    Rig rig(o);
    ASSERT_TRUE(rig.started && rig.Open());
    ASSERT_TRUE(rig.Boot(TargetMemory::CpuFlash));
    // With 2 ms ticks, the hundred-tick wait for bank 0's answer ends in about 200 ms.
    // ticksInWaits is zeroed after the boot, so only this wait is counted.
    rig.host.SetTickMs(kFastTickMs);
    rig.host.ticksInWaits = 0;
    EXPECT_FALSE(EraseBanks(rig.comm, rig.host, TargetMemory::CpuFlash));
    EXPECT_EQ(rig.host.ticksInWaits, 100);
    EXPECT_EQ(rig.host.notResponding, 1);
    // Silence shows no box, unlike a refusing reply; the outcome records NoAnswer at bank 0.
    EXPECT_TRUE(rig.host.boxes.isEmpty());
    EXPECT_EQ(rig.host.StatusText(1), QStringLiteral("CPU: Erasing Bank 0 ..., Error"));
    ASSERT_FALSE(rig.host.outcomes.isEmpty());
    EXPECT_EQ(rig.host.outcomes.last().result, StepResult::NoAnswer);
    EXPECT_EQ(rig.host.outcomes.last().bank, 0);
}

TEST(ProgramWire, BinaryImageGoesOutAsType3RecordsFromTheOffset)
{
    // Each case gives the image size, the offset text as the profile holds it, and the address the
    // first record must carry.
    struct Case {
        const char* name;
        int size;
        const char* offset;
        uint32_t address;
        QStringList progress;
        const char* text = nullptr;  // the image's bytes, when not a pattern
        FileFormat format = FileFormat::Auto;
    };
    // Progress is bytes sent over the file size: 64 of 100 is 64%, and 64 of 128 is 50%. With
    // format Binary, text that looks like S-records or Intel hex is still sent as raw bytes.
    for (const Case& c : {Case{"100_bytes_at_0", 100, "00000000", 0, {"64%", "100%"}},
                          Case{"128_bytes_at_10000", 128, "10000", 0x10000, {"50%", "100%"}},
                          Case{"empty_offset_is_0", 64, "", 0, {"100%"}},
                          Case{"s_record_text_sent_as_an_image_on_purpose", 13, "200", 0x200, {"100%"},
                               "S1040000F10A\n", FileFormat::Binary},
                          Case{"intel_hex_sent_as_an_image_on_purpose", 13, "0", 0, {"100%"},
                               ":00000001FF\r\n", FileFormat::Binary}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Prepare(rig, TargetMemory::CpuFlash);
        const QByteArray image = c.text ? QByteArray(c.text) : Pattern(c.size, 7);
        ASSERT_EQ(image.size(), c.size);
        CurrentProfile.C167ApplFile = rig.Path("Appl.bin");
        CurrentProfile.C167ApplFileOffset = QString::fromLatin1(c.offset);
        WriteFile(CurrentProfile.C167ApplFile, image);
        rig.host.format = c.format;
        EXPECT_TRUE(SendApplication(rig.comm, rig.host, TargetMemory::CpuFlash));
        QByteArray expected;
        // The image goes out in 64-byte pieces, each as a type 3 record at the offset plus the
        // piece's place in the file. The last piece may be shorter.
        for (int at = 0; at < c.size; at += 64) {
            const QByteArray piece = image.mid(at, 64);
            expected += Binary(SRec('3', c.address + at, piece));
        }
        const QByteArray wire = rig.Wire();
        EXPECT_EQ(wire, expected);
        if (c.size == 100) {
            // Checks the first binary record by hand: "S3", a count of 0x45 (4 address bytes, 64
            // data bytes and a checksum make 69), then address 0. That record is 2 + 1 + 69 = 72
            // bytes long. So the second record starts at 72, with a count of 0x29 for its 36 data
            // bytes and address 0x40.
            EXPECT_EQ(wire.left(7), QByteArray("S3\x45\x00\x00\x00\x00", 7));
            EXPECT_EQ(wire.mid(72, 7), QByteArray("S3\x29\x00\x00\x00\x40", 7));
        }
        EXPECT_EQ(rig.host.history[2], c.progress);
        EXPECT_EQ(rig.host.history[0], QStringList({QStringLiteral("CPU: Sending ") + CurrentProfile.C167ApplFile,
                                                    QStringLiteral("CPU: Sending ") + CurrentProfile.C167ApplFile
                                                        + QStringLiteral(", Done")}));
        // The flash holds the image at the address taken from the offset, so the records were both
        // sent and written.
        EXPECT_EQ(FlashOf(rig, targetsim::Memory::CpuFlash, c.address, c.size), image);
    }
}

// Converts a binary image with srec_cat, an independent S-record writer.
QByteArray SrecCat(const QString& binary, uint32_t offset, int addressLength)
{
    // Runs srec_cat to shift the binary to offset and write records with address-length-byte
    // addresses. Each record carries 32 data bytes, with an S0 header and an execution start at
    // the offset. Returns empty if it does not finish within 30 s or exits with an error, and the
    // caller's assertion turns that into a failure.
    QProcess p;
    p.start(QStringLiteral("srec_cat"),
            {binary, QStringLiteral("-binary"), QStringLiteral("-offset"),
             QStringLiteral("0x%1").arg(offset, 0, 16), QStringLiteral("-o"), QStringLiteral("-"),
             QStringLiteral("-motorola"), QStringLiteral("-address-length=%1").arg(addressLength),
             QStringLiteral("-obs=32"), QStringLiteral("-header=TEST"),
             QStringLiteral("-execution-start-address=0x%1").arg(offset, 0, 16)});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QByteArray();
    return p.readAllStandardOutput();
}

struct SRecordCase {
    const char* name;
    TargetMemory memory;
    targetsim::Memory simMemory;
    int addressLength;      // 2, 3, 4: S1, S2, S3 records
    uint32_t offset;
    const char* lineEnd;
};

class SRecordFileTest : public ::testing::TestWithParam<SRecordCase> {};

TEST_P(SRecordFileTest, FlashHoldsTheFileAndEveryLineWentOutInBinary)
{
    const SRecordCase& c = GetParam();
    Rig rig;
    Prepare(rig, c.memory);
    // The pattern's seed is the memory's number, so each memory gets different bytes.
    const QByteArray image = Pattern(3000, static_cast<int>(c.memory));
    const QString binary = rig.Path("image.bin");
    WriteFile(binary, image);
    QByteArray text = SrecCat(binary, c.offset, c.addressLength);
    ASSERT_FALSE(text.isEmpty());
    // Line ends are made "\n" so the lines can be split, then replaced by the case's own line end.
    // This gives files with CRLF, LF and CR.
    text.replace("\r\n", "\n");
    const QList<QByteArray> lines = text.trimmed().split('\n');
    ASSERT_TRUE(lines.first().startsWith("S0"));
    // With an address length of 2, 3 or 4, the data records are S1, S2 or S3.
    ASSERT_TRUE(lines[1].startsWith(QByteArray("S") + char('0' + c.addressLength - 1)));
    text.replace("\n", c.lineEnd);
    const QString file = rig.Path("Appl.sre");
    WriteFile(file, text);
    // The application file fields, in TargetMemory order; the index assumes CpuFlash is 1 and
    // DS1994 is 4. const_cast is needed because the array holds pointers to const.
    const QString* fields[] = {&CurrentProfile.C167ApplFile, &CurrentProfile.AMD29F0x0ApplFile,
                               &CurrentProfile.AT45D0x1ApplFile, &CurrentProfile.DS1994ApplFile};
    const_cast<QString&>(*fields[static_cast<int>(c.memory) - 1]) = file;
    CurrentProfile.C167ApplFileOffset = QStringLiteral("00123400");   // ignored for S-records

    EXPECT_TRUE(SendApplication(rig.comm, rig.host, c.memory));
    QByteArray expected;
    // Every line, header and termination record included, goes out in binary form, in file order.
    for (const QByteArray& line : lines)
        expected += Binary(line);
    EXPECT_EQ(rig.Wire(), expected);
    EXPECT_EQ(FlashOf(rig, c.simMemory, c.offset, image.size()), image);
    // One percentage per line sent, none above 100, and the last exactly 100.
    EXPECT_EQ(rig.host.history[2].size(), lines.size());
    EXPECT_EQ(rig.host.history[2].last(), QStringLiteral("100%"));
    for (const QString& p : rig.host.history[2])
        EXPECT_LE(p.chopped(1).toInt(), 100) << p.toStdString();
    EXPECT_TRUE(rig.host.StatusText(1).endsWith(QStringLiteral(", Done")));
    EXPECT_TRUE(rig.host.boxes.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SRecordFileTest,
    ::testing::Values(
        SRecordCase{"s1_cpu_flash_crlf", TargetMemory::CpuFlash, targetsim::Memory::CpuFlash, 2, 0x1000, "\r\n"},
        SRecordCase{"s2_cpu_flash_lf", TargetMemory::CpuFlash, targetsim::Memory::CpuFlash, 3, 0x10000, "\n"},
        SRecordCase{"s3_external_flash_lf", TargetMemory::ExternalFlash, targetsim::Memory::AMD29F0x0, 4, 0x70000, "\n"},
        SRecordCase{"s2_data_flash_crlf", TargetMemory::DataFlash, targetsim::Memory::AT45D0x1, 3, 0x20000, "\r\n"},
        SRecordCase{"s1_ds1994_cr", TargetMemory::DS1994, targetsim::Memory::DS1994, 2, 0x0100, "\r"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramWire, PercentageRoundsHalvesToEvenAndEndsAtExactly100)
{
    struct Case {
        const char* name;
        const char* lastLineEnd;
        QStringList progress;
    };
    // 13 bytes of 40 are 32.5%, shown as 32%; without the last line end, 13 of 39.
    for (const Case& c : {Case{"last_line_ended", "\n", {"32%", "100%"}},
                          Case{"last_line_without_line_end", "", {"33%", "100%"}}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Prepare(rig, TargetMemory::CpuFlash);
        const QByteArray second = SRec('1', 0x0010, Pattern(8, 1));
        // With the 13-byte first line, the file is 40 bytes long with the last line end and 39
        // bytes without it.
        ASSERT_EQ(second.size(), 26);
        WriteFile(CurrentProfile.C167ApplFile, "S1040000F10A\n" + second + c.lastLineEnd);
        EXPECT_TRUE(SendApplication(rig.comm, rig.host, TargetMemory::CpuFlash));
        EXPECT_EQ(rig.host.history[2], c.progress);
    }
}

struct BadLineCase {
    const char* name;
    QByteArray line;
    const char* what;
};

class BadApplicationLineTest : public ::testing::TestWithParam<BadLineCase> {};

TEST_P(BadApplicationLineTest, RefusedBeforeAnyOfItsBytesAreSent)
{
    Rig rig;
    Prepare(rig, TargetMemory::CpuFlash);
    const QByteArray good1 = SRec('1', 0x0000, Pattern(16, 1));
    const QByteArray good2 = SRec('1', 0x0010, Pattern(16, 2));
    const QByteArray good3 = SRec('1', 0x0020, Pattern(16, 3));
    WriteFile(CurrentProfile.C167ApplFile,
              good1 + "\r\n" + good2 + "\r\n" + GetParam().line + "\r\n" + good3 + "\r\n");
    EXPECT_FALSE(SendApplication(rig.comm, rig.host, TargetMemory::CpuFlash));
    // Lines are checked one at a time as they are sent. The first two went out, and the fourth,
    // though valid, is never reached.
    EXPECT_EQ(rig.Wire(), Binary(good1) + Binary(good2));
    EXPECT_EQ(rig.host.BoxTexts(),
              QStringList(QStringLiteral("Line 3 of the file '%1' cannot be used:\n%2.")
                              .arg(CurrentProfile.C167ApplFile, QString::fromLatin1(GetParam().what))));
    // A bad line is the file's fault, not the target's, so the not-responding path is not taken.
    EXPECT_EQ(rig.host.notResponding, 0);
    EXPECT_EQ(rig.host.StatusText(1),
              QStringLiteral("CPU: Sending ") + CurrentProfile.C167ApplFile + QStringLiteral(", Error"));
}

// A leading or trailing blank both fail. The 5000-digit line is refused as too long before its
// digits are checked.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadApplicationLineTest,
    ::testing::Values(
        BadLineCase{"not_beginning_with_s", ":0300300002337A1E", "the line does not begin with \"S\""},
        BadLineCase{"blank_before_the_s", " S1030000FC", "the line does not begin with \"S\""},
        BadLineCase{"not_hex", "S1030000FG", "the characters after the record type are not pairs of hex digits"},
        BadLineCase{"odd_number_of_digits", "S1030000FC0", "the characters after the record type are not pairs of hex digits"},
        BadLineCase{"trailing_blank", "S1030000FC ", "the characters after the record type are not pairs of hex digits"},
        BadLineCase{"no_type", "S", "the record has no type"},
        BadLineCase{"far_too_long", "S1" + QByteArray(5000, '0'), "the line is too long"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramWire, BlankLinesAreSkippedAndATrailingOneEndsAtExactly100)
{
    Rig rig;
    Prepare(rig, TargetMemory::CpuFlash);
    const QByteArray a = SRec('1', 0x0000, Pattern(16, 1));
    const QByteArray b = SRec('1', 0x0010, Pattern(16, 2));
    WriteFile(CurrentProfile.C167ApplFile, a + "\n\n" + b + "\n\n");
    EXPECT_TRUE(SendApplication(rig.comm, rig.host, TargetMemory::CpuFlash));
    // Empty lines send nothing, yet the trailing one still counts in the file size; progress still
    // ends at 100%.
    EXPECT_EQ(rig.Wire(), Binary(a) + Binary(b));
    EXPECT_EQ(rig.host.history[2].last(), QStringLiteral("100%"));
    EXPECT_TRUE(rig.host.boxes.isEmpty());
}

TEST(ProgramWire, RefusedFilesAndOffsetsSendNothing)
{
    struct Case {
        const char* name;
        bool create;
        QByteArray content;
        const char* offset;
        bool ok;
        const char* box;    // start of the box text; %1 the file name
        FileFormat format = FileFormat::Auto;
        const char* path = nullptr;   // a file of the system instead of the one made
    };
    // The start of the box for line-1 format errors; those cases check only this start, since the
    // reason that follows varies.
    const char* const kLine1 = "Line 1 of the file '%1' cannot be used:\n";
    for (const Case& c : {Case{"missing_file", false, "", "0", false, "The file '%1' cannot be opened."},
                          // A damaged first record is never taken for a binary image.
                          Case{"s_record_with_a_wrong_checksum", true, "S1040000F10B\nS9030000FC\n", "0", false,
                               "Line 1 of the file '%1' cannot be used:\nits checksum is 0B, where the "
                               "record's bytes give 0A.\nThe file begins like S-record text"},
                          Case{"s_record_with_a_letter_for_a_digit", true, "S1040000G10A\n", "0", false, kLine1},
                          Case{"s_record_cut_short", true, "S1040000F1\n", "0", false, kLine1},
                          Case{"s_record_without_room_for_an_address", true, "S101FE\n", "0", false, kLine1},
                          Case{"intel_hex", true, ":10010000214601360121470136007EFE09D2190140\n:00000001FF\n",
                               "0", false,
                               "The file '%1' looks like Intel hex: Bramlet programs S-record text or binary "
                               "images."},
                          Case{"intel_hex_taken_as_s_records", true, ":00000001FF\n", "0", false,
                               "The file '%1' looks like Intel hex", FileFormat::SRecord},
                          Case{"image_taken_as_s_records", true, "\x01\x02", "0", false,
                               "The file '%1' is not S-record text", FileFormat::SRecord},
                          Case{"endless_device", false, "", "0", false,
                               "The file '%1' is not a regular file", FileFormat::Auto, "/dev/zero"},
                          Case{"endless_device_as_an_image", false, "", "0", false,
                               "The file '%1' is not a regular file", FileFormat::Binary, "/dev/zero"},
                          Case{"offset_above_7fffffff", true, "\x01\x02", "80000000", false,
                               "The offset '80000000' is not a hex address from 0 to 7FFFFFFF."},
                          Case{"offset_not_hex", true, "\x01\x02", "12G4", false,
                               "The offset '12G4' is not a hex address from 0 to 7FFFFFFF."},
                          Case{"empty_image", true, "", "0", false, "The file '%1' is empty: there is nothing to program."},
                          Case{"empty_image_as_an_image", true, "", "0", false, "The file '%1' is empty",
                               FileFormat::Binary}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Prepare(rig, TargetMemory::CpuFlash);
        // A case with a path uses a system file instead, here /dev/zero, which is not a regular
        // file and has no end when read.
        CurrentProfile.C167ApplFile = c.path ? QString::fromLatin1(c.path) : rig.Path("image.bin");
        CurrentProfile.C167ApplFileOffset = QString::fromLatin1(c.offset);
        if (c.create)
            WriteFile(CurrentProfile.C167ApplFile, c.content);
        rig.host.format = c.format;
        // The check before the erase must refuse the same files the send refuses. The box list is
        // cleared so that the send's own box is the only one counted.
        EXPECT_EQ(CheckApplication(rig.host, TargetMemory::CpuFlash), c.ok) << "the check before the erase";
        rig.host.boxes.clear();
        EXPECT_EQ(SendApplication(rig.comm, rig.host, TargetMemory::CpuFlash), c.ok);
        // Nothing is sent for any refused file or offset, and no refusal counts as the target not
        // responding.
        EXPECT_EQ(rig.Wire(), QByteArray());
        EXPECT_EQ(rig.host.notResponding, 0);
        EXPECT_TRUE(rig.host.StatusText(1).endsWith(c.ok ? QStringLiteral(", Done") : QStringLiteral(", Error")));
        if (c.ok) {
            EXPECT_TRUE(rig.host.boxes.isEmpty());
        } else {
            ASSERT_EQ(rig.host.boxes.size(), 1);
            QString box = QString::fromLatin1(c.box);
            // Boxes that name the file carry %1, which is filled with the path; offset boxes have
            // none.
            if (box.contains(QStringLiteral("%1")))
                box = box.arg(CurrentProfile.C167ApplFile);
            EXPECT_TRUE(rig.host.boxes[0].text.startsWith(box))
                << rig.host.boxes[0].text.toStdString();
        }
    }
}

TEST(ProgramWire, ReplyCodeStopsAfterThatRecord)
{
    targetsim::Options o;
    o.faultReply = targetsim::FaultReply{4 + 2, '#'};   // four erase packets, then record 2
    Rig rig(o);
    Prepare(rig, TargetMemory::CpuFlash);
    const QByteArray image = Pattern(256, 9);
    CurrentProfile.C167ApplFile = rig.Path("Appl.bin");
    WriteFile(CurrentProfile.C167ApplFile, image);
    EXPECT_FALSE(SendApplication(rig.comm, rig.host, TargetMemory::CpuFlash));
    // Only records 1 and 2 went out, because the loader's '#' to the second stops the send before
    // record 3.
    EXPECT_EQ(rig.Wire(), Binary(SRec('3', 0, image.left(64))) + Binary(SRec('3', 64, image.mid(64, 64))));
    // 23 is the code of '#'.
    EXPECT_EQ(rig.host.BoxTexts(), QStringList(QStringLiteral("Chip Program Failure : (23 #)")));
    EXPECT_EQ(rig.host.notResponding, 1);
    // 64 and 128 of the 256 bytes.
    EXPECT_EQ(rig.host.history[2], QStringList({"25%", "50%"}));
    EXPECT_TRUE(rig.host.StatusText(1).endsWith(QStringLiteral(", Error")));
    // The same as values: the step, the reply, the record awaited and what was sent.
    ASSERT_FALSE(rig.host.outcomes.isEmpty());
    const StepOutcome& end = rig.host.outcomes.last();
    EXPECT_EQ(end.step, LinkStep::Application);
    EXPECT_EQ(end.result, StepResult::Reply);
    EXPECT_EQ(end.reply, QByteArray("#"));
    EXPECT_EQ(end.records, 1);
    // bytesSent counts both 64-byte records, and the record kept is the one at address 64 that
    // drew the '#'.
    EXPECT_EQ(end.bytesSent, 128);
    ASSERT_TRUE(end.record.has_value());
    EXPECT_EQ(end.record->address, 64u);
}

TEST(ProgramWire, PortLostOrClosedTakesTheNotRespondingPath)
{
    {
        SCOPED_TRACE("far end hangs up while programming");
        targetsim::Options o;
        // The count covers what goes out before programming: the boot's bytes and four 7-byte
        // erase packets. Then 500 bytes more follow, so the far end hangs up partway into the
        // 4096-byte image.
        o.hangUpAfterBytes = 1 + kPreLoaderLength + kPart1Size + kPart2Size + 4 * 7 + 500;
        Rig rig(o);
        Prepare(rig, TargetMemory::CpuFlash);
        rig.host.SetTickMs(kFastTickMs);
        CurrentProfile.C167ApplFile = rig.Path("Appl.bin");
        WriteFile(CurrentProfile.C167ApplFile, Pattern(4096, 3));
        EXPECT_FALSE(SendApplication(rig.comm, rig.host, TargetMemory::CpuFlash));
        EXPECT_EQ(rig.host.notResponding, 1);
        EXPECT_TRUE(rig.host.StatusText(1).endsWith(QStringLiteral(", Error")));
        // A lost port ends up closed, and the outcome says PortLost rather than NoAnswer.
        EXPECT_FALSE(rig.comm.PortOpen());
        ASSERT_FALSE(rig.host.outcomes.isEmpty());
        EXPECT_EQ(rig.host.outcomes.last().result, StepResult::PortLost);
    }
    {
        SCOPED_TRACE("port closed");
        // This Rig is never opened, and its ticks are short so that the failed waits end quickly.
        Rig rig(targetsim::Options{}, kFastTickMs);
        WriteFile(CurrentProfile.C167ApplFile, SRec('1', 0, "ab") + "\n");
        EXPECT_FALSE(EraseBanks(rig.comm, rig.host, TargetMemory::CpuFlash));
        EXPECT_FALSE(SendApplication(rig.comm, rig.host, TargetMemory::CpuFlash));
        // The erase and the send each take the not-responding path once, without a box, and
        // nothing reaches the simulator.
        EXPECT_EQ(rig.host.notResponding, 2);
        EXPECT_TRUE(rig.host.boxes.isEmpty());
        EXPECT_EQ(rig.sim->Received().size(), 0u);
    }
}

}  // namespace
