// The driver against a pseudo-terminal peer.
#include "port.h"
#include "pty_peer.h"
#include "tty_port_line.h"
#include "spy_line.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QCoreApplication>
#include <QSerialPort>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <termios.h>

namespace {

constexpr int kPeerTimeoutMs = 5000;  // generous: only ever waited out when a test fails

// Each test gets port 1 at 19200 baud, with COM1 in the environment pointing at the peer's slave
// end, so OpenPort() opens the pseudo-terminal. The line is the real one wrapped in a SpyLine that
// appends to calls. Settle only records its duration, so a test runs without the one-second wait
// unless it puts SleepFor back.
class PortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.ok());
        InitPort();
        portState.portNumber = 1;
        portState.baudRate = 19200;
        // The real line behind a spy, and a settle wait that only notes what it was asked.
        portState.makeLine = [this](const QString& device) {
            return std::make_unique<SpyLine>(MakeUploadLine(device), calls);
        };
        portState.settle = [this](std::chrono::milliseconds time) {
            calls << QStringLiteral("settle %1 ms").arg(time.count());
        };
        qputenv("COM1", peer.slavePath().toLocal8Bit());
    }
    void TearDown() override
    {
        // Closing first releases the slave while the peer still exists, and leaves portState
        // without a handle for the next test.
        ClosePort();
        qunsetenv("COM1");
    }

    // Waits until the driver has at least count bytes waiting.
    static bool WaitForWaiting(qint64 count)
    {
        // Waits in WaitForPortData with whatever time is left, so the whole loop stays within
        // kPeerTimeoutMs. It also stops once the handle is gone or closed, as after a hang-up. The
        // count is checked afresh at the end rather than inferred from why the loop ended.
        QDeadlineTimer deadline(kPeerTimeoutMs);
        while (portState.handle && portState.handle->IsOpen() &&
               portState.handle->BytesWaiting() < count && !deadline.hasExpired())
            WaitForPortData(int(deadline.remainingTime()));
        return portState.handle && portState.handle->BytesWaiting() >= count;
    }

    PtyPeer peer;
    QStringList calls;  // what the driver asked of the line, and the settle wait
};

// Bytes 0, 1, 2 up to size-1 as chars: Pattern(256) holds every byte value once, and Pattern(200)
// stops at C7h.
QByteArray Pattern(int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char(i));
    return bytes;
}

// There is no OpenPort() here, so there is no handle. The read returns 0 and leaves the buffer's
// A5h bytes alone, and WritePort still reports 1.
TEST(PortWithoutDevice, EveryCallIsHarmless)
{
    InitPort();
    std::array<unsigned char, 8> buffer;
    buffer.fill(0xA5);
    const unsigned char out[] = {0x00, 0x55};
    EXPECT_EQ(ReadPort(buffer.data(), unsigned(buffer.size())), 0u);
    EXPECT_EQ(WritePort(out, 2), 1);
    EXPECT_FALSE(WaitForPortData(60000));  // at once: there is no port to wait on
    ClosePort();
    for (unsigned char b : buffer)
        EXPECT_EQ(b, 0xA5);
}

// With COM4 unset, port 4 falls back to the ttyS numbered one lower, /dev/ttyS3; COM7 is set, so
// its value is used as it stands.
TEST(PortNames, NumberMapsToEnvironmentOrTtyS)
{
    qunsetenv("COM4");
    qputenv("COM7", "/tmp/some-adapter");
    EXPECT_EQ(ComPortName(4), QStringLiteral("COM4"));
    EXPECT_EQ(PortDevicePath(4), QStringLiteral("/dev/ttyS3"));
    EXPECT_EQ(PortDevicePath(1), QStringLiteral("/dev/ttyS0"));
    EXPECT_EQ(PortDevicePath(7), QStringLiteral("/tmp/some-adapter"));
    qunsetenv("COM7");
}

// portNumber keeps eight bits: 257 is 0x101, so 1 is stored and the name is COM1.
TEST(PortNames, StoredNumberKeepsLowEightBits)
{
    InitPort();
    portState.portNumber = static_cast<uint8_t>(257);
    EXPECT_EQ(ComPortName(portState.portNumber), QStringLiteral("COM1"));
}

TEST_F(PortTest, OpenAppliesLineSettings)
{
    // Left behind by an earlier user of the device: flow control of both kinds, 7E2.
    termios before{};
    ASSERT_EQ(tcgetattr(peer.slaveFd(), &before), 0);
    before.c_iflag |= IXON | IXOFF | IXANY;
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    ASSERT_EQ(tcsetattr(peer.slaveFd(), TCSANOW, &before), 0);

    // OpenPort() must overwrite every one of those settings: eight data bits, no parity, one stop
    // bit, neither kind of flow control and 19200 baud, as seen from the slave side.
    ASSERT_NE(OpenPort(), 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(peer.slaveFd(), &tio), 0);
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(tio.c_cflag & PARENB, 0u);
    EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY), 0u);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B19200));
    EXPECT_EQ(SlaveBaudRate(peer.slaveFd()), 19200u);
}

TEST_F(PortTest, OpenAsks8N1WithoutFlowControlAndRaisesDtrAndRts)
{
    ASSERT_NE(OpenPort(), 0);
    // The order counts. Purge comes after low latency and before the settings, DTR and RTS are
    // raised after the frame is set, and the 1000 ms settle comes last.
    const QStringList expected = {
        QStringLiteral("open"),   QStringLiteral("low latency"), QStringLiteral("purge"),
        QStringLiteral("settings 19200 8N1 flow none"),
        QStringLiteral("dtr on"), QStringLiteral("rts on"),
        QStringLiteral("settle 1000 ms")};
    EXPECT_EQ(calls, expected);
}

TEST_F(PortTest, OpenSettlesForOneSecondInThePrograms)
{
    // SleepFor replaces the recording settle, so OpenPort() really blocks, and 1000 ms is the
    // least it may take.
    portState.settle = SleepFor;
    QElapsedTimer clock;
    clock.start();
    ASSERT_NE(OpenPort(), 0);
    EXPECT_GE(clock.elapsed(), 1000);
}

class PortBaudTest : public PortTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(PortBaudTest, EverySettingsBaudRateReachesTheLine)
{
    // Set before OpenPort(), which takes the rate from portState when it applies the settings.
    portState.baudRate = GetParam();
    ASSERT_NE(OpenPort(), 0);
    EXPECT_EQ(SlaveBaudRate(peer.slaveFd()), GetParam());
}

INSTANTIATE_TEST_SUITE_P(SettingsRates, PortBaudTest,
                         ::testing::Values(9600u, 14400u, 38400u, 57600u),
                         [](const auto& info) { return "baud" + std::to_string(info.param); });

TEST_F(PortTest, ReadGivesAtMostMaxCountInOrder)
{
    ASSERT_NE(OpenPort(), 0);
    const QByteArray sent = Pattern(200);
    peer.send(sent);
    // All 200 bytes must be waiting first, or a read could come back short for lack of data rather
    // than because of the count.
    ASSERT_TRUE(WaitForWaiting(200));

    std::array<unsigned char, 100> buffer{};
    ASSERT_EQ(ReadPort(buffer.data(), 80), 80u);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buffer.data()), 80), sent.mid(0, 80));
    ASSERT_EQ(ReadPort(buffer.data(), 80), 80u);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buffer.data()), 80), sent.mid(80, 80));
    // 80 + 80 leaves 40, so the third read returns 40 though 80 were asked for.
    ASSERT_EQ(ReadPort(buffer.data(), 80), 40u);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buffer.data()), 40), sent.mid(160, 40));
    // The bytes beyond the count keep what the previous read left there.
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buffer.data()) + 40, 40), sent.mid(120, 40));
}

TEST_F(PortTest, NothingWaitingLeavesBufferUntouched)
{
    ASSERT_NE(OpenPort(), 0);
    std::array<unsigned char, 80> buffer;
    buffer.fill(0x5A);
    // With nothing waiting the read returns 0 and writes nothing into the buffer's 5Ah bytes.
    EXPECT_EQ(ReadPort(buffer.data(), 80), 0u);
    for (unsigned char b : buffer)
        EXPECT_EQ(b, 0x5A);
}

TEST_F(PortTest, EveryByteValuePassesBothWays)
{
    ASSERT_NE(OpenPort(), 0);
    // XON, XOFF, zero and FFh first, then all the others.
    QByteArray bytes = QByteArray::fromHex("001113ff");
    // 4 + 256 = 260 bytes, so the XON, XOFF, 00h and FFh values each go through twice.
    bytes += Pattern(256);

    // Driver to device, one call per byte as the upload writes.
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Each single-byte write must report exactly 1.
        ASSERT_EQ(WritePort(&b, 1), 1);
    }
    EXPECT_EQ(peer.receive(int(bytes.size()), kPeerTimeoutMs), bytes);

    // Device to driver.
    peer.send(bytes);
    QByteArray got;
    std::array<unsigned char, 80> buffer{};
    QDeadlineTimer deadline(kPeerTimeoutMs);
    // Reads at most 80 bytes at a time, so 260 bytes take at least four rounds; each round waits
    // only for the time left.
    while (got.size() < bytes.size() && !deadline.hasExpired()) {
        WaitForPortData(int(deadline.remainingTime()));
        const unsigned n = ReadPort(buffer.data(), 80);
        got.append(reinterpret_cast<const char*>(buffer.data()), n);
    }
    EXPECT_EQ(got, bytes);
}

TEST_F(PortTest, OpenDiscardsWhatWasWaiting)
{
    // Sent before OpenPort(); its purge must discard these five bytes, so nothing is waiting 50 ms
    // later.
    peer.send("stale");
    ASSERT_NE(OpenPort(), 0);
    std::array<unsigned char, 16> buffer{};
    EXPECT_FALSE(WaitForPortData(50));
    EXPECT_EQ(ReadPort(buffer.data(), 16), 0u);
}

TEST_F(PortTest, PortInUseFailsQuietly)
{
    QSerialPort other;
    other.setPortName(peer.slavePath());
    ASSERT_TRUE(other.open(QIODevice::ReadWrite));

    // The held device makes OpenPort() return 0 and leave no handle. Reads then give 0 and a write
    // still reports 1, as with no device at all.
    EXPECT_EQ(OpenPort(), 0);
    EXPECT_EQ(portState.handle, nullptr);
    std::array<unsigned char, 4> buffer{};
    const unsigned char zero = 0;
    EXPECT_EQ(ReadPort(buffer.data(), 4), 0u);
    EXPECT_EQ(WritePort(&zero, 1), 1);
}

TEST_F(PortTest, SecondOpenOfHeldDeviceFails)
{
    // While OpenPort() holds the device, any other opener is refused.
    ASSERT_NE(OpenPort(), 0);
    QSerialPort other;
    other.setPortName(peer.slavePath());
    EXPECT_FALSE(other.open(QIODevice::ReadWrite));
}

TEST_F(PortTest, CloseRequestsDtrLowAndReleasesDevice)
{
    ASSERT_NE(OpenPort(), 0);
    // Clearing after the open leaves only what ClosePort() asks for.
    calls.clear();
    ClosePort();
    // DTR is dropped while the device is still open; RTS is left as it is; the driver's latency
    // goes back to what it was.
    const QStringList expected = {QStringLiteral("dtr off"), QStringLiteral("purge"),
                                  QStringLiteral("latency restored"), QStringLiteral("close")};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(portState.handle, nullptr);

    QSerialPort other;
    other.setPortName(peer.slavePath());
    // The device is free again once ClosePort() returns.
    EXPECT_TRUE(other.open(QIODevice::ReadWrite));
}

TEST_F(PortTest, HeldDeviceRefusesWithAReason)
{
    ASSERT_NE(OpenPort(), 0);
    TtyPortLine other(peer.slavePath());
    // TtyPortLine refuses a device already held and gives a reason through ErrorText().
    EXPECT_FALSE(other.Open());
    EXPECT_FALSE(other.ErrorText().isEmpty());
}

// A pseudo-terminal has no serial flags: the request is refused and the line works as before.
TEST_F(PortTest, LowLatencyRequestIsHarmlessOnAPseudoTerminal)
{
    TtyPortLine line(peer.slavePath());
    ASSERT_TRUE(line.Open());
    // False is the expected answer on a pseudo-terminal. The write after it shows the line still
    // works, and RestoreLatency() and Close() follow even though the request failed.
    EXPECT_FALSE(line.RequestLowLatency());
    const unsigned char byte = 0x5A;
    ASSERT_TRUE(line.Write(&byte, 1));
    EXPECT_EQ(peer.receive(1, kPeerTimeoutMs), QByteArray(1, char(byte)));
    line.RestoreLatency();
    line.Close();
    EXPECT_FALSE(line.IsOpen());
}

// The real lock file of a device held with Qt SerialPort names this very process.
TEST_F(PortTest, HeldDeviceIsExplainedByItsLockFile)
{
    QSerialPort other;
    other.setPortName(peer.slavePath());
    ASSERT_TRUE(other.open(QIODevice::ReadWrite));
    QFile comm(QStringLiteral("/proc/self/comm"));
    ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
    // The kernel's name for this process, with its newline trimmed, is what processName must
    // match.
    const QString ownName = QString::fromLocal8Bit(comm.readAll().trimmed());

    PortFailure why;
    EXPECT_EQ(OpenPort(&why), 0);
    EXPECT_EQ(why.kind, PortFailureKind::InUse);
    EXPECT_EQ(why.pid, QCoreApplication::applicationPid());
    EXPECT_EQ(why.processName, ownName);
    // portName is the COM name of port 1, and device is the path that COM1 led to.
    EXPECT_EQ(why.portName, QStringLiteral("COM1"));
    EXPECT_EQ(why.device, peer.slavePath());
    EXPECT_FALSE(why.osReason.isEmpty()) << "the system's words are kept";
}

TEST_F(PortTest, HungUpPeerClosesThePort)
{
    ASSERT_NE(OpenPort(), 0);
    // Closing the master end hangs up the slave under the open port.
    peer.closeMaster();
    std::array<unsigned char, 8> buffer;
    buffer.fill(0x33);
    // No data is reported after the hang-up. The read then gives 0, leaves the buffer's 33h bytes
    // alone, and the handle ends closed or gone.
    EXPECT_FALSE(WaitForPortData(kPeerTimeoutMs));
    EXPECT_EQ(ReadPort(buffer.data(), 8), 0u);
    EXPECT_FALSE(portState.handle && portState.handle->IsOpen());
    const unsigned char zero = 0;
    // A write after the loss still reports 1, as with no port.
    EXPECT_EQ(WritePort(&zero, 1), 1);
    EXPECT_FALSE(WaitForPortData(kPeerTimeoutMs));  // at once now
    for (unsigned char b : buffer)
        EXPECT_EQ(b, 0x33);
}

}  // namespace
