#pragma once
// A simulated C167-family controller on a pseudo-terminal. It plays either the programming tool's
// target (bootstrap, pre-loader, chip loaders, erase and record packets) or the uploader's device
// (bootstrap, two loader stages, erase, binary Intel-hex records), keeps a flash model per memory
// and can inject faults. It runs on its own thread; tests start it in one line:
//
//     targetsim::Controller sim({.protocol = targetsim::Protocol::Programmer});
//     ASSERT_TRUE(sim.Start());
//     qputenv("COM1", sim.DevicePath().c_str());
//
// Plain C++ and POSIX only; it shares no code with the programs it talks to.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace targetsim {

enum class Protocol { Programmer, Uploader };

// Memories of the programmer's target, numbered like the chip loaders that drive them.
enum class Memory { CpuFlash = 1, AMD29F0x0 = 2, AT45D0x1 = 3, DS1994 = 4 };

// Memories of the uploader's device: one flash.
struct MemoryLayout {
    uint32_t base;        // first address
    uint32_t size;        // bytes
    uint32_t bankSize;    // erase unit; 0 = not erased by banks
    bool overwrite;       // true when a programmed byte may be written again (no erase needed)
};
MemoryLayout LayoutOf(Memory m);
MemoryLayout UploaderFlashLayout();

// The adapter's control lines, as a program sets them (on = asserted).
enum class ControlLine { None, Dtr, Rts };

// One line of a test fixture: the adapter's line that drives a board input, and whether that input
// is active while the line is off ("!dtr": active low) rather than while it is on.
struct FixtureLine {
    ControlLine line = ControlLine::None;
    bool activeLow = false;
};

// A test fixture: one control line drives the board's reset, the other holds its bootstrap pin.
struct Fixture {
    FixtureLine reset;
    FixtureLine bootPin;
};

// Reads "RESET,BOOT", each of dtr, rts, !dtr, !rts or none ("dtr,rts": DTR drives reset, RTS holds
// the pin); "none" alone gives no fixture. False for anything else, for none,none and for one
// line used twice.
bool ParseFixture(const std::string& text, std::optional<Fixture>& out);
// "reset on DTR, bootstrap pin on !RTS" (for logs).
std::string Describe(const Fixture& fixture);

// Whether `text` is an address Options::listen takes ("rfc2217://127.0.0.1:0", "socket://...").
bool ValidListenAddress(const std::string& text);
// Why Options::listen cannot take `text`: "" when it can; else the reason, e.g. that the host is
// not a loopback address (only 127.0.0.0/8, ::1 and localhost are served).
std::string ListenAddressProblem(const std::string& text);

// The adapter's input lines (RFC 2217 modem state bits 4..7).
enum class ModemLine { Cts, Dsr, Ri, Dcd };
// The input line a fixture drives while a board is seated: asserted then, or with activeLow off
// then ("!dsr").
struct BoardPresentLine {
    ModemLine line = ModemLine::Dsr;
    bool activeLow = false;
};
// Reads "cts", "dsr", "dcd" or "ri", each with an optional "!" in front. False for anything else.
bool ParseBoardPresent(const std::string& text, BoardPresentLine& out);

// How one board of a supply behaves (Options::boards).
enum class BoardKind {
    Good,           // answers as it should
    Silent,         // answers nothing at all, not even the identification; a reset after the
                    // bootstrap byte fails it
    Dead,           // a dead board: answers nothing; nothing the host does fails it, but once the
                    // host has left it alone (sent nothing) for Options::idleFailMs, or
                    // kDeadBoardQuietMs without one, its turn ends (why "never-answered"), as
                    // an operator takes out a board the program has given up on
    SilentLoader,   // identifies, then its loader never answers (no "*" after the chip loader;
                    // uploader: no "1")
    GarbleOnce,     // its first data record arrives garbled: answered "?" (uploader: "C") and not
                    // applied; the resent record is taken
    EraseFail,      // every erase answered "!" (uploader: "!" instead of the "A" after the erase)
};
struct BoardSpec {
    std::string name;            // as written: "good", "cpu=D5", "garble-once", ...
    BoardKind kind = BoardKind::Good;
    std::optional<uint8_t> id;   // its identification byte (cpu=D5); unset: Options::idByte
};
inline constexpr int kDeadBoardQuietMs = 1000;
// Reads a supply: items separated by commas, each "good", "silent", "dead", "silent-loader",
// "garble-once", "erase-fail" or "cpu=HEX" (a good board of another processor), each optionally
// followed by "*N" (N boards alike, 1..100000). False (and `error` says why) for anything else.
bool ParseBoards(const std::string& text, std::vector<BoardSpec>& out, std::string& error);

// What became of a board of the supply.
enum class BoardResult {
    InWork,       // seated now, not done and not failed
    Programmed,   // the end of the programming was answered (see Stats::boardReports)
    Failed,       // the host reset it before the end, or went quiet (Options::idleFailMs)
};
const char* NameOf(BoardResult result);   // "in-work", "programmed", "failed"

// What the board runs, as far as a fixture can tell.
enum class Mode {
    Bootstrap,      // the processor's bootstrap loader (and the loaders it takes)
    Application,    // the firmware in flash: ignores the bootstrap byte
    Reset,          // held in reset
};

// Line settings as a network client asked for them (RFC 2217; 9600 8N1, or the --baud rate, until
// one asks), or as the pty's termios say.
struct LineSettings {
    uint32_t baud = 9600;
    int dataBits = 8;
    char parity = 'N';              // 'N', 'O', 'E', 'M' or 'S'
    std::string stopBits = "1";     // "1", "1.5" or "2"
    std::string flow = "none";      // outbound flow control: "none", "xon/xoff" or "hardware"
    bool breakOn = false;
};

struct FaultReply {
    FaultReply() = default;
    FaultReply(int index, uint8_t code) : index(index), code{code} {}
    FaultReply(int index, std::vector<uint8_t> code) : index(index), code(std::move(code)) {}

    int index = 0;                 // 1-based number of the packet (programmer) or record (uploader)
    std::vector<uint8_t> code;     // reply sent instead of the normal one (one byte or several)
};

struct Options {
    Protocol protocol = Protocol::Programmer;
    uint8_t idByte = 0xC5;               // C5h C167, D5h ST10F168; uploader default C5h
    // Programmer
    int preLoaderLength = 32;            // bytes the processor's bootstrap loader takes
    int bankEraseMs = 0;                 // time per bank erase before "*"
    // A chip loader counts an erase packet's bytes and answers once its checksum is in, while the
    // 0Ah the host writes after the packet may still be on its way (false, as a board's loader
    // does); true: it answers only once that 0Ah has come.
    bool eraseAnswerAfterLineEnd = false;
    // Uploader
    int level1Length = 32;
    int level2Length = 1024;             // LEVEL2.BIN plus the host's zero padding
    int answerLevel2AfterBytes = -1;     // >= 0: answer "2" after this many level-2 bytes (early)
    std::vector<uint8_t> level2Reply;    // sent instead of the "2" that answers the level-2 loader
                                         // (empty: "2")
    int eraseMs = 0;                     // time before "A"
    // The first-stage loader the board is meant to get: the bytes after the identification answer
    // (programmer: the pre-loader's preLoaderLength bytes; uploader: LEVEL1.BIN's level1Length)
    // are compared with these. The processor's bootstrap loader takes and starts whatever comes,
    // so one that differs (a stray byte shifts it) runs as a corrupted loader: the programmer's
    // target answers nothing more until it is reset, the uploader's device answers "1", "2" and
    // "A" but every record "C" and programs nothing. Empty: any bytes are taken as the loader.
    std::vector<uint8_t> expectedPreLoader;
    std::vector<uint8_t> expectedLevel1;
    // Line rate: 0 = unthrottled; otherwise bytes pass no faster than baud/10 per second each way.
    uint32_t baud = 0;
    // USB adapter model: bytes the target sends reach the program only this many ms after they
    // crossed the line, as an adapter holds them until its latency timer runs out (FTDI: 16 ms
    // unless the driver's low-latency mode is on). 0: at once.
    int adapterLatencyMs = 0;
    // Faults
    bool silent = false;                 // never answers anything
    std::vector<uint8_t> wrongId;        // bytes sent instead of the identification byte
                                         // (empty: none); the target stays in bootstrap mode
    std::optional<FaultReply> faultReply;
    int replyDelayMs = 0;                // delay before every reply
    long hangUpAfterBytes = -1;          // >= 0: close the far end after receiving this many bytes
    std::vector<uint8_t> garbage;        // bytes sent right after the identification byte
    // One identification byte per board: the n-th entry into bootstrap mode (the start, a
    // fixture's reset with the pin held, a zero reset, Reset()) answers with the n-th byte, every
    // entry after the end of the list with its last one. Overrides idByte when not empty.
    std::vector<uint8_t> idsByBoard;
    // A target that floods the line: once the program has sent floodAfterBytes bytes in all (0: at
    // once), the target sends these bytes over and over whenever the line is open (the pty's far
    // end, or a network client while one is connected), at the line rate of `baud` or else as fast
    // as the line takes them, and answers nothing else. Each opening starts again with the first
    // byte; what the program left unread when it closed the line is dropped. Empty: off.
    std::vector<uint8_t> flood;
    long floodAfterBytes = 0;
    // Added for the command-line program and demos
    std::string linkPath;                // when set: a symlink to the far end, made by Start()
    bool zeroResets = false;             // programmer: a lone 00h where a packet should start resets
                                         // the target into bootstrap mode and identifies it;
                                         // uploader: so does a record of five 00h bytes
    // Test fixture (see Fixture). With one the board starts powered up without the pin held,
    // running its application, and enters bootstrap mode only when a reset pulse ends while the
    // pin is held; after a reset without the pin it runs the application again (and sends
    // kApplicationBanner). Flash contents survive. Unset: bootstrap mode from the start.
    std::optional<Fixture> fixture;
    // When set, the line is also served on TCP to one client at a time:
    // "rfc2217://127.0.0.1:PORT" (Telnet COM port control) or "socket://127.0.0.1:PORT" (raw
    // bytes); PORT 0 picks a free port (see ListenAddress()). While a client is connected the
    // target's replies go to it, else to the pty; bytes from either reach the target.
    std::string listen;
    // How the RFC 2217 server opens (Options::listen with rfc2217://): it asks the client for COM
    // port control with DO COM-PORT-OPTION (None, as ser2net does), or also offers it itself with
    // WILL COM-PORT-OPTION: before its DO (the DO follows in a later packet, once the client's first
    // bytes came), after its DO (likewise), or instead of it (the DO only as the answer to the
    // client's WILL, as pyserial's server does).
    enum class ComPortOffer { None, Before, After, Instead };
    ComPortOffer offerComPort = ComPortOffer::None;
    // The adapter sends every byte the program writes straight back (K-line, half-duplex RS-485):
    // the program reads its own bytes before the target's answer.
    bool echo = false;
    // Called for every notable event ("identified: C5h", "loader running: CPU", "erase bank 2", ...),
    // on the simulator's thread (or in Reset()), with its lock held: never call the Controller here.
    std::function<void(const std::string&)> onEvent;

    // A station of boards (with a fixture). The supply: each board in turn is seated, taken out
    // swapMs after it was done or failed, and the next seated swapMs later with fresh (erased)
    // memory and its own behaviour; when the supply is used up no board is seated. A board is
    // done once the end of the programming is answered (programmer: the first S7, S8 or S9 end
    // record answered "*"; uploader: the end-of-file record answered "G"). It fails when the
    // reset line is asserted after it was sent the bootstrap byte and before it was done, or (with
    // idleFailMs) when it was sent the bootstrap byte, is not done, and heard nothing from the
    // host and sent nothing for idleFailMs. Empty: one board, always seated.
    std::vector<BoardSpec> boards;
    int swapMs = 0;
    int idleFailMs = 0;                  // 0: a host that goes quiet fails no board
    // The input line that tells a board is seated (see BoardPresentLine); reported to a network
    // client that asked for modem state notifications.
    std::optional<BoardPresentLine> boardPresent;
};

// Entries kept in each list of Stats: the first ones, so that a program flooding the target
// cannot grow them without end.
inline constexpr size_t kStatsKept = 1 << 18;

// What one board of the supply saw, from its seating to its removal.
struct BoardReport {
    int number = 0;                  // 1-based, in supply order
    std::string spec;                // BoardSpec::name
    BoardResult result = BoardResult::InWork;
    std::string why;                 // for Failed: "reset-before-end", "host-quiet" or
                                     // "never-answered" (a dead board)
    int identifications = 0;         // bootstrap triggers answered
    uint8_t id = 0;                  // identification byte it answers with
    std::string memory;              // programmer: the memory of its last chip loader
                                     // ("CPU", ...); uploader: "flash"
    int packets = 0;                 // erase and record packets (uploader: records) it took
    long programmedBytes = 0;        // data bytes written into its flash
    uint64_t flashHash = 0;          // FNV-1a (64 bit) of the whole image of `memory` when it was
                                     // taken out (or now, while seated)
    int applicationRuns = 0;         // resets released without the pin: its application ran
    bool ranAfterDone = false;       // one of them came after it was programmed (--run)
};

// What the simulated target has seen, for tests to check.
struct Stats {
    int identifications = 0;         // bootstrap triggers answered
    int loadersReceived = 0;         // chip loaders (programmer) or level-2 loaders (uploader) taken
    std::string lastLoader;          // marker of the last chip loader: "CPU", "AMD29F0x0", "AT45D0x1", "DS1994", or "" if unknown
    int reloads = 0;                 // re-load commands taken
    std::vector<int> erasedBanks;    // bank numbers in the order erased
    int packets = 0;                 // erase and record packets (programmer) or records (uploader)
    int checksumErrors = 0;
    int boards = 0;                  // entries into bootstrap mode (see Options::idsByBoard)
    int corruptedLoaders = 0;        // first-stage loaders that differed from the expected ones
    // Bytes that came between the programmer's packets where a chip loader takes none: anything
    // but the 0Ah after an erase packet (and, with Options::zeroResets, a lone 00h).
    int strayBytes = 0;
    // For each reply that reached the program: microseconds from then to the first byte the
    // program sent after it (its turnaround), in order.
    std::vector<int64_t> turnaroundsUs;

    // Fixture (Options::fixture)
    Mode mode = Mode::Bootstrap;         // what the board runs now
    int resets = 0;                      // reset pulses seen (asserted, then released)
    std::vector<Mode> modesEntered;      // at the end of each pulse: Bootstrap or Application
    // Control lines as last set (SetDtr/SetRts or a network client)
    bool dtr = false;
    bool rts = false;
    // Network line (Options::listen)
    int clients = 0;                     // connections served, one after the other
    LineSettings line;                   // as the clients asked
    int purges = 0;                      // PURGE-DATA requests taken
    // Station (Options::boards)
    bool boardSeated = true;             // a board is in the fixture now
    std::vector<BoardReport> boardReports;  // every board seated so far, in order
    bool supplyUsedUp = false;           // the last board was taken out
    uint8_t modemState = 0;              // input lines: RFC 2217 bits (CTS 10h, DSR 20h, RI 40h,
                                         // DCD 80h)
    // Faults of a shift (Controller::Unplug, Controller::DropConnection)
    int unplugs = 0;                     // times the adapter was unplugged
    int connectionsDropped = 0;          // network clients dropped
};

// What the application sends once after each reset that starts it (a fixture's reset without the
// bootstrap pin held).
inline constexpr char kApplicationBanner[] = "APP\r\n";

// Bytes from the program kept by Controller::Received(): the newest, at most this many.
inline constexpr size_t kReceivedKept = 8 * 1024 * 1024;

class Controller {
public:
    explicit Controller(Options options = {});
    ~Controller();                   // stops the thread and closes the pty
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    bool Start();                    // opens the pty pair (and the listening socket) and starts the
                                     // thread; false when one fails or Options::listen is malformed
    void Stop();
    std::string DevicePath() const;  // the far end for the program to open (slave pty, or a stable symlink)

    // The bytes received from the program since the last ClearReceived(), in order; only the
    // newest kReceivedKept of them when more came.
    std::vector<uint8_t> Received() const;
    // Every byte received from the program since the start, kept or not.
    size_t ReceivedTotal() const;
    // Forgets the bytes kept (ReceivedTotal() goes on counting).
    void ClearReceived();
    // Waits (up to timeoutMs) until at least n bytes have been received since the last
    // ClearReceived(), kept or not.
    bool WaitReceived(size_t n, int timeoutMs) const;

    // Current contents of a memory (erased bytes are FFh).
    std::vector<uint8_t> Flash(Memory m) const;
    std::vector<uint8_t> UploaderFlash() const;
    // Bytes of the memory in [address, address + length), absolute addresses, clipped to the memory.
    std::vector<uint8_t> Read(Memory m, uint32_t address, uint32_t length) const;
    std::vector<uint8_t> ReadUploader(uint32_t address, uint32_t length) const;

    Stats GetStats() const;
    // Puts the target back into bootstrap mode (as after a hardware reset).
    void Reset();
    // Line rate actually applied (baud) for tests of the throttling.
    uint32_t Baud() const;

    // Control lines as the program's serial seam sets them; with a fixture they reach the board's
    // reset and bootstrap pin (a network client's requests end here as well).
    void SetDtr(bool on);
    void SetRts(bool on);
    // With Options::listen: the address clients connect to, with the port picked when 0 was
    // asked ("rfc2217://127.0.0.1:40123"); empty otherwise.
    std::string ListenAddress() const;
    uint16_t ListenPort() const;
    // The line settings the program (or a server in front of the pty, like ser2net) last gave the
    // pty's far end, from its termios: baud rate, stop bits and flow control carry over; a pty
    // always keeps 8 data bits and no parity, whatever was asked.
    LineSettings PtySettings() const;

    // Faults of a shift. The adapter is unplugged: the pseudo-terminal goes away (the program's
    // port fails, the --link name is removed) and ms later a new one comes back under the same
    // --link name; the board in the fixture is not touched.
    void Unplug(int ms);
    // The port server drops its network client (the program's connection closes); with downMs
    // above 0 it also accepts no connection for that long (they are refused), as a server that
    // restarts, and then listens on the same port again.
    void DropConnection(int downMs = 0);

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace targetsim
