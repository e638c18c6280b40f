// target-sim: plays a C167-family controller on a pseudo-terminal until it is stopped.
//
// Prints the device path of the far end (or the --link path) on the first line of stdout and, with
// --listen, the address it serves the line on (port filled in) on the second; then logs what the
// target does on stderr. SIGINT or SIGTERM (or "quit" on stdin) ends it; SIGUSR1 (or "reset")
// puts the target back into bootstrap mode, as the board's reset button would; SIGUSR2 (or
// "dump") writes the flash models to the --dump folder; "stats" prints the counters.
#include "option_doc.h"
#include "target_sim.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <string>
#include <vector>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

using targetsim::Memory;

// The options as --help lists them: name, argument, text (its lines as the usage breaks them).
struct OptionRow {
    const char* name;
    const char* argument;  // "" for a switch
    const char* text;
};
// Both --help and --dump-options are built from this table. The parsing in main does not read it,
// so an option added here must also get its own branch there.
const OptionRow kOptions[] = {
    {"--programmer", "",
     "play the programming tool's target (default)"},
    {"--uploader", "",
     "play the uploader's device"},
    {"--id", "HEX",
     "identification byte (default C5; D5 for an ST10F168)"},
    {"--ids", "LIST",
     "one identification byte per board, e.g. D5,C5: the n-th entry\n"
     "into bootstrap mode (start, fixture reset, zero reset, reset)\n"
     "answers with the n-th, later ones with the last; overrides --id"},
    {"--baud", "N",
     "line rate: at most N/10 bytes per second each way (default 0: no limit)"},
    {"--preloader-length", "N",
     "bytes of pre-loader before the chip loader (default 32)"},
    {"--bank-erase-ms", "N",
     "time per bank erase before \"*\" (default 0)"},
    {"--erase-answer-after-line-end", "",
     "answer an erase packet only once the 0Ah after it came (default:\n"
     "once its checksum is in, the 0Ah may still be on its way)"},
    {"--preloader", "FILE",
     "the pre-loader the board is meant to get (sets its length): one\n"
     "that comes in changed or shifted runs as a corrupted loader"},
    {"--level1", "FILE",
     "LEVEL1.BIN as the device is meant to get it (sets its length):\n"
     "one that comes in changed or shifted runs as a corrupted loader"},
    {"--level1-length", "N",
     "bytes of LEVEL1.BIN (default 32)"},
    {"--level2-length", "N",
     "bytes of LEVEL2.BIN with the host's padding (default 1024)"},
    {"--answer-level2-after", "N",
     "answer \"2\" after N level-2 bytes, during the padding"},
    {"--level2-reply", "HEX",
     "answer the level-2 loader with these bytes instead of \"2\",\n"
     "e.g. 321B5B324A"},
    {"--erase-ms", "N",
     "uploader erase time before \"A\" (default 0)"},
    {"--zero-resets", "",
     "a lone 00h while a chip loader runs (uploader: five 00h where a\n"
     "record starts) resets the target and identifies it"},
    {"--silent", "",
     "never answer"},
    {"--wrong-id", "HEX",
     "answer the bootstrap trigger with these bytes, e.g. 3A or 1B5B324A"},
    {"--fault-reply", "N:CODE",
     "answer packet/record N with CODE: a character, hex like 21h, or\n"
     "several bytes in hex with a trailing h, e.g. 3:1B5D323B7469746C6507h"},
    {"--reply-delay-ms", "N",
     "wait N ms before every reply"},
    {"--adapter-latency-ms", "N",
     "the program reads each reply only N ms after it crossed the line,\n"
     "like a USB adapter without low-latency mode (FTDI default: 16)"},
    {"--hang-up-after", "N",
     "close the line after N received bytes"},
    {"--garbage", "HEX",
     "bytes sent after the identification byte, e.g. 0D0A41"},
    {"--flood", "HEX",
     "flood the line with these bytes over and over (e.g. 1B5B324A55)\n"
     "while the program has it open, at the --baud rate or as fast as\n"
     "the line takes them, answering nothing else"},
    {"--flood-after", "N",
     "start the flood once the program has sent N bytes (default 0: as\n"
     "soon as it opens the line or a client connects)"},
    {"--fixture", "RESET,BOOT",
     "a test fixture: the control line that drives reset and the one\n"
     "that holds the bootstrap pin, each dtr, rts, !dtr (active low),\n"
     "!rts or none; the board starts running its application"},
    {"--board-present", "LINE",
     "with --fixture: the input line that is asserted while a board is\n"
     "seated: cts, dsr, dcd or ri, \"!\" in front for active low (!dsr);\n"
     "told to an RFC 2217 client that asks (needs --listen rfc2217://)"},
    {"--boards", "SPEC",
     "with --fixture: a supply of boards, each in turn: good, silent, dead,\n"
     "silent-loader, garble-once, erase-fail or cpu=HEX, each with an\n"
     "optional *N, separated by commas (good*10,cpu=D5,erase-fail)"},
    {"--swap-ms", "N",
     "a board is taken out N ms after it was programmed or failed, the\n"
     "next seated N ms later (default 0)"},
    {"--idle-fail-ms", "N",
     "a board that was sent the bootstrap byte and is not done fails\n"
     "when the line was quiet both ways for N ms (default 0: never)"},
    {"--listen", "URL",
     "also serve the line on rfc2217://127.0.0.1:PORT (Telnet COM port\n"
     "control) or socket://127.0.0.1:PORT (raw); PORT 0 picks one;\n"
     "loopback only (127.0.0.0/8, [::1], localhost; no host: 127.0.0.1);\n"
     "the address is printed on the second line"},
    {"--offer-com-port", "WHERE",
     "the RFC 2217 server also offers COM port control itself (WILL):\n"
     "before or after its DO (in a later packet), or instead of it\n"
     "(as pyserial's server); none (default, as ser2net)"},
    {"--echo", "",
     "send every received byte straight back, like a K-line adapter"},
    {"--link", "PATH",
     "make PATH a symlink to the far end and print it"},
    {"--dump", "DIR",
     "write the flash models to DIR at exit and on SIGUSR2 / \"dump\"\n"
     "(DIR is made, with its parents, when it is not there)"},
    {"--quiet", "",
     "no log on stderr"},
};

const char kDescription[] =
    "Plays a C167-family controller in bootstrap mode on a pseudo-terminal until it is stopped, so\n"
    "that the programming tool and the uploader can be run and tested without a board.\n"
    "It prints the device path of the far end (or the --link path) on the first line of standard\n"
    "output and, with --listen, the address it serves the line on on the second; then it logs what\n"
    "the target does on standard error. SIGINT or SIGTERM (or \"quit\" on standard input) ends it;\n"
    "SIGUSR1 (or \"reset\") puts the target back into bootstrap mode, as the board's reset button\n"
    "would; SIGUSR2 (or \"dump\") writes the flash models to the --dump folder (and, with\n"
    "--boards, boards.txt: a line per board seated); \"stats\" prints the counters. Faults of a\n"
    "shift: \"unplug [MS]\" takes the pseudo-terminal away and brings a new one back under the same\n"
    "--link name MS later (default 1000), as an adapter pulled out and plugged in again; \"drop [MS]\"\n"
    "closes the network client's connection and with MS refuses connections that long, as a port\n"
    "server that restarts.";

const char kExitStatus[] =
    "Exit status:\n"
    "  0    stopped by a signal or \"quit\"; also --help\n"
    "  1    the pseudo-terminal, the --link or the --listen address could not be made\n"
    "  2    an option or its value cannot be used\n";

// "usage: target-sim [options]" and a line per option (more for a longer text), the text
// beginning at column 26.
std::string Usage() {
    // Each option heads a line of at least 24 characters, padded with spaces. Behind the two
    // leading spaces its text therefore starts at column 26. For example, "--id HEX" is 8
    // characters and is padded to 24; a name longer than 23 characters keeps one space before its
    // text.
    std::string usage = "usage: target-sim [options]\n";
    for (const OptionRow& row : kOptions) {
        std::string head = std::string(row.name) + (*row.argument ? " " : "") + row.argument;
        head.resize(std::max<size_t>(head.size() + 1, 24), ' ');
        std::string text = row.text;
        // Each continuation line of a text gets 26 spaces so it lines up under the first. The
        // search then resumes 27 characters on, past the newline and the inserted spaces, so the
        // same newline is not found again.
        for (size_t nl = 0; (nl = text.find('\n', nl)) != std::string::npos; nl += 27)
            text.insert(nl + 1, 26, ' ');
        usage += "  " + head + text + "\n";
    }
    return usage;
}

// What the hidden --dump-options prints, for the manual page and the bash completion.
std::string OptionsDump() {
    // The dump wants each option's text as one paragraph, so the usage's line breaks become
    // spaces. -h/--help is added here because the table has no row for it.
    optdoc::ProgramDoc doc;
    doc.program = "target-sim";
    doc.version = TARGET_SIM_VERSION;
    doc.summary = "a simulated C167-family controller in bootstrap mode on a pseudo-terminal";
    doc.synopsis = "[options]";
    doc.description = optdoc::Lines(kDescription);
    for (const OptionRow& row : kOptions) {
        std::string text = row.text;
        for (char& c : text)
            if (c == '\n') c = ' ';
        doc.options.push_back({{row.name}, row.argument, text});
    }
    doc.options.push_back({{"-h", "--help"}, "", "print the options and end"});
    doc.exitStatus = optdoc::Lines(kExitStatus);
    return optdoc::WriteDump(doc);
}

// A first-stage loader file is small (the processor takes 32 bytes): larger ones are refused.
constexpr size_t kLoaderFileMax = 64 * 1024;

// The whole of a small file; false when it cannot be read, is empty or larger than kLoaderFileMax.
bool ReadSmallFile(const char* path, std::vector<uint8_t>& out) {
    // Reads up to one byte more than the limit, so an oversized file shows up as n >
    // kLoaderFileMax instead of being cut silently. A read error that yields no bytes is treated
    // like an empty file.
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    out.assign(kLoaderFileMax + 1, 0);
    const size_t n = std::fread(out.data(), 1, out.size(), f);
    std::fclose(f);
    out.resize(n);
    return n > 0 && n <= kLoaderFileMax;
}

// errno is reset first so that an overflowing value (ERANGE) is refused. Requiring `end` to reach
// the terminator rejects trailing characters like "12ms". strtol still takes leading spaces and a
// sign, so callers refuse negatives themselves where they matter.
bool ParseInt(const char* s, long& out, int base = 10) {
    if (!s || !*s) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtol(s, &end, base);
    return errno == 0 && *end == '\0';
}

// Accepts "D5", "0xD5", "D5h" and "D5H", and the bare value must lie in 0 to 255. The trailing h
// is removed before the 0x prefix, so "0xD5h" is also taken.
bool ParseByte(std::string s, uint8_t& out) {
    if (!s.empty() && (s.back() == 'h' || s.back() == 'H')) s.pop_back();
    if (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0) s = s.substr(2);
    long v;
    if (!ParseInt(s.c_str(), v, 16) || v < 0 || v > 255) return false;
    out = uint8_t(v);
    return true;
}

// One or more bytes as pairs of hex digits, with or without a trailing h: "1B5B324A", "0D0Ah".
bool ParseHexBytes(std::string s, std::vector<uint8_t>& out, bool trailingH = false) {
    // With `trailingH` the h is required: a --fault-reply code of several bytes must end in h to
    // be told apart from a single character. The digit count must be even, so "0D0" fails.
    const bool h = !s.empty() && (s.back() == 'h' || s.back() == 'H');
    if (h) s.pop_back();
    if ((trailingH && !h) || s.empty() || s.size() % 2 != 0) return false;
    std::vector<uint8_t> bytes;
    for (size_t k = 0; k < s.size(); k += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(s[k])) ||
            !std::isxdigit(static_cast<unsigned char>(s[k + 1])))
            return false;
        // Both digits were checked as hex just above, so this stoul cannot throw.
        bytes.push_back(uint8_t(std::stoul(s.substr(k, 2), nullptr, 16)));
    }
    out = std::move(bytes);
    return true;
}

// A single byte as --id takes it ("D5", "0xD5", "D5h"), else several as ParseHexBytes.
bool ParseByteOrBytes(const std::string& s, std::vector<uint8_t>& out, bool trailingH = false) {
    uint8_t b;
    if (ParseByte(s, b)) {
        out = {b};
        return true;
    }
    return ParseHexBytes(s, out, trailingH);
}

// "D5,C5": bytes separated by commas.
bool ParseByteList(const std::string& s, std::vector<uint8_t>& out) {
    std::vector<uint8_t> bytes;
    size_t from = 0;
    for (;;) {
        const size_t comma = s.find(',', from);
        uint8_t b;
        if (!ParseByte(s.substr(from, comma == std::string::npos ? std::string::npos : comma - from), b))
            return false;
        bytes.push_back(b);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    out = std::move(bytes);
    return true;
}

struct DumpFile {
    const char* name;
    bool uploader;
    Memory memory;
};
// Dump picks rows by the protocol. The programmer writes the four rows with false, each from
// Flash(memory). The uploader writes only uploader-flash.bin, whose `memory` is not read because
// UploaderFlash() is used instead.
constexpr DumpFile kDumpFiles[] = {
    {"cpu-flash.bin", false, Memory::CpuFlash},
    {"amd29f0x0.bin", false, Memory::AMD29F0x0},
    {"at45d0x1.bin", false, Memory::AT45D0x1},
    {"ds1994.bin", false, Memory::DS1994},
    {"uploader-flash.bin", true, Memory::CpuFlash},
};

// One line per board seated so far: "board=1 spec=good result=programmed why=- id=C5 ...".
std::string BoardLines(const targetsim::Stats& s, const char* prefix) {
    std::string text;
    for (const targetsim::BoardReport& b : s.boardReports) {
        // snprintf cuts a line longer than the 512-byte buffer, including its newline, instead of
        // overrunning it.
        char line[512];
        std::snprintf(line, sizeof line,
                      "%sboard=%d spec=%s result=%s why=%s id=%02X identifications=%d memory=%s packets=%d "
                      "bytes=%ld fnv1a=%016llX app-runs=%d ran-after-done=%s\n",
                      prefix, b.number, b.spec.c_str(), targetsim::NameOf(b.result),
                      b.why.empty() ? "-" : b.why.c_str(), b.id, b.identifications,
                      b.memory.empty() ? "-" : b.memory.c_str(), b.packets, b.programmedBytes,
                      static_cast<unsigned long long>(b.flashHash), b.applicationRuns,
                      b.ranAfterDone ? "yes" : "no");
        text += line;
    }
    return text;
}

// The lines are written to a ".part" file and renamed over boards.txt. A reader therefore sees
// either the previous file or the complete new one. The stream is checked after the write, so a
// failed write returns false before the rename.
bool DumpBoards(const targetsim::Controller& sim, const std::string& dir) {
    const std::string path = dir + "/boards.txt";
    const std::string temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << BoardLines(sim.GetStats(), "");
        if (!out) return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

// In station mode boards.txt is written first. `ok` is false once any step fails. The outcome is
// logged on failure even with --quiet, so a dump that did not happen is never silent.
bool Dump(const targetsim::Controller& sim, const std::string& dir, bool uploader, bool station, bool quiet) {
    bool ok = !station || DumpBoards(sim, dir);
    for (const DumpFile& f : kDumpFiles) {
        if (f.uploader != uploader) continue;
        // The image is taken as a copy per file, so the write works from a snapshot of the model
        // at that moment.
        const std::vector<uint8_t> image = uploader ? sim.UploaderFlash() : sim.Flash(f.memory);
        const std::string path = dir + "/" + f.name;
        const std::string temp = path + ".part";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
            ok = ok && bool(out);
        }
        ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    }
    if (!ok || !quiet)
        std::fprintf(stderr, "target-sim: flash %s %s\n", ok ? "dumped to" : "could not be dumped to",
                     dir.c_str());
    return ok;
}

void PrintStats(const targetsim::Controller& sim, bool station) {
    const targetsim::Stats s = sim.GetStats();
    std::string banks;
    // The erased banks are joined with commas, e.g. 0,1,3, and an empty list prints as [].
    for (int b : s.erasedBanks) banks += (banks.empty() ? "" : ",") + std::to_string(b);
    std::fprintf(stderr,
                 "target-sim: boards %d, identifications %d, loaders %d (last %s), re-loads %d, erased banks "
                 "[%s], packets %d, checksum errors %d, corrupted loaders %d, stray bytes %d\n",
                 s.boards, s.identifications, s.loadersReceived,
                 s.lastLoader.empty() ? "-" : s.lastLoader.c_str(), s.reloads, banks.c_str(),
                 s.packets, s.checksumErrors, s.corruptedLoaders, s.strayBytes);
    static const char* const kModes[] = {"bootstrap", "application", "reset"};
    std::fprintf(stderr,
                 "target-sim: running %s, resets %d, DTR %s, RTS %s, clients %d, line %u %d%c%s, "
                 "purges %d\n",
                 kModes[int(s.mode)], s.resets, s.dtr ? "on" : "off", s.rts ? "on" : "off", s.clients,
                 s.line.baud, s.line.dataBits, s.line.parity, s.line.stopBits.c_str(), s.purges);
    if (s.unplugs > 0 || s.connectionsDropped > 0)
        std::fprintf(stderr, "target-sim: faults: adapter unplugged %d times, connections dropped %d\n", s.unplugs,
                     s.connectionsDropped);
    // The station line and the per-board lines appear only when --boards was given.
    if (!station) return;
    std::fprintf(stderr, "target-sim: station: %s, %zu boards seated so far%s\n",
                 s.boardSeated ? "a board is seated" : "no board seated", s.boardReports.size(),
                 s.supplyUsedUp ? ", supply used up" : "");
    std::fputs(BoardLines(s, "target-sim: ").c_str(), stderr);
}

// "unplug [MS]" and "drop [MS]": a fault of a shift, done at once; false for another command.
bool ShiftFault(targetsim::Controller& sim, const std::string& command) {
    std::istringstream words(command);
    std::string word;
    words >> word;
    if (word != "unplug" && word != "drop") return false;
    long ms = word == "unplug" ? 1000 : 0;
    std::string more;
    if (words >> more) {
        char* end = nullptr;
        ms = std::strtol(more.c_str(), &end, 10);
        // Accepts 0 to 3600000 ms, one hour; "unplug 5s" leaves `end` on "s" and is refused with a
        // message.
        if (*end != '\0' || ms < 0 || ms > 3600000) {
            std::fprintf(stderr, "target-sim: %s: %s is no number of milliseconds\n", word.c_str(), more.c_str());
            return true;
        }
    }
    if (word == "unplug") sim.Unplug(int(ms));
    else sim.DropConnection(int(ms));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    targetsim::Options o;
    std::string dumpDir;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // `v` is the word after the option, or null at the end of argv. A branch that takes an
        // argument consumes it by advancing `i`.
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        long n = 0;
        // Takes `v` as a non-negative decimal and consumes it only on success. With `v` null,
        // ParseInt refuses it and the option is reported as bad.
        auto number = [&](long& out) {
            if (!ParseInt(v, out) || out < 0) return false;
            ++i;
            return true;
        };
        bool ok = true;
        if (a == "--programmer") o.protocol = targetsim::Protocol::Programmer;
        else if (a == "--uploader") o.protocol = targetsim::Protocol::Uploader;
        else if (a == "--silent") o.silent = true;
        else if (a == "--zero-resets") o.zeroResets = true;
        else if (a == "--echo") o.echo = true;
        else if (a == "--erase-answer-after-line-end") o.eraseAnswerAfterLineEnd = true;
        else if (a == "--quiet") quiet = true;
        else if (a == "--dump-options") {
            std::fputs(OptionsDump().c_str(), stdout);
            return 0;
        } else if (a == "--help" || a == "-h") {
            std::fputs(Usage().c_str(), stdout);
            return 0;
        } else if (a == "--id") {
            uint8_t b;
            ok = v && ParseByte(v, b);
            if (ok) {
                o.idByte = b;
                ++i;
            }
        } else if (a == "--wrong-id" || a == "--level2-reply" || a == "--flood") {
            // --wrong-id, --flood and --level2-reply share one parser, each filling its own field
            // of the options.
            std::vector<uint8_t>& bytes = a == "--wrong-id" ? o.wrongId : a == "--flood" ? o.flood : o.level2Reply;
            ok = v && ParseByteOrBytes(v, bytes);
            if (ok) ++i;
        } else if ((a == "--preloader" || a == "--level1") && v) {
            std::vector<uint8_t>& bytes = a == "--preloader" ? o.expectedPreLoader : o.expectedLevel1;
            if (!ReadSmallFile(v, bytes)) {
                std::fprintf(stderr, "target-sim: %s %s: cannot be read, or is empty or larger than %zu bytes\n",
                             a.c_str(), v, kLoaderFileMax);
                return 2;
            }
            (a == "--preloader" ? o.preLoaderLength : o.level1Length) = int(bytes.size());
            ++i;
        } else if (a == "--offer-com-port" && v) {
            const std::string w = v;
            using Offer = targetsim::Options::ComPortOffer;
            // An unknown word still sets the offer to None, but `ok` is false and the program
            // exits with status 2.
            ok = w == "none" || w == "before" || w == "after" || w == "instead";
            o.offerComPort = w == "before" ? Offer::Before : w == "after" ? Offer::After
                             : w == "instead" ? Offer::Instead : Offer::None;
            if (ok) ++i;
        } else if (a == "--ids") {
            ok = v && ParseByteList(v, o.idsByBoard);
            if (ok) ++i;
        } else if (a == "--flood-after") {
            ok = number(n);
            o.floodAfterBytes = n;
        } else if (a == "--baud") {
            ok = number(n);
            o.baud = uint32_t(n);
        } else if (a == "--preloader-length") {
            ok = number(n);
            o.preLoaderLength = int(n);
        } else if (a == "--bank-erase-ms") {
            ok = number(n);
            o.bankEraseMs = int(n);
        } else if (a == "--level1-length") {
            ok = number(n);
            o.level1Length = int(n);
        } else if (a == "--level2-length") {
            ok = number(n);
            o.level2Length = int(n);
        } else if (a == "--answer-level2-after") {
            ok = number(n);
            o.answerLevel2AfterBytes = int(n);
        } else if (a == "--erase-ms") {
            ok = number(n);
            o.eraseMs = int(n);
        } else if (a == "--reply-delay-ms") {
            ok = number(n);
            o.replyDelayMs = int(n);
        } else if (a == "--adapter-latency-ms") {
            ok = number(n);
            o.adapterLatencyMs = int(n);
        } else if (a == "--hang-up-after") {
            ok = number(n);
            o.hangUpAfterBytes = n;
        } else if (a == "--fault-reply") {
            const std::string s = v ? v : "";
            const size_t colon = s.find(':');
            targetsim::FaultReply f;
            // The packet or record number before the colon must be at least 1. A code of exactly
            // one character is taken as that character's byte, so "3:!" answers packet 3 with "!".
            ok = colon != std::string::npos && ParseInt(s.substr(0, colon).c_str(), n) && n > 0;
            const std::string code = colon == std::string::npos ? "" : s.substr(colon + 1);
            if (ok && code.size() == 1) f.code = {uint8_t(code[0])};
            else ok = ok && ParseByteOrBytes(code, f.code, /*trailingH=*/true);
            f.index = int(n);
            if (ok) {
                o.faultReply = f;
                ++i;
            }
        } else if (a == "--garbage") {
            const std::string s = v ? v : "";
            // The bytes must come as pairs of hex digits, so "0D0A41" gives three bytes and "0D0"
            // is refused for its odd length.
            ok = !s.empty() && s.size() % 2 == 0;
            for (size_t k = 0; ok && k < s.size(); k += 2) {
                uint8_t b;
                ok = ParseByte(s.substr(k, 2), b);
                o.garbage.push_back(b);
            }
            if (ok) ++i;
        } else if (a == "--fixture") {
            ok = v && targetsim::ParseFixture(v, o.fixture);
            if (ok) ++i;
        } else if (a == "--listen") {
            // An address that cannot be served is reported with its own reason before the generic
            // usage, and exits with status 2.
            const std::string problem = v ? targetsim::ListenAddressProblem(v) : "";
            if (!problem.empty()) {
                std::fprintf(stderr, "target-sim: --listen %s: %s\n", v, problem.c_str());
                return 2;
            }
            ok = v != nullptr;
            if (ok) {
                o.listen = v;
                ++i;
            }
        } else if (a == "--board-present") {
            targetsim::BoardPresentLine line;
            ok = v && targetsim::ParseBoardPresent(v, line);
            if (ok) {
                o.boardPresent = line;
                ++i;
            }
        } else if (a == "--boards") {
            std::string error;
            ok = v && targetsim::ParseBoards(v, o.boards, error);
            // A bad supply gets ParseBoards' specific message instead of the usage. Without an
            // argument `ok` stays false and the generic message below is used.
            if (v && !ok) {
                std::fprintf(stderr, "target-sim: --boards %s: %s\n", v, error.c_str());
                return 2;
            }
            ++i;
        } else if (a == "--swap-ms") {
            ok = number(n);
            o.swapMs = int(n);
        } else if (a == "--idle-fail-ms") {
            ok = number(n);
            o.idleFailMs = int(n);
        } else if (a == "--link" && v) {
            o.linkPath = v;
            ++i;
        } else if (a == "--dump" && v) {
            dumpDir = v;
            ++i;
        } else {
            ok = false;
        }
        // Any unknown option, missing or unusable argument ends the program with status 2 and the
        // usage on stderr.
        if (!ok) {
            std::fprintf(stderr, "target-sim: bad option %s%s%s\n%s", a.c_str(), v ? " " : "",
                         v ? v : "", Usage().c_str());
            return 2;
        }
    }
    // The station's lines are the fixture's: without one nothing could seat a board.
    if ((o.boardPresent || !o.boards.empty()) && !o.fixture) {
        std::fprintf(stderr, "target-sim: --board-present and --boards need --fixture\n");
        return 2;
    }
    // Only a warning: the simulation still runs, but a program on the pseudo-terminal cannot see
    // the board-present line.
    if (o.boardPresent && o.listen.rfind("rfc2217://", 0) != 0)
        std::fprintf(stderr, "target-sim: a pseudo-terminal has no input lines: the board-present line "
                             "reaches a program only over --listen rfc2217://...\n");
    // Station mode, with its boards.txt and board lines, is on exactly when a supply of boards was
    // given.
    const bool station = !o.boards.empty();
    // The dump folder is made now, so that a folder that cannot be is told at the start and not
    // only when the flash is written at exit.
    if (!dumpDir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(dumpDir, error);
        // create_directories reports no error for a path that already exists, so an existing
        // non-folder must be caught by this check.
        if (!error && !std::filesystem::is_directory(dumpDir, error) && !error)
            error = std::make_error_code(std::errc::not_a_directory);
        // Write and search permission on the folder are needed to create the ".part" files and
        // rename them.
        if (!error && ::access(dumpDir.c_str(), W_OK | X_OK) != 0)
            error = std::error_code(errno, std::generic_category());
        if (error) {
            std::fprintf(stderr, "target-sim: cannot use %s as the --dump folder: %s\n", dumpDir.c_str(),
                         error.message().c_str());
            return 1;
        }
    }
    // With --quiet no event callback is set, so the engine's log goes nowhere.
    if (!quiet)
        o.onEvent = [](const std::string& e) { std::fprintf(stderr, "target-sim: %s\n", e.c_str()); };

    // Signals are taken through a descriptor; the simulator's thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&signals, s);
    // The signals are blocked in this thread before the Controller starts, so any thread it
    // creates inherits the mask. They are then read only through `sigFd`, never by handlers.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int sigFd = signalfd(-1, &signals, SFD_CLOEXEC);

    const bool uploader = o.protocol == targetsim::Protocol::Uploader;
    targetsim::Controller sim(o);
    // errno is reported from whichever of signalfd or Start failed, and the exit status 1 matches
    // a pseudo-terminal, link or address that could not be made.
    if (sigFd < 0 || !sim.Start()) {
        std::fprintf(stderr, "target-sim: cannot open a pseudo-terminal%s%s: %s\n",
                     o.linkPath.empty() ? "" : " or make the link",
                     o.listen.empty() ? "" : " or listen on the address", std::strerror(errno));
        return 1;
    }
    // The path, and the listen address, are flushed at once: a parent reading stdout through a
    // pipe would otherwise wait on a full buffer.
    std::printf("%s\n", sim.DevicePath().c_str());
    if (!o.listen.empty()) std::printf("%s\n", sim.ListenAddress().c_str());
    std::fflush(stdout);
    if (!quiet) {
        std::fprintf(stderr, "target-sim: %s target on %s, %s\n", uploader ? "uploader" : "programmer",
                     sim.DevicePath().c_str(), o.fixture ? "running its application" : "bootstrap mode");
        if (o.fixture)
            std::fprintf(stderr, "target-sim: fixture: %s\n", targetsim::Describe(*o.fixture).c_str());
        if (!o.listen.empty())
            std::fprintf(stderr, "target-sim: serving the line on %s\n", sim.ListenAddress().c_str());
    }

    bool stdinOpen = true;
    std::string line;
    for (bool running = true; running;) {
        // Once stdin has closed its slot gets descriptor -1, which poll ignores, so only signals
        // can wake the loop then.
        pollfd fds[2] = {{sigFd, POLLIN, 0}, {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        std::vector<std::string> commands;
        // A signal is handled before stdin in the same round. Stdin is still readable and is taken
        // on the next poll.
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(sigFd, &info, sizeof info) == sizeof info) {
                if (info.ssi_signo == SIGUSR1) commands.push_back("reset");
                else if (info.ssi_signo == SIGUSR2) commands.push_back("dump");
                else commands.push_back("quit");
            }
        } else if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buf[256];
            const ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
            if (r <= 0) {
                stdinOpen = false;  // run on without a console, e.g. in the background
                continue;
            }
            // Input is buffered across reads: only complete lines become commands, and a partial
            // line waits for the rest.
            line.append(buf, size_t(r));
            for (size_t nl; (nl = line.find('\n')) != std::string::npos;) {
                std::string command = line.substr(0, nl);
                line.erase(0, nl + 1);
                // Trailing carriage returns and spaces are trimmed, so "reset\r\n" from a terminal
                // matches "reset".
                while (!command.empty() && (command.back() == '\r' || command.back() == ' '))
                    command.pop_back();
                commands.push_back(command);
            }
        }
        for (const std::string& command : commands) {
            // Commands run in arrival order, so with "quit" and then "stats" the counters are
            // still printed before the loop ends.
            if (command == "reset") sim.Reset();
            else if (command == "dump" && !dumpDir.empty()) Dump(sim, dumpDir, uploader, station, quiet);
            else if (command == "dump") std::fprintf(stderr, "target-sim: no --dump folder given\n");
            else if (command == "stats") PrintStats(sim, station);
            else if (command == "quit") running = false;
            else if (ShiftFault(sim, command)) continue;
            else if (!command.empty())
                std::fprintf(stderr, "target-sim: commands are reset, dump, stats, unplug [MS], drop [MS], quit\n");
        }
    }
    // The simulator is stopped before the final dump, so the flash models no longer change while
    // they are written.
    sim.Stop();
    if (!dumpDir.empty()) Dump(sim, dumpDir, uploader, station, quiet);
    if (!quiet) PrintStats(sim, station);
    return 0;
}
