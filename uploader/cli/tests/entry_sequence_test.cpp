// Bootstrap entry by the control lines, end to end: quorra-upload drives DTR and RTS through the
// simulated controller's own RFC 2217 server, and the simulated board, wired as a test fixture,
// enters its bootstrap loader only when reset ends while its bootstrap pin is held.
#include "upload_run.h"

namespace {

using namespace upload_run;

struct EntryCase;
void PrintTo(const EntryCase& c, std::ostream* os);
struct EntryCase {
    const char* name;
    const char* fixture;      // the board's wiring, as the simulator takes it
    QStringList arguments;    // --entry and the like
    int exit;
    targetsim::Mode lastMode;  // what the board runs at the end
};

void PrintTo(const EntryCase& c, std::ostream* os)
{
    *os << c.name;
}

class EntrySequenceTest : public QuorraUploadTest, public ::testing::WithParamInterface<EntryCase> {};

const Bytes kImage = Image(1000);

TEST_P(EntrySequenceTest, BringsTheBoardIntoBootstrapModeByItsLines)
{
    const EntryCase& c = GetParam();
    targetsim::Options options;
    ASSERT_TRUE(targetsim::ParseFixture(c.fixture, options.fixture));
    options.listen = "rfc2217://127.0.0.1:0";
    StartSim(options);
    ASSERT_TRUE(WriteHex(IntelHex(kAddress, kImage, 16)));

    Start(c.arguments
          + QStringList{QStringLiteral("--json"), QStringLiteral("--port"),
                        QString::fromStdString(sim->ListenAddress()), QStringLiteral("--reset-ms"),
                        QStringLiteral("20"), QStringLiteral("--settle-ms"), QStringLiteral("10"),
                        QStringLiteral("--wait-for-board"), QStringLiteral("1"),
                        QStringLiteral("--model"), QStringLiteral("VR-10"),
                        QString::fromLatin1(kHexName)});
    const Outcome run = Finish();

    EXPECT_EQ(run.exit, c.exit) << run.err.toStdString();
    const targetsim::Stats stats = sim->GetStats();
    EXPECT_EQ(stats.mode, c.lastMode);
    ASSERT_FALSE(stats.modesEntered.empty());
    // The sequence's own pulse decides whether the board identifies.
    EXPECT_EQ(stats.modesEntered.front(),
              c.exit == 0 ? targetsim::Mode::Bootstrap : targetsim::Mode::Application);
    if (c.exit == 0) {
        EXPECT_EQ(sim->ReadUploader(kAddress, static_cast<uint32_t>(kImage.size())), kImage);
        EXPECT_EQ(stats.identifications, 1);
    } else {
        EXPECT_EQ(stats.identifications, 0);
        EXPECT_TRUE(run.err.contains(QStringLiteral("no identification within 1 s")))
            << run.err.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, EntrySequenceTest,
    ::testing::Values(
        EntryCase{"sequence_plays_and_board_identifies", "dtr,rts",
                  {QStringLiteral("--entry"), QStringLiteral("dtr,rts")}, 0,
                  targetsim::Mode::Bootstrap},
        EntryCase{"active_low_lines", "!rts,!dtr",
                  {QStringLiteral("--entry"), QStringLiteral("!rts,!dtr")}, 0,
                  targetsim::Mode::Bootstrap},
        // RTS, which the sequence leaves alone, stays asserted as on every open port: the pin
        // (active low) is never held.
        EntryCase{"without_the_bootstrap_pin_no_identification", "dtr,!rts",
                  {QStringLiteral("--entry"), QStringLiteral("dtr,none")}, 4,
                  targetsim::Mode::Application},
        EntryCase{"after_run_starts_the_application", "dtr,rts",
                  {QStringLiteral("--entry"), QStringLiteral("dtr,rts"), QStringLiteral("--after"),
                   QStringLiteral("run")},
                  0, targetsim::Mode::Application}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
