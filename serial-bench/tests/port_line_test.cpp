// The port line's pieces of the bench: the echo check in front of a line of the test's own, and
// the local serial device over a pseudo-terminal.
#include "echo_port_line.h"
#include "tty_port_line.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A line whose received bytes are a script: after each write, the next answer of the script
// arrives (an echoing adapter's echo and the target's answer alike).
class ScriptedLine final : public PortLine {
public:
    // Each Write appends the next of these answers to what is held, in order; once all are used,
    // further writes add nothing.
    explicit ScriptedLine(std::vector<QByteArray> answers) : answers_(std::move(answers)) {}

    bool Open() override { return open_ = true; }
    bool IsOpen() const override { return open_; }
    void Close() override { open_ = false; }
    bool ApplySettings(const LineSettings&) override { return true; }
    bool SetDtr(bool) override { return false; }
    bool SetRts(bool) override { return false; }
    bool RequestLowLatency() override { return false; }
    void RestoreLatency() override {}
    qint64 BytesWaiting() override { return held_.size(); }
    // Hands out up to maxCount bytes from the front of what is held and drops them, so successive
    // reads drain in arrival order; it returns 0 when nothing is held.
    qint64 Read(unsigned char* buffer, qint64 maxCount) override
    {
        const qint64 n = std::min<qint64>(maxCount, held_.size());
        std::copy_n(held_.constData(), n, reinterpret_cast<char*>(buffer));
        held_.remove(0, n);
        return n;
    }
    // The written bytes are ignored: a write only releases the next scripted answer whole, which
    // lets a case put an echo and an answer in one arrival. It fails once the line is closed.
    bool Write(const unsigned char*, qint64) override
    {
        if (next_ < answers_.size())
            held_ += answers_[next_++];
        return open_;
    }
    // Never blocks and ignores the timeout: it is true only while some answer is held.
    bool WaitForData(int) override { return !held_.isEmpty(); }
    void Purge(PurgeScope) override { held_.clear(); }
    QString ErrorText() const override { return {}; }

private:
    std::vector<QByteArray> answers_;
    std::size_t next_ = 0;
    QByteArray held_;
    bool open_ = false;
};

// Each case runs once per EchoFault. For example, in echoing_adapter the echoes 00 and "AB" are
// taken off, and only C5 and 'k' pass on, so the expected hex is "c56b".
TEST(EchoPortLine, PassesOnOnlyTheTargetsBytes)
{
    struct Case {
        const char* name;
        EchoMode mode;
        std::vector<QByteArray> writes;
        std::vector<QByteArray> answers;  // what arrives after each write
        QByteArray passedOn;
        bool echoing;
        bool mismatch;
    };
    const Case cases[] = {
        {"plain_line", EchoMode::Auto, {"\x00"_qba}, {"\xC5"_qba}, "\xC5"_qba, false, false},
        {"echoing_adapter", EchoMode::Auto, {"\x00"_qba, "AB"}, {"\x00\xC5"_qba, "ABk"}, "\xC5k"_qba, true, false},
        // The answer to one bootstrap byte may come before the echo of the next.
        {"answer_before_the_next_echo", EchoMode::Auto, {"\x00"_qba, "\x00"_qba},
         {"\x00"_qba, "\xC5\x00"_qba}, "\xC5"_qba, true, false},
        {"other_byte_written_first", EchoMode::Auto, {"A", "\x00"_qba}, {"A", "\x00"_qba}, "A\x00"_qba, false, false},
        {"echo_taken_for_granted", EchoMode::On, {"AB"}, {"ABz"}, "z", true, false},
        {"echo_that_differs", EchoMode::On, {"AB"}, {"AC!"}, "", false, true},
        // The target answers a packet once its checksum is in: the answer overtakes the echo of
        // the 0Ah written after it, or of the last bytes of a write.
        {"answer_overtakes_the_line_end_echo", EchoMode::Auto, {"\x00"_qba, "SE\x03\x00\x00\xFC"_qba, "\n"},
         {"\x00\xC5"_qba, "SE\x03\x00\x00\xFC"_qba, "*\n"}, "\xC5*"_qba, true, false},
        {"answer_overtakes_several_echoes", EchoMode::On, {"ABCD"}, {"AB*CD"}, "*", true, false},
        {"longer_answer_overtakes_the_echo", EchoMode::On, {"AB", "C"}, {"A", "12BC3"}, "123", true, false},
        {"too_many_bytes_before_the_echo", EchoMode::On, {"AB"}, {"ACxxxxxxxxxxxxxxxx"}, "", false, true},
        {"off", EchoMode::Off, {"\x00"_qba}, {"\x00\xC5"_qba}, "\x00\xC5"_qba, false, false},
    };
    for (const Case& c : cases) {
        // Both faults must pass the same bytes on; they differ only in what a mismatch does to the
        // line afterwards.
        for (const EchoFault fault : {EchoFault::SilencesLine, EchoFault::FailsLine}) {
            int echoingTold = 0;
            QByteArray mismatchTold;
            EchoEvents events;
            events.echoing = [&] { ++echoingTold; };
            events.mismatch = [&](unsigned char sent, unsigned char echoed) {
                mismatchTold = QByteArray().append(char(sent)).append(char(echoed));
            };
            EchoPortLine line(std::make_unique<ScriptedLine>(c.answers), c.mode, fault, events);
            // The clock stays at its epoch while the writes run, so no held byte becomes overdue
            // before the test moves it on.
            auto now = std::chrono::steady_clock::time_point{};
            line.SetClock([&now] { return now; });
            ASSERT_TRUE(line.Open());
            QByteArray got;
            for (const QByteArray& w : c.writes) {
                line.WriteBytes(w);
                got += line.TakeReceived();
            }
            // Bytes held for an echo that never comes are the echo, changed, once it is overdue.
            now += std::chrono::milliseconds(kEchoOvertakenMs);
            // This last take is the only place where bytes held past kEchoOvertakenMs can come
            // out.
            got += line.TakeReceived();
            EXPECT_EQ(got.toHex(), c.passedOn.toHex()) << c.name;
            EXPECT_EQ(line.Echoing(), c.echoing) << c.name;
            // Only Auto mode has to find the echo, and it reports it once; On assumes the echo
            // from the start and reports nothing.
            EXPECT_EQ(echoingTold, c.echoing && c.mode == EchoMode::Auto ? 1 : 0) << c.name;
            EXPECT_EQ(line.Mismatched(), c.mismatch) << c.name;
            if (c.mismatch) {
                // Both mismatch cases write "AB" and get 'C' where 'B' was due, so the first
                // differing pair is sent 'B' and echoed 'C'.
                EXPECT_EQ(mismatchTold, QByteArray("BC")) << c.name;
                EXPECT_EQ(line.MismatchSent(), 'B');
                EXPECT_EQ(line.MismatchEchoed(), 'C');
                // The line passes nothing more on; it fails only where the program asked so.
                EXPECT_EQ(line.IsOpen(), fault == EchoFault::SilencesLine) << c.name;
                EXPECT_EQ(line.Fault(), fault == EchoFault::FailsLine ? PortFault::Other : PortFault::None);
            }
        }
    }
}

// The text is read with surrounding blanks dropped and in any case; a word outside auto, on and
// off is refused.
TEST(EchoPortLine, ReadsItsModeInEitherCase)
{
    EchoMode mode = EchoMode::Off;
    EXPECT_TRUE(ParseEchoMode(QStringLiteral(" Auto "), mode) && mode == EchoMode::Auto);
    EXPECT_TRUE(ParseEchoMode(QStringLiteral("ON"), mode) && mode == EchoMode::On);
    EXPECT_TRUE(ParseEchoMode(QStringLiteral("off"), mode) && mode == EchoMode::Off);
    EXPECT_FALSE(ParseEchoMode(QStringLiteral("yes"), mode));
}

// The far end of a pseudo-terminal, whose slave the line opens.
class PtyTest : public ::testing::Test {
protected:
    // grantpt and unlockpt must succeed before the slave path from ptsname can be opened. O_NOCTTY
    // keeps the master from becoming the test's controlling terminal.
    void SetUp() override
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        slave_ = QString::fromLocal8Bit(::ptsname(master_));
    }
    void TearDown() override { CloseMaster(); }
    // Sets master_ to -1 so a later TearDown does not close it a second time.
    void CloseMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }
    // Reads until count bytes have come, or until a 5 s poll finds nothing or a read fails. It may
    // return fewer bytes, so a test fails on comparison instead of hanging.
    QByteArray ReadMaster(qsizetype count)
    {
        QByteArray out;
        while (out.size() < count) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                break;
            char buffer[256];
            // Never asks for more than the bytes still missing, so no byte beyond count is taken
            // from the master.
            const ssize_t n = ::read(master_, buffer, std::min<size_t>(sizeof buffer, count - out.size()));
            if (n <= 0)
                break;
            out.append(buffer, n);
        }
        return out;
    }

    int master_ = -1;
    QString slave_;
};

// No QCoreApplication runs here: WaitWritten and WaitForData must block on the descriptor by
// themselves.
TEST_F(PtyTest, BytesGoBothWaysWithoutAnEventLoop)
{
    TtyPortLine line(slave_);
    ASSERT_TRUE(line.Open()) << line.ErrorText().toStdString();
    LineSettings settings;
    settings.baudRate = 19200;
    EXPECT_TRUE(line.ApplySettings(settings));
    EXPECT_FALSE(line.RequestLowLatency());  // no such mode on a pseudo-terminal, harmlessly
    ASSERT_TRUE(line.WriteBytes("\x00\x10\xFF"_qba));
    EXPECT_TRUE(line.WaitWritten(5000));
    // The zero byte and FF must reach the far end unchanged, as three bytes.
    EXPECT_EQ(ReadMaster(3).toHex(), QByteArray("0010ff"));
    ASSERT_EQ(::write(master_, "ok", 2), 2);
    EXPECT_TRUE(line.WaitForData(5000));
    EXPECT_EQ(line.TakeReceived(), QByteArray("ok"));
    EXPECT_EQ(line.BytesWaiting(), 0);
    EXPECT_TRUE(line.IsOpen());
    EXPECT_TRUE(line.ErrorText().isEmpty());
}

TEST_F(PtyTest, HungUpFarEndFailsTheLine)
{
    TtyPortLine line(slave_);
    ASSERT_TRUE(line.Open());
    // Closing the master hangs up the slave, and the line then has to report failure.
    CloseMaster();
    EXPECT_FALSE(line.WaitForData(5000));
    EXPECT_FALSE(line.IsOpen());
    EXPECT_FALSE(line.ErrorText().isEmpty());
    EXPECT_FALSE(line.WriteBytes("x"));
}

// 3000 bytes arrive at once. TakeReceived(1000) takes at most 1000 per call, so the loop needs at
// least three calls; it stops early only if a 5 s wait finds nothing.
TEST_F(PtyTest, ReadsAFloodInBoundedSteps)
{
    TtyPortLine line(slave_);
    ASSERT_TRUE(line.Open());
    const QByteArray flood(3000, 'f');
    ASSERT_EQ(::write(master_, flood.constData(), flood.size()), flood.size());
    ASSERT_TRUE(line.WaitForData(5000));
    QByteArray got;
    while (got.size() < flood.size() && line.WaitForData(5000))
        got += line.TakeReceived(1000);
    EXPECT_EQ(got, flood);
}

TEST(TtyPortLine, MissingDeviceIsNotFound)
{
    // The folder is absent too, so the open fails with the fault NotFound rather than some other
    // fault.
    TtyPortLine line(QStringLiteral("/nonexistent/ttyQ9"));
    EXPECT_FALSE(line.Open());
    EXPECT_EQ(line.Fault(), PortFault::NotFound);
    EXPECT_FALSE(line.ErrorText().isEmpty());
    EXPECT_FALSE(line.IsOpen());
}

}  // namespace
