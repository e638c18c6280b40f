// The two loader stages when the device does not give the answer awaited: a device scripted
// behind the port line, on the injected clock.
#include "port.h"
#include "settings.h"
#include "test_host.h"
#include "upload.h"

#include "temporary_base.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <vector>

namespace {

constexpr int kLevel1Length = 32;
constexpr int kLevel2Length = 1000;
constexpr int kLevel2PaddedLength = 1024;
constexpr uint8_t kIdentification = 0xC5;
constexpr uint8_t kWrongAnswer = 'X';

// What the device answers: the zero byte with the identification byte, then LEVEL1.BIN, then
// the second stage after a given number of its bytes; nothing stands for no answer.
struct DeviceScript {
    std::optional<uint8_t> level1Answer;
    std::optional<uint8_t> level2Answer;
    int level2AnswerAfter = kLevel2PaddedLength;
    bool refusesLineSettings = false;
    bool erasesAtOnce = false;   // "A" follows the second stage's answer in the same read
};

// The device's side of the line, driven by the bytes the upload writes.
class ScriptedLine : public PortLine {
public:
    ScriptedLine(const DeviceScript& script, std::vector<uint8_t>& received)
        : script_(script), received_(received)
    {
    }

    bool Open() override { return open_ = true; }
    bool IsOpen() const override { return open_; }
    void Close() override { open_ = false; }
    bool ApplySettings(const LineSettings&) override { return !script_.refusesLineSettings; }
    bool RequestLowLatency() override { return false; }
    void RestoreLatency() override {}
    bool SetDtr(bool) override { return true; }
    bool SetRts(bool) override { return true; }
    qint64 BytesWaiting() override { return static_cast<qint64>(answers_.size()); }
    qint64 Read(unsigned char* buffer, qint64 maxCount) override
    {
        qint64 n = 0;
        for (; n < maxCount && !answers_.empty(); ++n) {
            buffer[n] = answers_.front();
            answers_.pop_front();
        }
        return n;
    }
    bool Write(const unsigned char* bytes, qint64 count) override
    {
        for (qint64 i = 0; i < count; ++i)
            Take(bytes[i]);
        return true;
    }
    bool WaitForData(int) override { return !answers_.empty(); }  // nothing more comes by waiting
    void Purge(PurgeScope) override { answers_.clear(); }
    QString ErrorText() const override { return {}; }

private:
    enum class Stage { Bootstrap, Level1, Level2, Done };

    void Answer(std::optional<uint8_t> answer)
    {
        if (answer)
            answers_.push_back(*answer);
    }

    void Take(uint8_t byte)
    {
        received_.push_back(byte);
        ++count_;
        if (stage_ == Stage::Bootstrap && byte == 0) {
            answers_.push_back(kIdentification);
            Next(Stage::Level1);
        } else if (stage_ == Stage::Level1 && count_ == kLevel1Length) {
            Answer(script_.level1Answer);
            Next(Stage::Level2);
        } else if (stage_ == Stage::Level2 && count_ == script_.level2AnswerAfter) {
            Answer(script_.level2Answer);
            if (script_.erasesAtOnce)
                answers_.push_back('A');
            Next(Stage::Done);
        }
    }

    void Next(Stage stage)
    {
        stage_ = stage;
        count_ = 0;
    }

    const DeviceScript& script_;
    std::vector<uint8_t>& received_;
    std::deque<uint8_t> answers_;
    Stage stage_ = Stage::Bootstrap;
    int count_ = 0;
    bool open_ = false;
};

struct StageCase {
    const char* name;
    DeviceScript script;
    int failingStage;       // 1 or 2; 0: both stages pass
    QStringList messages;
    size_t bytesSent;       // zero byte, LEVEL1.BIN, LEVEL2.BIN and its padding
};

const QString kWrongAnswerText = QStringLiteral("Received wrong answer, aborting download");

// The loader files and the hex file of model 1, and the fake clock.
class UploadFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(base.isValid());
        InitPort();
        portState.settle = [](std::chrono::milliseconds) {};
        std::fill(std::begin(rxBuffer), std::end(rxBuffer), 0);
        ASSERT_TRUE(QDir(baseDirectory).mkpath(QStringLiteral("VR10")));
        ASSERT_TRUE(Write(QStringLiteral("VR10/LEVEL1.BIN"), QByteArray(kLevel1Length, '\x4C')));
        ASSERT_TRUE(Write(QStringLiteral("VR10/LEVEL2.BIN"), QByteArray(kLevel2Length, '\x5A')));
        ASSERT_TRUE(Write(QStringLiteral("app.hex"), ":00000001FF\n"));
        upload.hexFilePath = base.path(QStringLiteral("app.hex"));
        host.fakeClock = true;
    }

    void TearDown() override
    {
        ClosePort();
        qunsetenv("COM1");
    }

    bool Write(const QString& name, const QByteArray& data)
    {
        QFile f(base.path(name));
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    }

    TemporaryBase base;
    TestHost host;
    UploadProcedure upload{host};
    std::vector<uint8_t> received;
};

class UploadStageTest : public UploadFixture, public ::testing::WithParamInterface<StageCase> {
protected:
    void SetUp() override
    {
        UploadFixture::SetUp();
        portState.makeLine = [this](const QString&) {
            return std::make_unique<ScriptedLine>(GetParam().script, received);
        };
    }
};

TEST_P(UploadStageTest, WrongOrMissingAnswerEndsTheUpload)
{
    const StageCase& c = GetParam();
    ASSERT_EQ(upload.PrepareUpload(), 1);
    ASSERT_EQ(upload.IdentifyDevice(), 1);

    qint64 waitStart = host.fakeNow;
    int result = upload.SendLevel1();
    if (c.failingStage != 1) {
        ASSERT_EQ(result, 1);
        waitStart = host.fakeNow;
        result = upload.SendLevel2();
    }

    EXPECT_EQ(result, c.failingStage == 0 ? 1 : 0);
    EXPECT_EQ(host.messages, c.messages);
    EXPECT_EQ(received.size(), c.bytesSent);
    if (c.failingStage != 0) {
        EXPECT_GE(host.fakeNow - waitStart, 1000) << "the answer is awaited for a second";
        EXPECT_TRUE(host.buttonsEnabled);
        EXPECT_EQ(portState.handle, nullptr);
        EXPECT_EQ(host.statuses.last(), upload.hexFilePath);
    }
}

constexpr size_t kThroughLevel1 = 1 + kLevel1Length;
constexpr size_t kThroughLevel2 = kThroughLevel1 + kLevel2PaddedLength;

INSTANTIATE_TEST_SUITE_P(
    Answers, UploadStageTest,
    ::testing::Values(
        StageCase{"both_answered", {'1', '2'}, 0, {}, kThroughLevel2},
        StageCase{"level1_unanswered", {std::nullopt, '2'}, 1, {kWrongAnswerText}, kThroughLevel1},
        StageCase{"level1_wrong_answer", {kWrongAnswer, '2'}, 1, {kWrongAnswerText}, kThroughLevel1},
        StageCase{"level2_unanswered", {'1', std::nullopt}, 2, {kWrongAnswerText}, kThroughLevel2},
        StageCase{"level2_wrong_answer", {'1', kWrongAnswer}, 2, {kWrongAnswerText}, kThroughLevel2},
        // Whatever comes during the padding is shown as it came, then the answer is still missing.
        StageCase{"level2_wrong_answer_during_padding",
                  {'1', kWrongAnswer, kLevel2Length + 10},
                  2,
                  {QStringLiteral("X"), kWrongAnswerText},
                  kThroughLevel2}),
    [](const auto& info) { return std::string(info.param.name); });

// A loader that erases at once sends "A" right behind the "2"; a line that hands both over in one
// read (a network port packs them into one packet) must not lose the "A".
TEST_F(UploadFixture, EraseAnsweredTogetherWithTheSecondStageIsNotLost)
{
    DeviceScript quick{'1', '2'};
    quick.erasesAtOnce = true;
    portState.makeLine = [&](const QString&) { return std::make_unique<ScriptedLine>(quick, received); };
    ASSERT_EQ(upload.PrepareUpload(), 1);
    ASSERT_EQ(upload.IdentifyDevice(), 1);
    ASSERT_EQ(upload.SendLevel1(), 1);
    ASSERT_EQ(upload.SendLevel2(), 1);
    const qint64 before = host.fakeNow;
    EXPECT_EQ(upload.WaitForErase(), 1);
    EXPECT_EQ(host.fakeNow, before) << "the erase was reported done already";
    EXPECT_TRUE(host.messages.isEmpty());
}

// A port that would not open ends the upload at once with the reason, the buttons enabled
// again, instead of after the 50 s of the identification as a device that never answered.
struct PortFailureCase {
    const char* name;
    bool deviceMissing;   // else the device is there and refuses the line settings
    const char* message;  // "{device}" stands for the device COM1 names
};

class PortFailureUploadTest : public UploadFixture,
                              public ::testing::WithParamInterface<PortFailureCase> {};

TEST_P(PortFailureUploadTest, EndsAtOnceWithTheReason)
{
    const PortFailureCase& c = GetParam();
    const QString device = base.path(QStringLiteral("ttyGONE"));
    qputenv("COM1", device.toLocal8Bit());
    portState.listDevices = [] {
        return QList<SerialDeviceInfo>{{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART"),
                                    QStringLiteral("FTDI"), QStringLiteral("A12345"), QString()}};
    };
    DeviceScript refusing;
    refusing.refusesLineSettings = true;
    if (c.deviceMissing)
        portState.makeLine = MakeUploadLine;
    else
        portState.makeLine = [&](const QString&) { return std::make_unique<ScriptedLine>(refusing, received); };

    upload.RunUpload();

    EXPECT_EQ(host.messages,
              QStringList{QString::fromLatin1(c.message).replace(QStringLiteral("{device}"), device)});
    EXPECT_EQ(host.fakeNow, 0) << "no wait at all";
    EXPECT_TRUE(host.buttonsEnabled);
    EXPECT_EQ(host.statuses,
              (QStringList{QStringLiteral("Please bring the device into bootstrap mode."), upload.hexFilePath}));
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(portState.handle, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Port, PortFailureUploadTest,
    ::testing::Values(
        PortFailureUploadTest::ParamType{
            "device_missing", true,
            "Cannot open COM1 ({device}).\n\n"
            "There is no such device.\n"
            "Serial devices present:\n"
            "    /dev/ttyUSB0 (FT232R USB UART, FTDI, A12345)\n\n"
            "Choose the device for COM1 in the Serial Ports window (COM Settings, then Serial Ports)."},
        PortFailureUploadTest::ParamType{
            "line_settings_refused", false,
            "Cannot open COM1 ({device}).\n\n"
            "The device refused the line settings: 9600 baud, 8N1."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
