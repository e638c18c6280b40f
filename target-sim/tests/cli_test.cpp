// The command-line program as scripts/run.sh uses it: device path on the first line, the target
// on the far end, commands on stdin, flash files at exit.

#include "com_port_client.h"
#include "host.h"
#include "target_sim.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

namespace targetsim::test {
namespace {

TEST(Cli, RunsResetsDumpsAndStops) {
    // Starts the simulator with its stdin and stdout on pipes, reads the link path it prints
    // first, and talks to it as a host. It then sends "reset" on stdin and stops it with SIGTERM.
    // Finally it checks the flash dump and that the link is gone. The folder name carries the pid
    // so that concurrent runs do not share a folder.
    const std::string dir = ::testing::TempDir() + "target-sim-cli-" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    const std::string link = dir + "/COM1";
    // in carries commands into the child's stdin; out brings its stdout back to the test.
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // In the child the pipe ends are moved onto stdin and stdout and the unused ends are closed;
    // _exit(127) runs only if execl returns, that is, if the program could not be started.
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(in[1]);
        ::close(out[0]);
        ::execl(TARGET_SIM_EXE, TARGET_SIM_EXE, "--quiet", "--link", link.c_str(), "--dump",
                dir.c_str(), "--id", "D5", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // Wrapping the read end in a FILE lets fgets take whole lines, and the first one blocks until
    // the simulator has made its link.
    FILE* stdoutOfSim = ::fdopen(out[0], "r");
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, stdoutOfSim), nullptr);
    EXPECT_EQ(std::string(line), link + "\n");

    {
        Host host(link);
        ASSERT_TRUE(host.ok());
        // A fresh 00h is answered with the identification byte, D5 here because of --id D5.
        ASSERT_TRUE(host.Send(0x00));
        EXPECT_EQ(host.Read(1), Bytes{0xD5});
        ASSERT_EQ(::write(in[1], "reset\n", 6), 6);
        // Without the reset every further 00h would be a pre-loader byte and never answered.
        Bytes answer;
        // The reset goes in through stdin, so the moment it takes effect, relative to the bytes on
        // the link, is unknown. Up to 30 tries are made, stopping at the first byte that comes
        // back.
        for (int i = 0; i < 30 && answer.empty(); ++i) {
            ASSERT_TRUE(host.Send(0x00));
            answer = host.Read(1, 100);
        }
        EXPECT_EQ(answer, Bytes{0xD5}) << "back in bootstrap mode";
    }

    // SIGTERM is the normal way to end it, and a clean exit is expected to return status 0 after
    // writing the dump.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::fclose(stdoutOfSim);
    ::close(in[1]);

    struct stat st{};
    // The CPU flash image is written at exit as exactly 256 * 1024 = 262144 bytes.
    ASSERT_EQ(::stat((dir + "/cpu-flash.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 256 * 1024);
    EXPECT_NE(::access(link.c_str(), F_OK), 0) << "link removed";
}

// With --listen on port 0 the simulator still prints its pty path first. The second line is the
// address with the port it actually bound, which the client then connects to over RFC 2217.
TEST(Cli, ServesAFixtureOnTheNetworkAndPrintsTheAddressSecond) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::execl(TARGET_SIM_EXE, TARGET_SIM_EXE, "--quiet", "--fixture", "dtr,!rts", "--echo", "--listen",
                "rfc2217://127.0.0.1:0", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    FILE* stdoutOfSim = ::fdopen(out[0], "r");
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, stdoutOfSim), nullptr);
    // rfind(prefix, 0) == 0 is a starts-with test: only a match at position 0 counts.
    EXPECT_EQ(std::string(line).rfind("/dev/pts/", 0), 0u) << line;
    ASSERT_NE(std::fgets(line, sizeof line, stdoutOfSim), nullptr);
    const std::string address = line;
    const std::string prefix = "rfc2217://127.0.0.1:";
    ASSERT_EQ(address.rfind(prefix, 0), 0u) << address;
    // atoi reads the digits after the prefix and stops at the newline; a positive value shows that
    // the real port was printed rather than 0.
    const int port = std::atoi(address.c_str() + prefix.size());
    ASSERT_GT(port, 0);
    {
        ComPortClient client(uint16_t(port), /*telnet=*/true);
        ASSERT_TRUE(client.ok());
        // Each set-control request must be confirmed with the same value before the data byte is
        // sent.
        for (uint8_t c : {kRtsOff, kDtrOn, kDtrOff, kRtsOn})  // the pin held by RTS off
            EXPECT_EQ(client.Ask(kSetControl, {c}), Bytes{c});
        ASSERT_TRUE(client.Send(0x00));
        // With --echo the sent 00h comes back before the identification byte, so two bytes are
        // read in that order.
        EXPECT_EQ(client.Read(2), (Bytes{0x00, 0xC5})) << "echoed, then identified";
    }
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::fclose(stdoutOfSim);
}

// Each string is a malformed or contradictory option set; every one must end the program with exit
// status 2.
TEST(Cli, RefusesABadOption) {
    for (const char* bad : {"--baud fast", "--fixture dtr,dtr", "--fixture cts,rts", "--fixture",
                            "--listen http://127.0.0.1:80", "--listen rfc2217://127.0.0.1:65536",
                            "--wrong-id 1B5", "--wrong-id 1B5Bzz", "--fault-reply 1:1B5B", "--fault-reply 1:1B5h",
                            "--level2-reply", "--level2-reply 32G0", "--flood", "--flood 1B5", "--flood-after -1",
                            "--ids", "--ids D5,,C5", "--ids D5,", "--ids 1D5",
                            "--boards good", "--board-present dsr", "--fixture dtr,rts --boards good,bad",
                            "--fixture dtr,rts --boards good*0", "--fixture dtr,rts --board-present dtr",
                            "--fixture dtr,rts --boards", "--swap-ms -5", "--idle-fail-ms x",
                            "--listen rfc2217://0.0.0.0:0", "--listen socket://10.0.0.1:4000",
                            "--offer-com-port", "--offer-com-port sometimes", "--level1 /nonexistent/LEVEL1.BIN",
                            "--preloader /dev/null", "--preloader"}) {
        // The line goes through the shell, so the spaces in each entry split it into separate
        // arguments; all output is thrown away.
        const std::string command = std::string(TARGET_SIM_EXE) + " " + bad + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        // std::system returns a wait status, hence the WIFEXITED and WEXITSTATUS checks.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << bad;
    }
}

// ---- The simulator as a child process, on its pty ---------------------------------------------

class SimProcess {
public:
    // Prepends the executable and --quiet, forks, and reads the first printed line as the device
    // path. Device() stays empty if the pipe, the fork or that read fails. The argv pointers point
    // into args, which lives until the constructor returns, past the fork.
    explicit SimProcess(std::vector<std::string> args) {
        int out[2];
        if (::pipe(out) != 0) return;
        args.insert(args.begin(), {TARGET_SIM_EXE, "--quiet"});
        std::vector<char*> argv;
        // std::string::data() gives a non-const char*, which execv's argument array needs.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::execv(TARGET_SIM_EXE, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        stdout_ = ::fdopen(out[0], "r");
        char line[512] = {};
        // The read is skipped when fork failed, since no child would ever write a line.
        if (pid_ > 0 && std::fgets(line, sizeof line, stdout_)) {
            device_ = line;
            if (!device_.empty() && device_.back() == '\n') device_.pop_back();
        }
    }
    // Stopping in the destructor means a failed assertion does not leave a child running.
    ~SimProcess() { Stop(); }
    // Copies are refused because two owners would both signal and reap the same pid and close the
    // same FILE.
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& Device() const { return device_; }
    // The next line it printed (the --listen address comes second), without its newline.
    std::string Line() {
        char line[512] = {};
        // An empty string stands for end of output or a stream already closed by Stop.
        if (!stdout_ || !std::fgets(line, sizeof line, stdout_)) return "";
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    pid_t Pid() const { return pid_; }
    // Its peak resident memory so far, in KiB (VmHWM); -1 if unknown.
    long PeakKiB() const {
        // A line such as "VmHWM:    12345 kB" gives 12345: atol skips the spaces after the
        // six-character tag and stops at " kB". The file must be read while the process is still
        // alive.
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
        return -1;
    }
    // SIGTERM; true when it then ended on its own with status 0.
    bool Stop() {
        // There is nothing to stop when the fork failed or Stop already ran.
        if (pid_ <= 0) return false;
        int status = 0;
        const bool ok = ::kill(pid_, SIGTERM) == 0 && ::waitpid(pid_, &status, 0) == pid_ &&
                        WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // Clearing pid_ makes the destructor's later call a no-op that returns false.
        pid_ = -1;
        if (stdout_) std::fclose(stdout_);
        stdout_ = nullptr;
        return ok;
    }

private:
    pid_t pid_ = -1;
    FILE* stdout_ = nullptr;
    std::string device_;
};

// The test sends send, then reads exactly expect.size() bytes and compares them; an empty send
// only reads.
struct Step {
    Bytes send;
    Bytes expect;
};

struct OptionRow {
    const char* name;
    std::vector<std::string> args;
    std::vector<Step> steps;
};

// A loader with no marker: the CPU flash loader, answered "*".
const Bytes kLoader(3072, 0xFF);
// The uploader with no LEVEL1.BIN and one byte of LEVEL2.BIN: "1" comes with the identification.
const std::vector<std::string> kShortUploader{"--uploader", "--level1-length", "0", "--level2-length", "1"};
const Bytes kRecord{0x01, 0x00, 0x00, 0x00, 0x01, 0xFE};  // 01h at 0000h

// a is taken by value, so the left operand is copied, extended with b and returned.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each row gives a name, the extra command-line arguments and the exchanges expected on the pty.
std::vector<OptionRow> OptionRows() {
    return {
        {"wrong-id-several-bytes", {"--wrong-id", "1B5B324A"}, {{{0x00}, {0x1B, 0x5B, 0x32, 0x4A}}}},
        {"wrong-id-one-byte", {"--wrong-id", "3Ah"}, {{{0x00}, {0x3A}}, {{0x00}, {0x3A}}}},
        {"ids-by-board", {"--ids", "D5,C5", "--id", "31", "--zero-resets", "--preloader-length", "0"},
         {{{0x00}, {0xD5}}, {kLoader, {'*'}}, {{0x00}, {0xC5}}, {kLoader, {'*'}}, {{0x00}, {0xC5}}}},
        {"fault-reply-several-bytes", kShortUploader + std::vector<std::string>{"--fault-reply", "1:1B5D323B7469746C6507h"},
         {{{0x00}, {0xC5, '1'}}, {{0x00}, {'2', 'A'}},
          {kRecord, {0x1B, 0x5D, 0x32, 0x3B, 0x74, 0x69, 0x74, 0x6C, 0x65, 0x07}}}},
        {"fault-reply-character", kShortUploader + std::vector<std::string>{"--fault-reply", "1:W"},
         {{{0x00}, {0xC5, '1'}}, {{0x00}, {'2', 'A'}}, {kRecord, {'W'}}}},
        {"fault-reply-hex-byte", kShortUploader + std::vector<std::string>{"--fault-reply", "1:21h"},
         {{{0x00}, {0xC5, '1'}}, {{0x00}, {'2', 'A'}}, {kRecord, {0x21}}}},
        {"level2-reply", kShortUploader + std::vector<std::string>{"--level2-reply", "321B5B4B"},
         {{{0x00}, {0xC5, '1'}}, {{0x00}, {'2', 0x1B, 0x5B, 0x4B, 'A'}}, {kRecord, {'A'}}}},
        {"flood-after-one-byte", {"--flood", "1B5B324A55", "--flood-after", "1"},
         {{{0x00}, {0x1B, 0x5B, 0x32, 0x4A, 0x55, 0x1B, 0x5B, 0x32, 0x4A, 0x55}}}},
        {"flood-at-once", {"--flood", "07", "--baud", "9600"}, {{{}, Bytes(20, 0x07)}}},
        {"erase-answer-after-line-end", {"--erase-answer-after-line-end", "--preloader-length", "0"},
         {{{0x00}, {0xC5}}, {kLoader, {'*'}}, {{'S', 'E', 0x03, 0x00, 0x01, 0xFB}, {}}, {{0x0A}, {'*'}}}},
    };
}

// Lets gtest print a failing parameter by its name instead of dumping its byte vectors.
void PrintTo(const OptionRow& row, std::ostream* os) { *os << row.name; }

class OptionTest : public ::testing::TestWithParam<OptionRow> {};

// The simulator is started with the row's arguments, its pty is opened as the host, and each step
// is played in order. The host is closed before Stop so that Stop's clean-exit check runs last.
TEST_P(OptionTest, AnswersOnItsPty) {
    const OptionRow& row = GetParam();
    SimProcess sim(row.args);
    ASSERT_FALSE(sim.Device().empty());
    Host host(sim.Device());
    ASSERT_TRUE(host.ok());
    for (size_t i = 0; i < row.steps.size(); ++i) {
        ASSERT_TRUE(host.Send(row.steps[i].send)) << "step " << i;
        EXPECT_EQ(host.Read(row.steps[i].expect.size()), row.steps[i].expect) << "step " << i;
    }
    host.Close();
    EXPECT_TRUE(sim.Stop());
}

// Test names may only hold letters, digits and underscores, so "wrong-id-several-bytes" becomes
// "wrong_id_several_bytes".
INSTANTIATE_TEST_SUITE_P(Table, OptionTest, ::testing::ValuesIn(OptionRows()), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// --help must exit with status 0 and mention each listed option together with its argument form.
TEST(Cli, HelpListsTheOptions) {
    FILE* help = ::popen(TARGET_SIM_EXE " --help", "r");
    ASSERT_NE(help, nullptr);
    std::string text;
    char buf[4096];
    // Reads in 4096-byte blocks until fread returns 0 at end of output.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, help)) > 0;) text.append(buf, n);
    EXPECT_EQ(::pclose(help), 0);
    for (const char* option : {"--flood HEX", "--flood-after N", "--ids LIST", "--level2-reply HEX",
                               "--wrong-id HEX", "--fault-reply N:CODE"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

// ---- A program that floods the simulator: its memory stays bounded ------------------------------

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the sanitizer's own bookkeeping swamps the figure
#else
// With AddressSanitizer on, the memory limit is not checked but the flood still runs.
constexpr bool kSanitized = false;
#endif

struct MemoryRow {
    const char* name;
    std::vector<std::string> args;
    uint8_t byte;  // what the program sends, over and over, never reading
};

void PrintTo(const MemoryRow& row, std::ostream* os) { *os << row.name; }

class MemoryTest : public ::testing::TestWithParam<MemoryRow> {};

// More than the simulator keeps of what it received, and far more than the rest it may hold:
// a simulator that held all of it (or what it would answer to it) would need several times the
// limit.
TEST_P(MemoryTest, FloodFromTheProgramKeepsTheSimulatorSmall) {
    // Sanitized, the figure is not checked: past what is kept is enough to run every path.
    constexpr size_t kFlood = (kSanitized ? 10 : 40) * 1024 * 1024;
    // The limit is the received bytes the simulator keeps, in KiB, plus 24 * 1024 KiB (24 MiB) of
    // headroom.
    constexpr long kLimitKiB = long(kReceivedKept / 1024) + 24 * 1024;
    const MemoryRow& row = GetParam();
    SimProcess sim(row.args);
    ASSERT_FALSE(sim.Device().empty());
    Host host(sim.Device());
    ASSERT_TRUE(host.ok());
    // 1 MiB chunks: 40 of them unsanitized, 10 when sanitized.
    const Bytes chunk(1024 * 1024, row.byte);
    for (size_t sent = 0; sent < kFlood; sent += chunk.size()) ASSERT_TRUE(host.Send(chunk)) << sent;
    // Peak memory is read before the host is closed and the process stopped, while /proc still has
    // its entry.
    const long peak = sim.PeakKiB();
    // A positive value shows the status file was read, which is checked even when the figure
    // itself is not.
    ASSERT_GT(peak, 0);
    if (!kSanitized) {
        EXPECT_LT(peak, kLimitKiB) << "peak resident KiB";
    }
    host.Close();
    EXPECT_TRUE(sim.Stop());
}

// 0x55 is plain data. The 0x00 rows make the simulator answer every byte with a multi-byte reply
// the program never reads, so answers pile up on the simulator's side.
std::vector<MemoryRow> MemoryRows() {
    return {
        {"kept-bytes", {}, 0x55},
        {"echoes", {"--echo"}, 0x55},
        {"answers-of-several-bytes", {"--wrong-id", "1B5B324A1B5B324A"}, 0x00},
        {"answers-through-adapter-latency", {"--wrong-id", "1B5B324A", "--adapter-latency-ms", "20"}, 0x00},
    };
}

INSTANTIATE_TEST_SUITE_P(Table, MemoryTest, ::testing::ValuesIn(MemoryRows()), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// --dump makes its folder with the parents at the start, or ends at once saying why it cannot.
TEST(Cli, MakesTheDumpFolderOrSaysWhyNot) {
    const std::string dir = ::testing::TempDir() + "target-sim-dump-" + std::to_string(::getpid());
    // Clears what an earlier run with the same pid may have left.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // A plain file gives paths whose parent, or whose own entry, is not a folder.
    std::ofstream(dir + "/plain-file") << "x";

    // Three levels that do not exist yet, all to be made by the simulator.
    const std::string made = dir + "/new/nested/flash";
    {
        SimProcess sim({"--dump", made});
        EXPECT_FALSE(sim.Device().empty()) << "started";
        // Checked before Stop: the folder must exist while the simulator runs, not only after it
        // has dumped.
        EXPECT_TRUE(std::filesystem::is_directory(made)) << "made at the start";
        EXPECT_TRUE(sim.Stop());
        // The flash file appears only once the simulator has ended.
        EXPECT_TRUE(std::filesystem::is_regular_file(made + "/cpu-flash.bin")) << made;
    }

    struct Row {
        std::string folder;
        std::string reason;
    };
    // Both paths fail with ENOTDIR: one lies under a plain file, the other is the plain file
    // itself.
    for (const Row& row : {Row{dir + "/plain-file/flash", std::strerror(ENOTDIR)},
                           Row{dir + "/plain-file", std::strerror(ENOTDIR)}}) {
        // 2>&1 lets the test read the error message through the pipe.
        const std::string command = std::string(TARGET_SIM_EXE) + " --quiet --dump " + row.folder + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        const int status = ::pclose(pipe);
        // A folder that cannot be used ends with status 1, unlike the status 2 given for bad
        // options.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << row.folder;
        EXPECT_EQ(output, "target-sim: cannot use " + row.folder + " as the --dump folder: " + row.reason + "\n");
    }
    std::filesystem::remove_all(dir);
}

// A listen address that is not loopback ends it at once, saying why.
TEST(Cli, RefusesToServeBeyondTheLoopback) {
    FILE* pipe = ::popen(TARGET_SIM_EXE " --quiet --listen rfc2217://0.0.0.0:4000 2>&1", "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = ::pclose(pipe);
    // A non-loopback address is refused with status 2, the same as a bad option.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
    EXPECT_EQ(output,
              "target-sim: --listen rfc2217://0.0.0.0:4000: only a loopback address is served (127.0.0.0/8, "
              "[::1], localhost): anyone who reaches the port could reflash the boards\n");
}

// boards.txt in the --dump folder: a line per board seated, the one programmed with the hash of
// its flash image, the next one as it was seated.
TEST(Cli, StationWritesALinePerBoard) {
    const std::string dir = ::testing::TempDir() + "target-sim-station-" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    // Two boards are seated on a fixture driven by DTR and RTS, with --dump naming a folder that
    // does not exist yet. The constructor reads the pty line, so Line() returns the listen
    // address.
    SimProcess sim({"--fixture", "dtr,rts", "--boards", "good,cpu=D5", "--preloader-length", "0",
                    "--listen", "rfc2217://127.0.0.1:0", "--dump", dir});
    const std::string address = sim.Line();
    ASSERT_EQ(address.rfind("rfc2217://127.0.0.1:", 0), 0u) << address;
    {
        // The port is the text after the last ':'.
        ComPortClient client(uint16_t(std::stoi(address.substr(address.rfind(':') + 1))));
        for (uint8_t c : {kRtsOn, kDtrOn, kDtrOff, kRtsOff}) ASSERT_EQ(client.Ask(kSetControl, {c}), Bytes{c});
        ASSERT_TRUE(client.Send(0x00));
        ASSERT_EQ(client.Read(1), Bytes{0xC5});
        const Bytes record{'S', '1', 0x07, 0x00, 0x10, 0x11, 0x22, 0x33, 0x44, 0x00};
        // 3072 bytes of FFh form a loader without a marker, the one answered '*'.
        Bytes packets(3072, 0xFF);
        Bytes checked = record;
        // The checksum is 0xFF minus the low byte of count, address and data:
        // 07h+00h+10h+11h+22h+33h+44h = C1h, so it is 3Eh.
        checked.back() = uint8_t(0xFF - ((0x07 + 0x10 + 0x11 + 0x22 + 0x33 + 0x44) & 0xFF));
        packets.insert(packets.end(), checked.begin(), checked.end());
        // The closing S9 record uses the same rule: 0xFF - 0x03 = 0xFC.
        for (uint8_t b : Bytes{'S', '9', 0x03, 0x00, 0x00, 0xFC}) packets.push_back(b);
        ASSERT_TRUE(client.Send(packets));
        // The test expects one '*' each for the loader, the data record and the closing record.
        ASSERT_EQ(client.Read(3), (Bytes{'*', '*', '*'}));
    }
    ASSERT_TRUE(sim.Stop());

    // 64-bit FNV-1a (the standard offset basis and prime), printed as 16 uppercase hex digits.
    auto fnv1a = [](const Bytes& image) {
        uint64_t h = 0xCBF29CE484222325ULL;
        for (uint8_t b : image) h = (h ^ b) * 0x100000001B3ULL;
        char text[17];
        std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(h));
        return std::string(text);
    };
    // Hashes the erased 256 KiB image first, then writes the record's four data bytes at 0010h to
    // 0013h for the programmed board.
    Bytes image(256 * 1024, 0xFF);
    const std::string erased = fnv1a(image);
    image[0x10] = 0x11, image[0x11] = 0x22, image[0x12] = 0x33, image[0x13] = 0x44;
    std::ifstream in(dir + "/boards.txt");
    std::stringstream text;
    text << in.rdbuf();
    // Board 1 reports two packets carrying four data bytes. Board 2 was seated but never talked
    // to, so it keeps the erased image's hash.
    EXPECT_EQ(text.str(),
              "board=1 spec=good result=programmed why=- id=C5 identifications=1 memory=CPU packets=2 bytes=4 "
              "fnv1a=" + fnv1a(image) + " app-runs=0 ran-after-done=no\n"
              "board=2 spec=cpu=D5 result=in-work why=- id=00 identifications=0 memory=CPU packets=0 bytes=0 "
              "fnv1a=" + erased + " app-runs=0 ran-after-done=no\n");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace targetsim::test
