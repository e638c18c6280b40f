// The simulator's line over TCP, driven like a program drives a network serial port: an RFC 2217
// client sets the line and the control lines of a test fixture; raw socket:// streams; clients
// that leave and come back.

#include "com_port_client.h"
#include "host.h"
#include "target_sim.h"

#include <gtest/gtest.h>

#include <functional>
#include <poll.h>
#include <unistd.h>

namespace targetsim::test {
namespace {

constexpr char kRfc2217AnyPort[] = "rfc2217://127.0.0.1:0";
constexpr char kSocketAnyPort[] = "socket://127.0.0.1:0";

Options Served(const char* listen = kRfc2217AnyPort) {
    Options o;
    o.listen = listen;
    return o;
}

Options WithFixture(const char* spelling) {
    Options o = Served();
    EXPECT_TRUE(ParseFixture(spelling, o.fixture));
    return o;
}

std::string RowName(const char* name) {
    std::string n = name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

const Bytes kBanner = Str(kApplicationBanner);

// ---- Entry sequence through the server's control lines -----------------------------------------

struct EntryRow {
    const char* name;
    const char* fixture;
    std::vector<uint8_t> controls;  // SET-CONTROL values, in order
    Bytes afterwards;               // what comes after the sequence and a 00h
    std::vector<Mode> modes;        // entered at the end of each reset pulse
};

std::vector<EntryRow> EntryRows() {
    return {
        {"pin-held-through-reset-identifies", "dtr,rts", {kRtsOn, kDtrOn, kDtrOff, kRtsOff}, {0xC5},
         {Mode::Bootstrap}},
        {"active-low-lines", "!dtr,!rts", {kRtsOff, kDtrOff, kDtrOn, kRtsOn}, {0xC5}, {Mode::Bootstrap}},
        {"reset-without-pin-runs-application", "dtr,rts", {kDtrOn, kDtrOff}, kBanner,
         {Mode::Application}},
        {"after-run", "dtr,rts", {kRtsOn, kDtrOn, kDtrOff, kRtsOff, kDtrOn, kDtrOff}, {0xC5},
         {Mode::Bootstrap, Mode::Application}},
    };
}

class EntryTest : public ::testing::TestWithParam<EntryRow> {};

TEST_P(EntryTest, ControlRequestsDriveTheFixture) {
    const EntryRow& row = GetParam();
    Controller sim(WithFixture(row.fixture));
    ASSERT_TRUE(sim.Start());
    ComPortClient client(sim.ListenPort());
    ASSERT_TRUE(client.ok());
    for (uint8_t c : row.controls) EXPECT_EQ(client.Ask(kSetControl, {c}), Bytes{c}) << int(c);
    if (row.modes.back() == Mode::Application) {
        // The application announces itself, then ignores the bootstrap byte.
        EXPECT_EQ(client.Read(kBanner.size()), kBanner);
        ASSERT_TRUE(client.Send(0x00));
        EXPECT_TRUE(client.ReadFor(100).empty());
    } else {
        ASSERT_TRUE(client.Send(0x00));
        EXPECT_EQ(client.Read(row.afterwards.size()), row.afterwards);
    }
    const Stats s = sim.GetStats();
    EXPECT_EQ(s.modesEntered, row.modes);
    EXPECT_EQ(s.resets, int(row.modes.size()));
}

INSTANTIATE_TEST_SUITE_P(Table, EntryTest, ::testing::ValuesIn(EntryRows()),
                         [](const auto& info) { return RowName(info.param.name); });

// ---- COM port requests: each answered with the setting in force, and recorded ------------------

struct RequestRow {
    const char* name;
    uint8_t command;
    Bytes value;
    Bytes answer;
    std::function<void(const Stats&)> check;
};

std::vector<RequestRow> RequestRows() {
    return {
        {"baud-rate", kSetBaudRate, {0x00, 0x01, 0xC2, 0x00}, {0x00, 0x01, 0xC2, 0x00},
         [](const Stats& s) { EXPECT_EQ(s.line.baud, 115200u); }},
        {"baud-rate-asked-only", kSetBaudRate, {0, 0, 0, 0}, {0x00, 0x00, 0x25, 0x80},
         [](const Stats& s) { EXPECT_EQ(s.line.baud, 9600u); }},
        {"data-size", kSetDataSize, {7}, {7}, [](const Stats& s) { EXPECT_EQ(s.line.dataBits, 7); }},
        {"data-size-refused", kSetDataSize, {9}, {8}, [](const Stats& s) { EXPECT_EQ(s.line.dataBits, 8); }},
        {"parity-even", kSetParity, {3}, {3}, [](const Stats& s) { EXPECT_EQ(s.line.parity, 'E'); }},
        {"stop-bits-two", kSetStopSize, {2}, {2}, [](const Stats& s) { EXPECT_EQ(s.line.stopBits, "2"); }},
        {"hardware-flow-control", kSetControl, {kFlowHardware}, {kFlowHardware},
         [](const Stats& s) { EXPECT_EQ(s.line.flow, "hardware"); }},
        {"no-flow-control", kSetControl, {kFlowNone}, {kFlowNone},
         [](const Stats& s) { EXPECT_EQ(s.line.flow, "none"); }},
        {"break-on", kSetControl, {kBreakOn}, {kBreakOn}, [](const Stats& s) { EXPECT_TRUE(s.line.breakOn); }},
        {"dtr-on", kSetControl, {kDtrOn}, {kDtrOn}, [](const Stats& s) { EXPECT_TRUE(s.dtr); }},
        {"rts-on", kSetControl, {kRtsOn}, {kRtsOn}, [](const Stats& s) { EXPECT_TRUE(s.rts); }},
        {"dtr-asked-only", kSetControl, {kAskDtr}, {kDtrOff}, [](const Stats& s) { EXPECT_FALSE(s.dtr); }},
        {"purge-both", kPurgeData, {kPurgeBoth}, {kPurgeBoth}, [](const Stats& s) { EXPECT_EQ(s.purges, 1); }},
        {"modem-state", kNotifyModemState, {}, {0x00}, nullptr},
        {"modem-state-mask", kSetModemStateMask, {0xFF}, {0xFF}, nullptr},
        {"signature", kSignature, {}, Str("target-sim"), nullptr},
    };
}

class RequestTest : public ::testing::TestWithParam<RequestRow> {};

TEST_P(RequestTest, AnsweredAndRecorded) {
    const RequestRow& row = GetParam();
    Controller sim(Served());
    ASSERT_TRUE(sim.Start());
    ComPortClient client(sim.ListenPort());
    ASSERT_TRUE(client.ok());
    EXPECT_EQ(client.Ask(row.command, row.value), row.answer);
    if (row.check) row.check(sim.GetStats());
    ASSERT_TRUE(client.Send(0x00));
    EXPECT_EQ(client.Read(1), Bytes{0xC5}) << "the line still carries data";
}

INSTANTIATE_TEST_SUITE_P(Table, RequestTest, ::testing::ValuesIn(RequestRows()),
                         [](const auto& info) { return RowName(info.param.name); });

// ---- Data ---------------------------------------------------------------------------------------

TEST(NetworkLine, EveryByteValuePassesBothWaysThroughTheTelnetEscaping) {
    Options o = Served();
    o.idByte = 0xFF;                                  // IAC, as data
    o.garbage = {0xFF, 0xFF, 0x00, 0xFF, 0x0D, 0x00, 0x0D, 0x0A};
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    ComPortClient client(sim.ListenPort());
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.Send(0x00));
    EXPECT_EQ(client.Read(9), (Bytes{0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x0D, 0x00, 0x0D, 0x0A}));

    Bytes all{0x00, 0xFF, 0xFF, 0x0D, 0x00, 0xFF, 0xF0, 0xFF, 0xFA};
    for (int i = 0; i < 256; ++i) all.push_back(uint8_t(i));
    sim.ClearReceived();
    ASSERT_TRUE(client.Send(all));
    ASSERT_TRUE(sim.WaitReceived(all.size(), kReplyTimeoutMs));
    EXPECT_EQ(sim.Received(), all);
}

TEST(NetworkLine, RawSocketCarriesBytesUnchanged) {
    Options o = Served(kSocketAnyPort);
    o.idByte = 0xFF;
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    EXPECT_EQ(sim.ListenAddress(), "socket://127.0.0.1:" + std::to_string(sim.ListenPort()));
    ComPortClient client(sim.ListenPort(), /*telnet=*/false);
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.Send(0x00));
    EXPECT_EQ(client.Read(2, 200), Bytes{0xFF}) << "no Telnet: one FFh, nothing offered";
    const Bytes telnetLooking{0xFF, 0xFB, 0x2C, 0xFF, 0xFF};
    ASSERT_TRUE(client.Send(telnetLooking));
    ASSERT_TRUE(sim.WaitReceived(1 + telnetLooking.size(), kReplyTimeoutMs));
    EXPECT_EQ(sim.Received(), (Bytes{0x00, 0xFF, 0xFB, 0x2C, 0xFF, 0xFF}));
}

TEST(NetworkLine, EchoComesBackBeforeTheAnswer) {
    Options o = Served();
    o.echo = true;
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    ComPortClient client(sim.ListenPort());
    ASSERT_TRUE(client.Send(Bytes{0xFF, 0x00}));
    EXPECT_EQ(client.Read(3), (Bytes{0xFF, 0x00, 0xC5}));
}

TEST(NetworkLine, RepliesGoToTheClientWhileOneIsConnectedElseToThePty) {
    Controller sim(Served());
    ASSERT_TRUE(sim.Start());
    Host pty(sim.DevicePath());
    {
        ComPortClient client(sim.ListenPort());
        ASSERT_TRUE(client.Ask(kSetControl, {kAskDtr}).has_value());  // connected by now
        ASSERT_TRUE(pty.Send(0x00));  // the pty's byte reaches the target too
        EXPECT_EQ(client.Read(1), Bytes{0xC5});
    }
    // Once the simulator has seen the client leave, the answers come to the pty again.
    Bytes answer;
    for (int i = 0; i < 50 && answer.empty(); ++i) {
        sim.Reset();
        ASSERT_TRUE(pty.Send(0x00));
        answer = pty.Read(1, 100);
    }
    EXPECT_EQ(answer, Bytes{0xC5});
}

// ---- Clients that leave and come back -----------------------------------------------------------

TEST(NetworkLine, ClientThatReconnectsFindsTheTargetAndLineAsTheyWere) {
    Options o = Served();
    o.protocol = Protocol::Uploader;
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    {
        ComPortClient first(sim.ListenPort());
        EXPECT_EQ(first.Ask(kSetBaudRate, {0x00, 0x00, 0x4B, 0x00}), (Bytes{0x00, 0x00, 0x4B, 0x00}));
        EXPECT_EQ(first.Ask(kSetControl, {kDtrOn}), Bytes{kDtrOn});
        ASSERT_TRUE(first.Send(0x00));
        EXPECT_EQ(first.Read(1), Bytes{0xC5});
    }
    ComPortClient second(sim.ListenPort());  // as the program closes and reopens its port
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(second.Send(Bytes(32, 0x11)));  // LEVEL1.BIN: the target is where it was
    EXPECT_EQ(second.Read(1), Bytes{'1'});
    EXPECT_EQ(second.Ask(kSetBaudRate, {0, 0, 0, 0}), (Bytes{0x00, 0x00, 0x4B, 0x00}));
    EXPECT_EQ(second.Ask(kSetControl, {kAskDtr}), Bytes{kDtrOn});
    EXPECT_EQ(sim.GetStats().clients, 2);
}

TEST(NetworkLine, SecondClientIsClosedWhileTheFirstHoldsTheLine) {
    Controller sim(Served());
    ASSERT_TRUE(sim.Start());
    ComPortClient first(sim.ListenPort());
    ASSERT_TRUE(first.Ask(kSetControl, {kAskDtr}).has_value());
    ComPortClient second(sim.ListenPort());
    EXPECT_TRUE(second.ReadFor(kReplyTimeoutMs).empty());
    EXPECT_TRUE(second.Closed());
    ASSERT_TRUE(first.Send(0x00));
    EXPECT_EQ(first.Read(1), Bytes{0xC5});
    EXPECT_EQ(sim.GetStats().clients, 1);
}

TEST(NetworkLine, HangUpClosesTheClientAndRefusesTheNext) {
    Options o = Served();
    o.hangUpAfterBytes = 2;
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    ComPortClient client(sim.ListenPort());
    ASSERT_TRUE(client.Send(Bytes{0x55, 0x55}));
    EXPECT_TRUE(client.ReadFor(kReplyTimeoutMs).empty());
    EXPECT_TRUE(client.Closed());
    ComPortClient next(sim.ListenPort());
    EXPECT_FALSE(next.ok()) << "connection refused";
}

// ---- Faults of a shift ---------------------------------------------------------------------------

// The port server drops its client: the program's connection closes, and it connects again to
// find the target as it was; a server that restarts refuses connections for a while.
TEST(NetworkLine, DroppedConnectionAndRestartingServer) {
    for (const int downMs : {0, 400}) {
        EventLog events;
        Options o = Served();
        o.onEvent = events.Sink();
        Controller sim(o);
        ASSERT_TRUE(sim.Start());
        ComPortClient first(sim.ListenPort());
        ASSERT_TRUE(first.Send(0x00));
        EXPECT_EQ(first.Read(1), Bytes{0xC5});
        sim.DropConnection(downMs);
        EXPECT_TRUE(first.ReadFor(kReplyTimeoutMs).empty());
        EXPECT_TRUE(first.Closed()) << downMs;
        if (downMs > 0) {
            ASSERT_TRUE(events.WaitFor("server down"));
            ComPortClient refused(sim.ListenPort());
            EXPECT_FALSE(refused.ok()) << "nothing accepts connections while it restarts";
            ASSERT_TRUE(events.WaitFor("server up again"));
        }
        ComPortClient second(sim.ListenPort());
        ASSERT_TRUE(second.ok()) << downMs;
        ASSERT_TRUE(second.Send(Bytes(32, 0x00)));  // the pre-loader: the target is where it was
        EXPECT_EQ(sim.GetStats().connectionsDropped, 1);
    }
}

// The adapter is unplugged and plugged in again: the program's device goes away (a hang-up), and
// a new one comes back under the same name, on which the target answers as before.
TEST(PtyLine, UnpluggedAdapterComesBackUnderTheSameName) {
    const std::string link = ::testing::TempDir() + "target-sim-unplug-" + std::to_string(::getpid());
    EventLog events;
    Options o;
    o.linkPath = link;
    o.onEvent = events.Sink();
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    Host before(link);
    ASSERT_TRUE(before.ok());
    ASSERT_TRUE(before.Send(0x00));
    EXPECT_EQ(before.Read(1), Bytes{0xC5});
    const auto unplugged = SteadyClock::now();
    sim.Unplug(300);
    EXPECT_TRUE(before.ReadFor(kReplyTimeoutMs).empty());
    EXPECT_TRUE(before.HungUp());
    ASSERT_TRUE(events.WaitFor("adapter plugged in again"));
    EXPECT_GE(MsSince(unplugged), 300);
    Host after(link);
    ASSERT_TRUE(after.ok());
    sim.Reset();
    ASSERT_TRUE(after.Send(0x00));
    EXPECT_EQ(after.Read(1), Bytes{0xC5});
    EXPECT_EQ(sim.GetStats().unplugs, 1);
}

// ---- Purges and flow control --------------------------------------------------------------------

TEST(NetworkLine, PurgeDropsBytesOnTheirWayToTheTarget) {
    Options o = Served();
    o.baud = 300;  // 30 bytes a second: most of them still wait when the purge comes
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    ComPortClient client(sim.ListenPort());
    ASSERT_TRUE(client.Send(Bytes(100, 0x55)));
    EXPECT_EQ(client.Ask(kPurgeData, {kPurgeToLine}), Bytes{kPurgeToLine});
    client.ReadFor(200);
    EXPECT_LT(sim.Received().size(), 50u);
}

TEST(NetworkLine, PurgeDropsBytesOnTheirWayToTheClient) {
    Options o = Served();
    o.adapterLatencyMs = 500;  // the identification byte waits in the adapter
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    ComPortClient client(sim.ListenPort());
    ASSERT_TRUE(client.Send(0x00));
    ASSERT_TRUE(sim.WaitReceived(1, kReplyTimeoutMs));
    EXPECT_EQ(client.Ask(kPurgeData, {kPurgeFromLine}), Bytes{kPurgeFromLine});
    EXPECT_TRUE(client.ReadFor(800).empty());
}

TEST(NetworkLine, SuspendedClientGetsNothingUntilItResumes) {
    Controller sim(Served());
    ASSERT_TRUE(sim.Start());
    ComPortClient client(sim.ListenPort());
    client.Tell(kFlowControlSuspend);
    ASSERT_TRUE(client.Send(0x00));
    ASSERT_TRUE(sim.WaitReceived(1, kReplyTimeoutMs));
    EXPECT_TRUE(client.ReadFor(100).empty());
    client.Tell(kFlowControlResume);
    EXPECT_EQ(client.Read(1), Bytes{0xC5});
}

// ---- A flooding target, and a client that floods the server ----------------------------------

// A flood with IAC in it: the Telnet session doubles it, a raw stream does not.
const Bytes kFlood{0xFF, 0x1B, 0x5B, 0x32, 0x4A};

class FloodTest : public ::testing::TestWithParam<bool> {};

TEST_P(FloodTest, FloodsTheClientUntilItLeavesAndTheNextFromTheStart) {
    const bool telnet = GetParam();
    EventLog events;
    Options o = Served(telnet ? kRfc2217AnyPort : kSocketAnyPort);
    o.flood = kFlood;
    o.onEvent = events.Sink();
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    {
        ComPortClient client(sim.ListenPort(), telnet);
        ASSERT_TRUE(client.ok());
        ASSERT_TRUE(client.Send(0x00));
        EXPECT_EQ(client.Read(64 * 1024), Repeated(kFlood, 64 * 1024)) << "nothing else, no answer";
        EXPECT_EQ(sim.GetStats().identifications, 0);
    }
    ASSERT_TRUE(events.WaitFor("flood stopped")) << "the client left";
    ComPortClient next(sim.ListenPort(), telnet);
    EXPECT_EQ(next.Read(kFlood.size() * 2), Repeated(kFlood, kFlood.size() * 2));
    EXPECT_EQ(sim.GetStats().clients, 2);
}

INSTANTIATE_TEST_SUITE_P(Session, FloodTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "telnet" : "raw"); });

// A client that keeps asking (the signature: each answer is longer than its request) and never
// reads the answers: the server stops reading it rather than piling up answers, and serves the
// next client once it has gone.
TEST(NetworkLine, ClientThatNeverReadsIsHeldBackNotBuffered) {
    Controller sim(Served());
    ASSERT_TRUE(sim.Start());
    size_t accepted = 0;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(sim.ListenPort());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_TRUE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS);
        const uint8_t ask[] = {0xFF, 0xFA, kComPortOption, kSignature, 0xFF, 0xF0};  // IAC SB 44 0 IAC SE
        Bytes requests;
        for (int i = 0; i < 4096; ++i) requests.insert(requests.end(), std::begin(ask), std::end(ask));
        constexpr size_t kLimit = 64 * 1024 * 1024;
        size_t at = 0;
        while (accepted < kLimit) {
            const ssize_t w = ::send(fd, requests.data() + at, requests.size() - at, MSG_NOSIGNAL);
            if (w > 0) {
                accepted += size_t(w);
                at = (at + size_t(w)) % requests.size();
                continue;
            }
            if (w < 0 && errno != EAGAIN) break;
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 300) <= 0) break;  // held back
        }
        ::close(fd);
    }
    EXPECT_LT(accepted, 32u * 1024 * 1024) << "no more than the sockets' buffers and the server's own";
    Bytes answer;
    for (int i = 0; i < 50 && answer.empty(); ++i) {  // once the server has seen the first one go
        ComPortClient next(sim.ListenPort());
        if (!next.Send(0x00)) continue;
        answer = next.Read(1, 200);
    }
    EXPECT_EQ(answer, Bytes{0xC5});
}

// ---- The server's Telnet framing, against a client that writes raw bytes --------------------------

// What the server offers as a client connects: WILL BINARY, DO BINARY, WILL SGA, DO COM-PORT.
const Bytes kGreeting{kIac, kWill, 0, kIac, kDo, 0, kIac, kWill, 3, kIac, kDo, kComPortOption};
constexpr uint8_t kCompress2 = 86, kEcho = 1, kTerminalType = 24;

struct TelnetRow {
    const char* name;
    Bytes send;      // after the greeting; a 00h follows
    Bytes answer;    // what the server sends before the identification byte
    Bytes data = {}; // what reaches the target before the 00h
};

std::vector<TelnetRow> TelnetRows() {
    Bytes longSub{kIac, kSb, kComPortOption, kSetBaudRate};
    longSub.insert(longSub.end(), 100000, 0x41);
    longSub.insert(longSub.end(), {kIac, kSe});
    return {
        {"compression-refused", {kIac, kWill, kCompress2, kIac, kDo, kCompress2},
         {kIac, kDont, kCompress2, kIac, kWont, kCompress2}},
        {"unknown-options-refused", {kIac, kWill, kTerminalType, kIac, kDo, kEcho},
         {kIac, kDont, kTerminalType, kIac, kWont, kEcho}},
        {"agreements-are-not-answered", {kIac, kDo, 0, kIac, kWill, 0, kIac, kDo, 3, kIac, kWill, kComPortOption,
                                         kIac, kDo, 0, kIac, kWill, kComPortOption}, {}},
        {"switching-off-answered-once", {kIac, kDo, 0, kIac, kDont, 0, kIac, kDont, 0, kIac, kWill, 0, kIac, kWont, 0},
         {kIac, kWont, 0, kIac, kDont, 0}},
        {"long-sub-negotiation-dropped-whole", longSub, {}},
        {"sub-negotiation-with-doubled-iac", {kIac, kSb, kComPortOption, kSetDataSize, kIac, kIac, kIac, kSe},
         {kIac, kSb, kComPortOption, kSetDataSize + kAnswerOffset, 8, kIac, kSe}},
        {"commands-between-data-ignored", {0x55, kIac, 0xF1, 0x66, kIac, kIac}, {}, {0x55, 0x66, 0xFF}},
    };
}

class TelnetTest : public ::testing::TestWithParam<TelnetRow> {};

TEST_P(TelnetTest, ServerAnswersExactlyAndPassesOnlyData) {
    const TelnetRow& row = GetParam();
    Controller sim(Served());
    ASSERT_TRUE(sim.Start());
    ComPortClient raw(sim.ListenPort(), /*telnet=*/false);
    ASSERT_EQ(raw.Read(kGreeting.size()), kGreeting);
    ASSERT_TRUE(raw.Send(row.send));
    ASSERT_TRUE(raw.Send(0x00));
    Bytes expected = row.answer;
    expected.push_back(0xC5);
    EXPECT_EQ(raw.Read(expected.size()), expected);
    EXPECT_TRUE(raw.ReadFor(50).empty());
    Bytes data = row.data;
    data.push_back(0x00);
    EXPECT_EQ(sim.Received(), data);
}

INSTANTIATE_TEST_SUITE_P(Table, TelnetTest, ::testing::ValuesIn(TelnetRows()),
                         [](const auto& info) { return RowName(info.param.name); });

// ---- A server that offers COM port control itself ----------------------------------------------

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct OfferRow {
    const char* name;
    Options::ComPortOffer offer;
    Bytes opening;  // the first packet
    Bytes later;    // once the client said WILL COM-PORT-OPTION
};

std::vector<OfferRow> OfferRows() {
    const Bytes head{kIac, kWill, 0, kIac, kDo, 0, kIac, kWill, 3};
    const Bytes will{kIac, kWill, kComPortOption}, doIt{kIac, kDo, kComPortOption};
    return {
        {"none-as-ser2net", Options::ComPortOffer::None, head + doIt, {}},
        {"will-before-do", Options::ComPortOffer::Before, head + will, doIt},
        {"will-after-do", Options::ComPortOffer::After, head + doIt, will},
        {"will-instead-of-do", Options::ComPortOffer::Instead, head + will, doIt},
    };
}

class OfferTest : public ::testing::TestWithParam<OfferRow> {};

TEST_P(OfferTest, OpeningThenCommandsAndData) {
    const OfferRow& row = GetParam();
    Options o = Served();
    o.offerComPort = row.offer;
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    ComPortClient raw(sim.ListenPort(), /*telnet=*/false);
    EXPECT_EQ(raw.Read(row.opening.size()), row.opening);
    EXPECT_TRUE(raw.ReadFor(50).empty()) << "the rest of the opening waits for the client";
    // The client's WILL (and its DO to an offered WILL) are agreements: nothing more is answered.
    Bytes agree{kIac, kWill, kComPortOption};
    if (row.offer != Options::ComPortOffer::None) agree.insert(agree.end(), {kIac, kDo, kComPortOption});
    ASSERT_TRUE(raw.Send(agree));
    ASSERT_TRUE(raw.Send(Bytes{kIac, kSb, kComPortOption, kSetDataSize, 0, kIac, kSe}));
    ASSERT_TRUE(raw.Send(0x00));
    const Bytes expected = row.later + Bytes{kIac, kSb, kComPortOption, kSetDataSize + kAnswerOffset, 8, kIac, kSe, 0xC5};
    EXPECT_EQ(raw.Read(expected.size()), expected);
    EXPECT_TRUE(raw.ReadFor(50).empty());
    EXPECT_EQ(sim.Received(), Bytes{0x00});
}

INSTANTIATE_TEST_SUITE_P(Table, OfferTest, ::testing::ValuesIn(OfferRows()),
                         [](const auto& info) { return RowName(info.param.name); });

// ---- A station: the board-present line and the swaps -------------------------------------------

// "S", type, count, bytes, checksum (count .. checksum add up to FFh).
Bytes Packet(char type, const Bytes& body) {
    Bytes p{'S', uint8_t(type), uint8_t(body.size() + 1)};
    uint32_t sum = p[2];
    for (uint8_t b : body) sum += b;
    p.insert(p.end(), body.begin(), body.end());
    p.push_back(uint8_t(0xFF - (sum & 0xFF)));
    return p;
}

// The client asks for modem state notifications and hears of each board going in and out at once,
// with the line (DSR) and its change bit; a board is taken out once programmed or reset before its
// end, the next seated after the swap time; the client is told nothing before it asks.
TEST(NetworkLine, StationTellsTheBoardPresentLineOnEachSwap) {
    Options o = WithFixture("dtr,rts");
    std::string error;
    ASSERT_TRUE(ParseBoards("good,silent-loader", o.boards, error));
    o.swapMs = 50;
    o.preLoaderLength = 0;
    o.boardPresent = BoardPresentLine{ModemLine::Dsr, false};
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    ComPortClient client(sim.ListenPort());
    ASSERT_TRUE(client.ok());
    constexpr uint8_t kDsr = 0x20, kDsrChanged = 0x02;
    EXPECT_EQ(client.Ask(kNotifyModemState, {}), Bytes{kDsr}) << "asked: the state now";
    EXPECT_EQ(client.Ask(kSetModemStateMask, {0xFF}), Bytes{0xFF});
    EXPECT_EQ(client.Answer(kNotifyModemState), Bytes{kDsr}) << "where the lines stand";

    auto bootstrap = [&] {
        for (uint8_t c : {kRtsOn, kDtrOn, kDtrOff, kRtsOff}) EXPECT_EQ(client.Ask(kSetControl, {c}), Bytes{c});
        EXPECT_TRUE(client.Send(0x00));
        return client.Read(1);
    };
    ASSERT_EQ(bootstrap(), Bytes{0xC5});
    ASSERT_TRUE(client.Send(Bytes(3072, 0xFF)));
    ASSERT_EQ(client.Read(1), Bytes{'*'});
    ASSERT_TRUE(client.Send(Packet('9', {0x00, 0x00})));
    ASSERT_EQ(client.Read(1), Bytes{'*'});
    EXPECT_EQ(client.Answer(kNotifyModemState), Bytes{kDsrChanged}) << "taken out";
    EXPECT_EQ(client.Answer(kNotifyModemState), Bytes{kDsr | kDsrChanged}) << "the next seated";

    ASSERT_EQ(bootstrap(), Bytes{0xC5});
    ASSERT_TRUE(client.Send(Bytes(3072, 0xFF)));
    EXPECT_TRUE(client.ReadFor(100).empty()) << "its loader never answers";
    EXPECT_EQ(client.Ask(kSetControl, {kDtrOn}), Bytes{kDtrOn});
    EXPECT_EQ(client.Answer(kNotifyModemState), Bytes{kDsrChanged}) << "taken out: the supply is used up";
    EXPECT_FALSE(client.Answer(kNotifyModemState, 200).has_value());

    const Stats s = sim.GetStats();
    EXPECT_TRUE(s.supplyUsedUp);
    EXPECT_EQ(s.modemState, 0);
    ASSERT_EQ(s.boardReports.size(), 2u);
    EXPECT_EQ(s.boardReports[0].result, BoardResult::Programmed);
    EXPECT_EQ(s.boardReports[1].result, BoardResult::Failed);
    EXPECT_EQ(s.boardReports[1].why, "reset-before-end");
}

// A client that asked for other lines only hears nothing of the board-present line.
TEST(NetworkLine, BoardPresentLineOutsideTheMaskIsNotTold) {
    Options o = WithFixture("dtr,rts");
    std::string error;
    ASSERT_TRUE(ParseBoards("good", o.boards, error));
    o.boardPresent = BoardPresentLine{ModemLine::Dcd, true};
    o.preLoaderLength = 0;
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    ComPortClient client(sim.ListenPort());
    EXPECT_EQ(client.Ask(kSetModemStateMask, {0x10}), Bytes{0x10});   // CTS only
    EXPECT_EQ(client.Answer(kNotifyModemState), Bytes{0x00});
    for (uint8_t c : {kRtsOn, kDtrOn, kDtrOff, kRtsOff}) EXPECT_EQ(client.Ask(kSetControl, {c}), Bytes{c});
    ASSERT_TRUE(client.Send(0x00));
    ASSERT_EQ(client.Read(1), Bytes{0xC5});
    ASSERT_TRUE(client.Send(Bytes(3072, 0xFF)));
    ASSERT_TRUE(client.Send(Packet('9', {0x00, 0x00})));
    EXPECT_EQ(client.Read(2), (Bytes{'*', '*'}));
    EXPECT_FALSE(client.Answer(kNotifyModemState, 200).has_value());
    EXPECT_EQ(sim.GetStats().modemState, 0x80) << "active low: DCD up with no board";
}

// Loopback only: anyone who reaches the port could reflash the boards.
TEST(NetworkLine, ListenAddresses) {
    struct Row {
        const char* text;
        const char* problem;   // part of the reason; nullptr: taken
        const char* served;    // ListenAddress() without the port
    };
    const Row rows[] = {
        {"rfc2217://127.0.0.1:0", nullptr, "rfc2217://127.0.0.1:"},
        {"socket://localhost:0", nullptr, "socket://127.0.0.1:"},
        {"rfc2217://:0", nullptr, "rfc2217://127.0.0.1:"},
        {"rfc2217://127.0.0.2:0", nullptr, "rfc2217://127.0.0.2:"},
        {"socket://[::1]:0", nullptr, "socket://[::1]:"},
        {"rfc2217://0.0.0.0:0", "loopback", nullptr},
        {"rfc2217://192.168.1.5:4000", "loopback", nullptr},
        {"socket://[::]:0", "loopback", nullptr},
        {"rfc2217://host.example:5000", "loopback", nullptr},
        {"rfc2217://127.0.0.1", "port", nullptr},
        {"socket://127.0.0.1:70000", "port", nullptr},
        {"rfc2217://127.0.0.1:x", "port", nullptr},
        {"tcp://127.0.0.1:5000", "rfc2217://", nullptr},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ValidListenAddress(row.text), row.problem == nullptr) << row.text;
        Controller sim(Served(row.text));
        if (row.problem) {
            EXPECT_NE(ListenAddressProblem(row.text).find(row.problem), std::string::npos) << row.text;
            EXPECT_FALSE(sim.Start()) << row.text;
            continue;
        }
        ASSERT_TRUE(sim.Start()) << row.text;
        EXPECT_NE(sim.ListenPort(), 0);
        EXPECT_EQ(sim.ListenAddress(), row.served + std::to_string(sim.ListenPort()));
    }
}

}  // namespace
}  // namespace targetsim::test
