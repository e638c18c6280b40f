// The simulated controller, driven through its pty like the programs drive it: a table of protocol
// exchanges for both protocols, the flash models, the fault switches and the line rate.

#include "host.h"
#include "target_sim.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <numeric>
#include <thread>

namespace targetsim::test {
namespace {

// ---- Programmer messages ------------------------------------------------------------------------

// "S", type, count, payload, checksum = 255 - (count + payload) mod 256.
Bytes Packet(char type, const Bytes& payload) {
    // The count byte is the payload length plus one, so it also covers the checksum byte; an erase
    // payload of two bytes gives a count of 03h.
    Bytes p{'S', uint8_t(type), uint8_t(payload.size() + 1)};
    p.insert(p.end(), payload.begin(), payload.end());
    // The sum starts at index 2, the count byte, so the leading "S" and the type letter never
    // enter the checksum.
    const unsigned sum = std::accumulate(p.begin() + 2, p.end(), 0u);
    // Worked for Erase(7): count 03h plus payload 00h 07h sums to 10, and 255 - 10 = 245 = F5h,
    // the checksum written out by hand in the erase-packet-bytes row.
    p.push_back(uint8_t(255 - sum % 256));
    return p;
}

// Big-endian, most significant byte first, in exactly `length` bytes; higher bits are dropped by
// the uint8_t cast. Address(0x010000, 3) gives 01h 00h 00h, and Address(0, 4) gives four zero
// bytes.
Bytes Address(uint32_t address, int length) {
    Bytes a;
    for (int i = length - 1; i >= 0; --i) a.push_back(uint8_t(address >> (8 * i)));
    return a;
}

// An S1/S2/S3 record in its binary form.
Bytes Record(int type, uint32_t address, const Bytes& data) {
    // An S<type> record carries type + 1 address bytes: S1 has 2, S2 has 3 and S3 has 4. The
    // address is followed by the data, and the whole payload is framed as packet type '1', '2' or
    // '3'.
    Bytes payload = Address(address, type + 1);
    payload.insert(payload.end(), data.begin(), data.end());
    return Packet(char('0' + type), payload);
}

// Bank 0 and bank 3 give payloads 00h 00h and 00h 03h. The bank always sits in the second payload
// byte after a zero, and it passes through a uint8_t cast.
Bytes Erase(int bank) { return Packet('E', {0x00, uint8_t(bank)}); }

// The 3072 loader bytes (part 1 for F600h-F9FFh, then part 2 for E000h-E7FFh) with the marker.
Bytes Loader(const std::string& name) {
    // Bytes not otherwise written stay FFh. With a name, the first bytes read "LOADER:" plus the
    // name and end in a 00h terminator. The simulator reports that name as lastLoader, for example
    // "CPU" for Loader("CPU").
    Bytes l(3072, 0xFF);
    const std::string tag = name.empty() ? std::string() : "LOADER:" + name;
    std::copy(tag.begin(), tag.end(), l.begin());
    // An empty name writes neither a tag nor a terminator, so the image carries no marker and
    // lastLoader stays "".
    if (!tag.empty()) l[tag.size()] = 0x00;
    // Bytes 1024 to 1099 get the low byte of i * 7, so the second part is not all FFh. For
    // example, i = 1024 gives 7168, whose low byte is 00h.
    for (size_t i = 1024; i < 1100; ++i) l[i] = uint8_t(i * 7);  // some "code" in part 2
    return l;
}

// The reload packet is 'S', 'R', count 01h with no payload, and checksum 255 - 1 = FEh, which is
// what Packet('R', {}) computes. The reload-bad-checksum row sends FDh instead and gets '?'.
const Bytes kReload{0x53, 0x52, 0x01, 0xFE};
// These are the 32 bytes that Boot sends after the identification answer. The expected-preloader
// rows compare what the processor takes against them.
const Bytes kPreLoader(32, 0xA5);
const Bytes kStar{'*'};

// One exchange turn: the host writes `send`, then reads exactly expect.size() bytes.
struct Step {
    Bytes send;
    Bytes expect;  // exactly these bytes come back (none: nothing is awaited)
};

// Three turns. The 00h trigger is answered with the identification byte. The 32-byte pre-loader
// awaits no answer. The 3072-byte chip loader named `loader` is acknowledged with '*'.
std::vector<Step> Boot(const std::string& loader, uint8_t id = 0xC5) {
    return {{{0x00}, {id}}, {kPreLoader, {}}, {Loader(loader), kStar}};
}

// `a` is taken by value, so the left list is a copy and the sum is a new list with `b`'s steps
// after `a`'s.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- Uploader messages --------------------------------------------------------------------------

// count, address high, address low, type, data, checksum (all bytes add up to 0).
Bytes Hex(uint8_t type, uint16_t address, const Bytes& data) {
    // Count, 16-bit address high byte first, then the record type. Only the low 16 bits of a
    // record address travel; the higher bits come from earlier type 02h or 04h records.
    Bytes r{uint8_t(data.size()), uint8_t(address >> 8), uint8_t(address), type};
    r.insert(r.end(), data.begin(), data.end());
    // Unlike the programmer packet, every byte enters this sum, including the count and address
    // bytes.
    const unsigned sum = std::accumulate(r.begin(), r.end(), 0u);
    // Negating makes all bytes, checksum included, add up to 0 mod 256. For the end record
    // Hex(0x01, 0, {}) the sum is 1, so the checksum is FFh, giving 00h 00h 00h 01h FFh.
    r.push_back(uint8_t(-sum));
    return r;
}

// The trigger is answered with the id. The 32 level-1 bytes are answered with '1'. The 1024
// level-2 bytes are answered with '2', and then 'A' once the flash erase is over. 32 and 1024 are
// the lengths that the level-length options replace.
std::vector<Step> UploaderBoot(uint8_t id = 0xC5) {
    return {{{0x00}, {id}}, {Bytes(32, 0x11), {'1'}}, {Bytes(1024, 0x22), {'2', 'A'}}};
}

// ---- The table ----------------------------------------------------------------------------------

struct Exchange {
    const char* name;
    Options options;
    std::vector<Step> steps;
    // When this is null, the row checks only the bytes on the line.
    std::function<void(const Controller&)> check;  // optional, after the last step
};

// Value-initialised options are the programmer protocol; only Uploader() changes the protocol.
Options Programmer() { return {}; }
Options Uploader() {
    Options o;
    o.protocol = Protocol::Uploader;
    return o;
}
// `o` is a copy, so each row's lambda changes a few fields on top of a fresh base without touching
// other rows.
Options With(Options o, const std::function<void(Options&)>& f) {
    f(o);
    return o;
}

// The same exchange through an echoing adapter: every byte sent comes back before the answer.
std::vector<Step> Echoed(std::vector<Step> steps) {
    // Each step now expects its own sent bytes before the reply. {00h}→{C5h} becomes {00h}→{00h,
    // C5h}, and a step that awaited nothing now awaits its echo, so the loader's 3072 bytes are
    // read back too.
    for (Step& s : steps) s.expect.insert(s.expect.begin(), s.send.begin(), s.send.end());
    return steps;
}
Options Echoing(Options o) {
    o.echo = true;
    return o;
}

const Bytes kClearScreen{0x1B, 0x5B, 0x32, 0x4A};  // ESC [ 2 J
const Bytes kSetTitle{0x1B, 0x5D, 0x32, 0x3B, 0x74, 0x69, 0x74, 0x6C, 0x65, 0x07};  // ESC ] 2;title BEL

// Concatenates byte strings, as in Erase(1) + Bytes{0x0A}; `a` is a copy.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// None of these 16 bytes is FFh, so a programmed range can never read back as erased flash, and a
// half-written record shows.
const Bytes kData16{0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                    0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

std::vector<Exchange> Exchanges() {
    // Flips the lowest bit of the last byte, which is the checksum in both the packet and the hex
    // form. The body stays valid and only the sum disagrees.
    auto corrupt = [](Bytes b) {
        b.back() ^= 0x01;
        return b;
    };
    // Each row builds a fresh simulator from its options, plays its steps in order, and finally
    // runs its optional check against the controller.
    return {
        // Programmer: bootstrap and loaders
        {"identify-c167", Programmer(), {{{0x00}, {0xC5}}}, nullptr},
        {"identify-st10f168", With(Programmer(), [](Options& o) { o.idByte = 0xD5; }),
         Boot("CPU", 0xD5), nullptr},
        {"bytes-before-trigger-ignored", Programmer(), {{{0x55, 0x0A}, {}}, {{0x00}, {0xC5}}}, nullptr},
        {"load-cpu-loader", Programmer(), Boot("CPU"),
         [](const Controller& c) {
             // The marker is reported without its "LOADER:" prefix and terminator.
             EXPECT_EQ(c.GetStats().lastLoader, "CPU");
             EXPECT_EQ(c.GetStats().loadersReceived, 1);
         }},
        {"load-loader-without-marker", Programmer(), Boot(""),
         [](const Controller& c) { EXPECT_EQ(c.GetStats().lastLoader, ""); }},
        {"preloader-length-option", With(Programmer(), [](Options& o) { o.preLoaderLength = 8; }),
         {{{0x00}, {0xC5}}, {Bytes(8, 0x01), {}}, {Loader("DS1994"), kStar}},
         [](const Controller& c) { EXPECT_EQ(c.GetStats().lastLoader, "DS1994"); }},
        {"reload-switches-loader", Programmer(),
         Boot("CPU") + std::vector<Step>{{kReload, {}}, {Loader("AMD29F0x0"), kStar}},
         [](const Controller& c) {
             // After a valid reload the next 3072 bytes are taken as a new loader. lastLoader
             // follows the newest one, while loadersReceived counts both the first and the second.
             EXPECT_EQ(c.GetStats().lastLoader, "AMD29F0x0");
             EXPECT_EQ(c.GetStats().reloads, 1);
             EXPECT_EQ(c.GetStats().loadersReceived, 2);
         }},
        {"reload-bad-checksum", Programmer(), Boot("CPU") + std::vector<Step>{{{0x53, 0x52, 0x01, 0xFD}, {'?'}}},
         nullptr},
        // Programmer: erase
        {"erase-cpu-banks", Programmer(),
         Boot("CPU") + std::vector<Step>{{Erase(0), kStar}, {{0x0A}, {}}, {Erase(3), kStar}, {{0x0A}, {}}},
         [](const Controller& c) { EXPECT_EQ(c.GetStats().erasedBanks, (std::vector<int>{0, 3})); }},
        {"erase-packet-bytes", Programmer(),
         Boot("AMD29F0x0") + std::vector<Step>{{{0x53, 0x45, 0x03, 0x00, 0x07, 0xF5, 0x0A}, kStar}},
         [](const Controller& c) { EXPECT_EQ(c.GetStats().erasedBanks, (std::vector<int>{7})); }},
        {"erase-cpu-bank-out-of-range", Programmer(), Boot("CPU") + std::vector<Step>{{Erase(4), {'!'}}}, nullptr},
        {"erase-amd-bank-out-of-range", Programmer(), Boot("AMD29F0x0") + std::vector<Step>{{Erase(8), {'!'}}}, nullptr},
        {"erase-data-flash-has-no-banks", Programmer(), Boot("AT45D0x1") + std::vector<Step>{{Erase(0), {'!'}}}, nullptr},
        {"erase-bad-checksum", Programmer(), Boot("CPU") + std::vector<Step>{{corrupt(Erase(1)), {'?'}}},
         [](const Controller& c) {
             // A bad checksum is answered with '?' and the bank is left alone; only the error
             // counter moves.
             EXPECT_TRUE(c.GetStats().erasedBanks.empty());
             EXPECT_EQ(c.GetStats().checksumErrors, 1);
         }},
        // Programmer: records
        {"record-s1-s2-s3", Programmer(),
         Boot("CPU") + std::vector<Step>{{Record(1, 0x0100, kData16), kStar},
                                         {Record(2, 0x010000, kData16), kStar},
                                         {Record(3, 0x03FFF0, kData16), kStar}},
         [](const Controller& c) {
             // The S3 record at 03FFF0h fills the last 16 bytes of the 256 KiB CPU flash (40000h),
             // so it is accepted. The byte at 00FFh, just below the S1 data, must still be erased.
             EXPECT_EQ(c.Read(Memory::CpuFlash, 0x0100, 16), kData16);
             EXPECT_EQ(c.Read(Memory::CpuFlash, 0x010000, 16), kData16);
             EXPECT_EQ(c.Read(Memory::CpuFlash, 0x03FFF0, 16), kData16);
             EXPECT_EQ(c.Read(Memory::CpuFlash, 0x00FF, 1), Bytes{0xFF});
             // Only the three records count as packets. The bootstrap bytes and the loader are not
             // counted.
             EXPECT_EQ(c.GetStats().packets, 3);
         }},
        {"record-bad-checksum", Programmer(), Boot("CPU") + std::vector<Step>{{corrupt(Record(2, 0x100, kData16)), {'?'}}},
         [](const Controller& c) {
             // The corrupted S2 record was refused whole, so not even its first byte reached
             // flash.
             EXPECT_EQ(c.Read(Memory::CpuFlash, 0x100, 1), Bytes{0xFF});
             EXPECT_EQ(c.GetStats().checksumErrors, 1);
         }},
        {"record-past-end-of-memory", Programmer(),
         Boot("CPU") + std::vector<Step>{{Record(3, 0x03FFF8, kData16), {'#'}}},
         [](const Controller& c) { EXPECT_EQ(c.Read(Memory::CpuFlash, 0x03FFF8, 8), Bytes(8, 0xFF)); }},
        {"record-over-programmed-cpu-flash", Programmer(),
         Boot("CPU") + std::vector<Step>{{Record(1, 0x20, {0x00}), kStar}, {Record(1, 0x20, {0x00}), {'#'}}},
         nullptr},
        {"record-over-programmed-amd-flash", Programmer(),
         Boot("AMD29F0x0") + std::vector<Step>{{Record(3, 0x70000, {0x12}), kStar}, {Record(3, 0x70000, {0x34}), {'#'}}},
         nullptr},
        {"erase-then-program-again", Programmer(),
         Boot("CPU") + std::vector<Step>{{Record(1, 0x20, {0x00}), kStar}, {Erase(0), kStar}, {Record(1, 0x20, {0x5A}), kStar}},
         [](const Controller& c) { EXPECT_EQ(c.Read(Memory::CpuFlash, 0x20, 1), Bytes{0x5A}); }},
        {"data-flash-takes-overwrites", Programmer(),
         Boot("AT45D0x1") + std::vector<Step>{{Record(1, 0x20, {0x00}), kStar}, {Record(1, 0x20, {0x77}), kStar}},
         [](const Controller& c) {
             // The S1 write went to the data flash chosen by the AT45D0x1 loader, which takes
             // overwrites. The CPU flash at the same address stays FFh.
             EXPECT_EQ(c.Read(Memory::AT45D0x1, 0x20, 1), Bytes{0x77});
             EXPECT_EQ(c.Read(Memory::CpuFlash, 0x20, 1), Bytes{0xFF});
         }},
        {"ds1994-4k", Programmer(),
         Boot("DS1994") + std::vector<Step>{{Record(1, 0x0FF0, kData16), kStar}, {Record(1, 0x0FF1, kData16), {'#'}}},
         nullptr},
        {"header-count-and-end-records", Programmer(),
         Boot("CPU") + std::vector<Step>{{Packet('0', {0x00, 0x00, 'H', 'D', 'R'}), kStar},
                                         {Packet('5', {0x00, 0x03}), kStar},
                                         {Packet('7', Address(0, 4)), kStar},
                                         {Packet('8', Address(0, 3)), kStar},
                                         {Packet('9', Address(0, 2)), kStar}},
         [](const Controller& c) { EXPECT_EQ(c.GetStats().packets, 5); }},
        {"zero-resets-option", With(Programmer(), [](Options& o) { o.zeroResets = true; }),
         Boot("CPU") + Boot("AT45D0x1"),
         [](const Controller& c) { EXPECT_EQ(c.GetStats().identifications, 2); }},
        {"zero-resets-option-uploader", With(Uploader(), [](Options& o) { o.zeroResets = true; }),
         UploaderBoot() + std::vector<Step>{{Hex(0x01, 0, {}), {'G'}}, {Bytes(4, 0x00), {}}, {{0x00}, {0xC5}}},
         nullptr},
        {"stray-zero-ignored-by-default", Programmer(),
         Boot("CPU") + std::vector<Step>{{{0x00}, {}}, {Erase(0), kStar}}, nullptr},

        // Uploader
        {"upload-boot", Uploader(), UploaderBoot(),
         [](const Controller& c) { EXPECT_EQ(c.GetStats().loadersReceived, 1); }},
        {"upload-id-option", With(Uploader(), [](Options& o) { o.idByte = 0x55; }), UploaderBoot(0x55), nullptr},
        {"upload-records", Uploader(),
         UploaderBoot() + std::vector<Step>{{Hex(0x04, 0, {0x00, 0x01}), {'A'}},
                                            {Hex(0x00, 0x0010, kData16), {'A'}},
                                            {Hex(0x02, 0, {0x20, 0x00}), {'A'}},
                                            {Hex(0x00, 0x0004, {0xAB}), {'A'}},
                                            {Hex(0x01, 0, {}), {'G'}}},
         [](const Controller& c) {
             // A type 04h record with 0001h sets the upper address to 10000h, so data at 0010h
             // lands at 10010h. A type 02h record with 2000h moves the base to 20000h, and 0004h
             // lands at 20004h.
             EXPECT_EQ(c.ReadUploader(0x10010, 16), kData16);
             EXPECT_EQ(c.ReadUploader(0x20004, 1), Bytes{0xAB});
             // 00010h was never written: the first data record went above the base set before it.
             EXPECT_EQ(c.ReadUploader(0x00010, 1), Bytes{0xFF});
             // All five records count as packets, including both address records and the end
             // record.
             EXPECT_EQ(c.GetStats().packets, 5);
         }},
        {"upload-bad-checksum", Uploader(), UploaderBoot() + std::vector<Step>{{corrupt(Hex(0, 0, kData16)), {'C'}}},
         [](const Controller& c) { EXPECT_EQ(c.GetStats().checksumErrors, 1); }},
        {"upload-unknown-type", Uploader(),
         UploaderBoot() + std::vector<Step>{{Hex(0x03, 0, {0, 0, 0, 0}), {'E'}}, {Hex(0x05, 0, {0, 0, 0, 0}), {'E'}}},
         nullptr},
        {"upload-outside-flash", Uploader(),
         UploaderBoot() + std::vector<Step>{{Hex(0x04, 0, {0x00, 0x10}), {'A'}}, {Hex(0x00, 0, {0x01}), {'M'}},
                                            {Hex(0x04, 0, {0x00, 0x0F}), {'A'}}, {Hex(0x00, 0xFFF8, kData16), {'M'}}},
         nullptr},
        {"upload-byte-not-erased", Uploader(),
         UploaderBoot() + std::vector<Step>{{Hex(0, 0x100, {0x00}), {'A'}}, {Hex(0, 0x100, {0x00}), {'M'}}},
         nullptr},
        {"upload-level-lengths", With(Uploader(), [](Options& o) { o.level1Length = 4; o.level2Length = 2000; }),
         {{{0x00}, {0xC5}}, {Bytes(4, 1), {'1'}}, {Bytes(2000, 2), {'2', 'A'}}}, nullptr},
        {"upload-answers-2-early", With(Uploader(), [](Options& o) { o.answerLevel2AfterBytes = 1000; }),
         {{{0x00}, {0xC5}}, {Bytes(32, 1), {'1'}}, {Bytes(1000, 2), {'2'}},
          {Bytes(24, 0), {'A'}},  // the rest of the padding is swallowed by the erase
          {Hex(0, 0, {0x42}), {'A'}}},
         [](const Controller& c) { EXPECT_EQ(c.ReadUploader(0, 2), (Bytes{0x42, 0xFF})); }},

        // Faults
        {"fault-wrong-id", With(Programmer(), [](Options& o) { o.wrongId = {0x31}; }),
         {{{0x00}, {0x31}}, {{0x00}, {0x31}}},
         [](const Controller& c) { EXPECT_EQ(c.GetStats().identifications, 2); }},
        {"fault-garbage", With(Programmer(), [](Options& o) { o.garbage = {0x01, 0x02}; }),
         {{{0x00}, {0xC5, 0x01, 0x02}}}, nullptr},
        {"fault-reply-at-packet", With(Programmer(), [](Options& o) { o.faultReply = FaultReply{2, '$'}; }),
         Boot("CPU") + std::vector<Step>{{Erase(0), kStar}, {Record(2, 0, kData16), {'$'}}, {Record(2, 0x10, kData16), kStar}},
         [](const Controller& c) { EXPECT_EQ(c.Read(Memory::CpuFlash, 0, 1), Bytes{0xFF}); }},
        {"fault-reply-at-record", With(Uploader(), [](Options& o) { o.faultReply = FaultReply{1, 'W'}; }),
         UploaderBoot() + std::vector<Step>{{Hex(0, 0, {1}), {'W'}}}, nullptr},

        // Replies of several bytes: terminal escape sequences where one byte belongs
        {"wrong-id-several-bytes", With(Programmer(), [](Options& o) { o.wrongId = kClearScreen; }),
         {{{0x00}, kClearScreen}, {{0x00}, kClearScreen}},
         [](const Controller& c) { EXPECT_EQ(c.GetStats().identifications, 2); }},
        {"fault-reply-several-bytes-at-packet",
         With(Programmer(), [](Options& o) { o.faultReply = FaultReply{2, kSetTitle}; }),
         Boot("CPU") + std::vector<Step>{{Erase(0), kStar}, {Record(2, 0, kData16), kSetTitle},
                                         {Record(2, 0x10, kData16), kStar}},
         [](const Controller& c) { EXPECT_EQ(c.Read(Memory::CpuFlash, 0, 1), Bytes{0xFF}); }},
        {"fault-reply-several-bytes-at-record",
         With(Uploader(), [](Options& o) { o.faultReply = FaultReply{2, kClearScreen}; }),
         UploaderBoot() + std::vector<Step>{{Hex(0, 0, {1}), {'A'}}, {Hex(0, 1, {2}), kClearScreen},
                                            {Hex(0x01, 0, {}), {'G'}}},
         [](const Controller& c) { EXPECT_EQ(c.ReadUploader(0, 2), (Bytes{0x01, 0xFF})); }},
        {"level2-reply-starting-with-2", With(Uploader(), [](Options& o) { o.level2Reply = {'2', 0x1B, 0x5B, 0x4B}; }),
         {{{0x00}, {0xC5}}, {Bytes(32, 0x11), {'1'}}, {Bytes(1024, 0x22), {'2', 0x1B, 0x5B, 0x4B, 'A'}},
          {Hex(0, 0, {0x42}), {'A'}}},
         nullptr},
        {"level2-reply-without-2", With(Uploader(), [](Options& o) { o.level2Reply = kClearScreen; }),
         {{{0x00}, {0xC5}}, {Bytes(32, 0x11), {'1'}}, {Bytes(1024, 0x22), kClearScreen + Bytes{'A'}}},
         [](const Controller& c) { EXPECT_EQ(c.GetStats().loadersReceived, 1); }},

        // One identification byte per board
        {"ids-by-board-over-zero-resets",
         With(Programmer(), [](Options& o) { o.idsByBoard = {0xD5, 0xC5}; o.zeroResets = true; }),
         Boot("CPU", 0xD5) + Boot("CPU", 0xC5) + Boot("CPU", 0xC5),
         [](const Controller& c) { EXPECT_EQ(c.GetStats().boards, 3); }},
        {"ids-by-board-override-id", With(Uploader(), [](Options& o) { o.idByte = 0x55; o.idsByBoard = {0xD5}; }),
         UploaderBoot(0xD5), [](const Controller& c) { EXPECT_EQ(c.GetStats().boards, 1); }},

        // The first-stage loader as the processor takes it: the bytes after the identification
        // answer, a stray byte among them
        {"expected-preloader-taken", With(Programmer(), [](Options& o) { o.expectedPreLoader = kPreLoader; }),
         Boot("CPU") + std::vector<Step>{{Erase(0), kStar}},
         [](const Controller& c) { EXPECT_EQ(c.GetStats().corruptedLoaders, 0); }},
        {"stray-zero-shifts-preloader", With(Programmer(), [](Options& o) { o.expectedPreLoader = kPreLoader; }),
         {{{0x00}, {0xC5}}, {Bytes{0x00} + kPreLoader, {}}, {Loader("CPU"), {}}, {Erase(0), {}}},
         [](const Controller& c) {
             // The stray 00h becomes the first pre-loader byte and shifts the 32 that follow. The
             // pre-loader that runs is not the expected one, so the chip loader and the erase get
             // no answer at all.
             EXPECT_EQ(c.GetStats().corruptedLoaders, 1);
             EXPECT_EQ(c.GetStats().loadersReceived, 0) << "a corrupted pre-loader takes no chip loader";
         }},
        {"changed-preloader-crashes", With(Programmer(), [](Options& o) { o.expectedPreLoader = kPreLoader; }),
         {{{0x00}, {0xC5}}, {Bytes(31, 0xA5) + Bytes{0xA4}, {}}, {Loader("CPU"), {}}},
         [](const Controller& c) { EXPECT_EQ(c.GetStats().corruptedLoaders, 1); }},
        {"expected-level1-taken", With(Uploader(), [](Options& o) { o.expectedLevel1 = Bytes(32, 0x11); }),
         UploaderBoot() + std::vector<Step>{{Hex(0, 0x10, kData16), {'A'}}},
         [](const Controller& c) { EXPECT_EQ(c.ReadUploader(0x10, 16), kData16); }},
        {"stray-zero-shifts-level1", With(Uploader(), [](Options& o) { o.expectedLevel1 = Bytes(32, 0x11); }),
         {{{0x00}, {0xC5}}, {Bytes{0x00} + Bytes(31, 0x11), {'1'}}, {Bytes{0x11} + Bytes(1023, 0x22), {'2', 'A'}},
          {Hex(0, 0x10, kData16), {'C'}}, {Hex(0x01, 0, {}), {'C'}}},
         [](const Controller& c) {
             // The shifted level-1 bytes still draw '1', '2' and 'A' by length alone. The records
             // after them are answered 'C' and never reach flash.
             EXPECT_EQ(c.GetStats().corruptedLoaders, 1);
             EXPECT_EQ(c.ReadUploader(0x10, 16), Bytes(16, 0xFF)) << "nothing programmed";
         }},

        // The chip loader answers an erase packet once its checksum is in; the 0Ah after it is
        // dropped, any other byte between packets is a stray one
        {"erase-answered-before-line-end", Programmer(),
         Boot("CPU") + std::vector<Step>{{Erase(0), kStar}, {{0x0A}, {}}, {Erase(1) + Bytes{0x0A}, kStar}},
         [](const Controller& c) { EXPECT_EQ(c.GetStats().strayBytes, 0); }},
        {"erase-answered-after-line-end", With(Programmer(), [](Options& o) { o.eraseAnswerAfterLineEnd = true; }),
         Boot("CPU") + std::vector<Step>{{Erase(0) + Bytes{0x0A}, kStar}, {Erase(1) + Bytes{0x0A}, kStar}},
         [](const Controller& c) { EXPECT_EQ(c.GetStats().erasedBanks, (std::vector<int>{0, 1})); }},
        {"stray-bytes-between-packets-counted", Programmer(),
         Boot("CPU") + std::vector<Step>{{Erase(0) + Bytes{0x0A, 0x0A, 0x00}, kStar}, {Erase(1), kStar}},
         [](const Controller& c) { EXPECT_EQ(c.GetStats().strayBytes, 2); }},

        // Echoing adapter (K-line, half-duplex RS-485)
        {"echo-identify", Echoing(Programmer()), {{{0x00}, {0x00, 0xC5}}}, nullptr},
        {"echo-bytes-before-trigger", Echoing(Programmer()), {{{0x55, 0x0A, 0x00}, {0x55, 0x0A, 0x00, 0xC5}}},
         nullptr},
        {"echo-boot-and-records", Echoing(Programmer()),
         Echoed(Boot("CPU") + std::vector<Step>{{Erase(0), kStar}, {Record(2, 0x100, kData16), kStar},
                                                {corrupt(Record(2, 0x200, kData16)), {'?'}}}),
         [](const Controller& c) { EXPECT_EQ(c.Read(Memory::CpuFlash, 0x100, 16), kData16); }},
        {"echo-upload", Echoing(Uploader()),
         Echoed(UploaderBoot() + std::vector<Step>{{Hex(0, 0x10, kData16), {'A'}}, {Hex(0x01, 0, {}), {'G'}}}),
         [](const Controller& c) { EXPECT_EQ(c.ReadUploader(0x10, 16), kData16); }},
        {"echo-silent-target", Echoing(With(Programmer(), [](Options& o) { o.silent = true; })),
         {{{0x00}, {0x00}}}, nullptr},
        {"echo-application-ignores-trigger",
         Echoing(With(Programmer(), [](Options& o) { o.fixture = Fixture{{ControlLine::Dtr, false}, {ControlLine::Rts, false}}; })),
         {{{0x00}, {0x00}}}, nullptr},
    };
}

// Parameterised over the Exchanges() rows. Each row runs as its own test, named by the generator
// below.
class ExchangeTest : public ::testing::TestWithParam<Exchange> {};

TEST_P(ExchangeTest, AnswersExactly) {
    const Exchange& e = GetParam();
    // Each row gets its own simulator with fresh flash and statistics, so rows cannot see each
    // other's state.
    Controller sim(e.options);
    ASSERT_TRUE(sim.Start());
    Host host(sim.DevicePath());
    ASSERT_TRUE(host.ok());
    for (size_t i = 0; i < e.steps.size(); ++i) {
        const Step& s = e.steps[i];
        ASSERT_TRUE(host.Send(s.send)) << "step " << i;
        // A step with no expected bytes reads nothing. Any reply it drew would land in the next
        // step's read or in the final quiet check and fail the row there.
        if (!s.expect.empty()) {
            EXPECT_EQ(host.Read(s.expect.size()), s.expect) << "step " << i;
        }
    }
    // Nothing may follow the last expected bytes. This catches replies that are longer than
    // expected and answers to steps that awaited none.
    EXPECT_TRUE(host.ReadFor(50).empty()) << "nothing more comes";
    // The check runs only after the line has stayed quiet, so every counter it reads is final.
    if (e.check) e.check(sim);
}

INSTANTIATE_TEST_SUITE_P(Table, ExchangeTest, ::testing::ValuesIn(Exchanges()),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// ---- Behaviour outside the table ----------------------------------------------------------------

TEST(TargetSim, ReceivedHoldsEveryByteInOrder) {
    Controller sim;
    ASSERT_TRUE(sim.Start());
    Host host(sim.DevicePath());
    const Bytes all = [] {
        Bytes b;
        // All 256 byte values, including 00h, the bootstrap trigger. The reply to it is never
        // read, and the test looks only at what the target took.
        for (int i = 0; i < 256; ++i) b.push_back(uint8_t(i));
        return b;
    }();
    ASSERT_TRUE(host.Send(all));
    // This waits until the target has taken all 256 bytes, so the comparison below does not race
    // the reader.
    ASSERT_TRUE(sim.WaitReceived(256, kReplyTimeoutMs));
    EXPECT_EQ(sim.Received(), all);
    // After ClearReceived the log is empty.
    sim.ClearReceived();
    EXPECT_TRUE(sim.Received().empty());
}

TEST(TargetSim, SilentTargetAnswersNothing) {
    Options o;
    o.silent = true;
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    Host host(sim.DevicePath());
    for (const Step& s : Boot("CPU")) ASSERT_TRUE(host.Send(s.send));
    // 1 + 32 + 3072 is the whole of Boot("CPU"): the trigger, the pre-loader and the loader.
    // Waiting for all of them first means the empty read below covers every point where an answer
    // could have come.
    ASSERT_TRUE(sim.WaitReceived(1 + 32 + 3072, kReplyTimeoutMs));
    EXPECT_TRUE(host.ReadFor(100).empty());
}

TEST(TargetSim, FarEndCanBeClosedAndReopened) {
    Controller sim;
    ASSERT_TRUE(sim.Start());
    {
        // The host lives only inside this block, so the far end is closed once the loader runs.
        Host host(sim.DevicePath());
        for (const Step& s : Boot("CPU")) {
            ASSERT_TRUE(host.Send(s.send));
            EXPECT_EQ(host.Read(s.expect.size()), s.expect);
        }
    }
    // A second open on the same device path finds the chip loader still in charge. An erase of
    // bank 1 is answered '*' without a new bootstrap.
    Host again(sim.DevicePath());  // as after the program reopens its port: the loader still runs
    ASSERT_TRUE(again.Send(Erase(1)));
    EXPECT_EQ(again.Read(1), kStar);
}

TEST(TargetSim, ResetReturnsToBootstrapModeAndKeepsFlash) {
    Controller sim;
    ASSERT_TRUE(sim.Start());
    Host host(sim.DevicePath());
    for (const Step& s : Boot("CPU") + std::vector<Step>{{Record(1, 0x40, {0x99}), kStar}}) {
        ASSERT_TRUE(host.Send(s.send));
        EXPECT_EQ(host.Read(s.expect.size()), s.expect);
    }
    // After the reset, a 00h trigger is identified again. The byte written at 0040h before the
    // reset must survive it.
    sim.Reset();
    ASSERT_TRUE(host.Send(0x00));
    EXPECT_EQ(host.Read(1), Bytes{0xC5});
    EXPECT_EQ(sim.Read(Memory::CpuFlash, 0x40, 1), Bytes{0x99});
}

TEST(TargetSim, HangUpClosesTheLineAfterNBytes) {
    Options o;
    // Once the target has taken 10 bytes it hangs up the line.
    o.hangUpAfterBytes = 10;
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    Host host(sim.DevicePath());
    ASSERT_TRUE(host.Send(Bytes(10, 0x55)));
    ASSERT_TRUE(sim.WaitReceived(10, kReplyTimeoutMs));
    // The read result is ignored. It only gives the host the chance to see the hang-up before
    // HungUp() is asked.
    host.Read(1);
    EXPECT_TRUE(host.HungUp());
}

TEST(TargetSim, BankEraseTimeAndReplyDelayHoldTheReply) {
    Options o;
    o.bankEraseMs = 150;
    o.replyDelayMs = 50;
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    Host host(sim.DevicePath());
    for (const Step& s : Boot("CPU")) {
        ASSERT_TRUE(host.Send(s.send));
        EXPECT_EQ(host.Read(s.expect.size()), s.expect);
    }
    const auto sent = SteadyClock::now();
    ASSERT_TRUE(host.Send(Erase(0)));
    EXPECT_EQ(host.Read(1), kStar);
    // The erase time and the reply delay add up: the '*' comes no sooner than 150 + 50 = 200 ms
    // after the erase packet was sent.
    EXPECT_GE(MsSince(sent), 150 + 50) << "not before the erase time and the delay";
}

TEST(TargetSim, LoaderThatWaitsForTheLineEndHoldsTheEraseAnswerUntilIt) {
    Options o;
    o.eraseAnswerAfterLineEnd = true;
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    Host host(sim.DevicePath());
    ASSERT_TRUE(host.ok());
    for (const Step& s : Boot("CPU")) {
        ASSERT_TRUE(host.Send(s.send));
        if (!s.expect.empty()) {
            ASSERT_EQ(host.Read(s.expect.size()), s.expect);
        }
    }
    ASSERT_TRUE(host.Send(Erase(2)));
    // With eraseAnswerAfterLineEnd set, a complete erase packet alone draws no '*'; the answer
    // waits for the 0Ah.
    EXPECT_TRUE(host.ReadFor(100).empty()) << "no answer before the 0Ah";
    ASSERT_TRUE(host.Send(Bytes{0x0A}));
    EXPECT_EQ(host.Read(1), kStar);
}

TEST(TargetSim, UploaderEraseTimeHoldsTheA) {
    Options o;
    o.protocol = Protocol::Uploader;
    // With a 300 ms erase time, the 'A' after the level-2 '2' may only come 300 ms after the
    // level-2 bytes went out.
    o.eraseMs = 300;
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    Host host(sim.DevicePath());
    ASSERT_TRUE(host.Send(0x00));
    EXPECT_EQ(host.Read(1), Bytes{0xC5});
    ASSERT_TRUE(host.Send(Bytes(32, 0)));
    EXPECT_EQ(host.Read(1), Bytes{'1'});
    // The clock starts before the level-2 bytes are sent, so their own line time also counts
    // towards the 300 ms.
    const auto sent = SteadyClock::now();
    ASSERT_TRUE(host.Send(Bytes(1024, 0)));
    EXPECT_EQ(host.Read(1), Bytes{'2'});
    EXPECT_EQ(host.Read(1), Bytes{'A'});
    EXPECT_GE(MsSince(sent), 300) << "not before the erase time";
}

// Line rate: baud/10 bytes per second each way, within a few percent over about a second.
// The line rate is a floor on the time bytes take, whatever the machine's load: counted from the
// moment the first byte could go, kBytes bytes take at least kBytes - 1 character times. (Load can
// only make them slower, so no upper bound is asserted.)
TEST(TargetSim, ThrottlesBothDirectionsToTheBaudRate) {
    constexpr uint32_t kBaud = 19200;
    constexpr size_t kBytes = 2000;  // about 1.04 s each way
    // Each byte takes 10 bit times at the line rate. 1999 × 10 / 19200 ≈ 1.041 s, and the 0.99
    // factor leaves a 1% margin, giving about 1.031 s.
    const double floorSeconds = double(kBytes - 1) * 10.0 / kBaud * 0.99;
    Options o;
    o.baud = kBaud;
    // The identification byte plus 1999 garbage bytes come back as exactly kBytes bytes in answer
    // to one 00h.
    o.garbage.assign(kBytes - 1, 0x5A);  // with the identification byte: kBytes back
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    EXPECT_EQ(sim.Baud(), kBaud);
    Host host(sim.DevicePath());

    auto t0 = SteadyClock::now();
    ASSERT_TRUE(host.Send(0x00));
    EXPECT_EQ(host.Read(kBytes).size(), kBytes);
    const double sent = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    EXPECT_GE(sent, floorSeconds) << "target to program";

    // Clearing the log makes the WaitReceived below count only the second batch, not the trigger
    // sent earlier.
    sim.ClearReceived();
    t0 = SteadyClock::now();
    ASSERT_TRUE(host.Send(Bytes(kBytes, 0x01)));
    // The timeout is tripled because this transfer alone takes about a second at the throttled
    // rate.
    ASSERT_TRUE(sim.WaitReceived(kBytes, 3 * kReplyTimeoutMs));
    const double received = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    EXPECT_GE(received, floorSeconds) << "program to target";
}

TEST(TargetSim, LinkPathPointsAtTheFarEnd) {
    Options o;
    // The link path is placed in the test temp directory. DevicePath() then returns it instead of
    // the pty name.
    o.linkPath = ::testing::TempDir() + "target-sim-link";
    {
        Controller sim(o);
        ASSERT_TRUE(sim.Start());
        EXPECT_EQ(sim.DevicePath(), o.linkPath);
        Host host(o.linkPath);
        ASSERT_TRUE(host.Send(0x00));
        EXPECT_EQ(host.Read(1), Bytes{0xC5});
    }
    // Once `sim` has gone out of scope, access() with F_OK must fail, meaning the link is gone.
    EXPECT_NE(::access(o.linkPath.c_str(), F_OK), 0) << "removed at stop";
}

TEST(TargetSim, PtySettingsShowWhatTheProgramSet) {
    Controller sim;
    ASSERT_TRUE(sim.Start());
    // A pty that nobody has configured reports 38400 baud.
    EXPECT_EQ(sim.PtySettings().baud, 38400u) << "a fresh pty";
    // O_NOCTTY keeps the test process from taking the pty as its controlling terminal.
    const int fd = ::open(sim.DevicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B57600);
    // CSTOPB asks for two stop bits and CRTSCTS for hardware flow control. PtySettings must report
    // both, along with the 57600 baud set above.
    t.c_cflag |= CSTOPB | CRTSCTS;
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
    const LineSettings s = sim.PtySettings();
    EXPECT_EQ(s.baud, 57600u);
    EXPECT_EQ(s.stopBits, "2");
    EXPECT_EQ(s.flow, "hardware");
    ::close(fd);
}

TEST(TargetSim, Layouts) {
    // 256 KiB in 64 KiB banks gives four banks, 0 to 3, which is why erasing bank 4 gets '!'.
    EXPECT_EQ(LayoutOf(Memory::CpuFlash).size, 256u * 1024);
    EXPECT_EQ(LayoutOf(Memory::CpuFlash).bankSize, 64u * 1024);
    // Eight AMD banks, 0 to 7: erasing bank 8 gets '!'.
    EXPECT_EQ(LayoutOf(Memory::AMD29F0x0).size / LayoutOf(Memory::AMD29F0x0).bankSize, 8u);
    EXPECT_TRUE(LayoutOf(Memory::AT45D0x1).overwrite);
    // 4096 bytes: a 16-byte record at 0FF0h ends exactly at the top, while one at 0FF1h would need
    // 1000h and gets '#'.
    EXPECT_EQ(LayoutOf(Memory::DS1994).size, 4096u);
    EXPECT_EQ(UploaderFlashLayout().size, 1024u * 1024);
    Controller sim;
    // The AMD flash is 512 KiB of FFh even on a controller that was never started.
    EXPECT_EQ(sim.Flash(Memory::AMD29F0x0), Bytes(512 * 1024, 0xFF));
}


// ---- Our sample files against the simulator -----------------------------------------------------

std::vector<std::string> Lines(const std::string& path) {
    // Binary mode plus dropping a trailing CR lets files with CRLF and LF line ends parse the
    // same.
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

Bytes HexBytes(const std::string& text) {
    Bytes b;
    // Digits are taken in pairs, and a lone last digit is ignored. "1F0A" gives 1Fh 0Ah.
    for (size_t i = 0; i + 1 < text.size(); i += 2) b.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return b;
}

TEST(Samples, ChipLoadersCarryTheirMarker) {
    const std::pair<const char*, const char*> loaders[] = {
        {"LoaderC167.sre", "CPU"}, {"LoaderC168.sre", "CPU"}, {"LoaderAMD29F0x0.sre", "AMD29F0x0"},
        {"LoaderAT45D0x1.sre", "AT45D0x1"}, {"LoaderDS1994.sre", "DS1994"}};
    Controller sim;
    ASSERT_TRUE(sim.Start());
    Host host(sim.DevicePath());
    ASSERT_TRUE(host.Send(0x00));
    ASSERT_EQ(host.Read(1), Bytes{0xC5});
    // SAMPLES_DIR comes from the build. The pre-loader file must be exactly the 32 bytes that
    // follow the identification answer.
    std::ifstream pre(SAMPLES_DIR "/PreLoad.bin", std::ios::binary);
    const Bytes preLoader{std::istreambuf_iterator<char>(pre), {}};
    ASSERT_EQ(preLoader.size(), 32u);
    ASSERT_TRUE(host.Send(preLoader));
    bool first = true;
    for (const auto& [file, marker] : loaders) {
        SCOPED_TRACE(file);
        // Index 0 is F600h, and index 1024 starts the part for E000h. For example, E010h maps to
        // index 1024 + 10h = 1040.
        Bytes image(3072, 0xFF);  // F600h-F9FFh, then E000h-E7FFh
        for (const std::string& l : Lines(std::string(SAMPLES_DIR "/") + file)) {
            ASSERT_GE(l.size(), 4u);
            ASSERT_EQ(l[0], 'S');
            // Only S1 and S2 lines carry data; S0, S9 and the other types are skipped.
            if (l[1] != '1' && l[1] != '2') continue;
            // r[0] is the record count, followed by the address bytes and the data. The last byte
            // is the checksum.
            const Bytes r = HexBytes(l.substr(2));
            const size_t addressLength = l[1] == '1' ? 2 : 3;
            uint32_t address = 0;
            // The address is read big-endian from r[1], in 2 bytes for S1 and 3 bytes for S2.
            for (size_t i = 0; i < addressLength; ++i) address = (address << 8) | r[1 + i];
            // The loop stops one byte short of the end, so the checksum is never copied into the
            // image.
            for (size_t i = 1 + addressLength; i + 1 < r.size(); ++i, ++address) {
                if (address >= 0xF600 && address <= 0xF9FF) image[address - 0xF600] = r[i];
                else if (address >= 0xE000 && address <= 0xE7FF) image[1024 + address - 0xE000] = r[i];
                else FAIL() << "address " << address;
            }
        }
        // Every loader after the first is preceded by a reload packet, just as in the
        // reload-switches-loader row. No answer is read for the reload.
        if (!first) {
            ASSERT_TRUE(host.Send(kReload));
        }
        first = false;
        ASSERT_TRUE(host.Send(image));
        EXPECT_EQ(host.Read(1), kStar);
        // Each sample loader must carry a marker naming its memory. Both C16x loaders report
        // "CPU".
        EXPECT_EQ(sim.GetStats().lastLoader, marker);
    }
}

TEST(Samples, HexFileUploadsToTheEnd) {
    Options o;
    o.protocol = Protocol::Uploader;
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    Host host(sim.DevicePath());
    ASSERT_TRUE(host.Send(0x00));
    ASSERT_EQ(host.Read(1), Bytes{0xC5});
    std::ifstream l1(SAMPLES_DIR "/VR10/LEVEL1.BIN", std::ios::binary), l2(SAMPLES_DIR "/VR10/LEVEL2.BIN", std::ios::binary);
    ASSERT_TRUE(host.Send(Bytes{std::istreambuf_iterator<char>(l1), {}}));
    ASSERT_EQ(host.Read(1), Bytes{'1'});
    Bytes level2{std::istreambuf_iterator<char>(l2), {}};
    // The level-2 file is padded with 00h up to the 1024 bytes the target counts before it answers
    // '2' and erases.
    level2.resize(1024, 0x00);  // the host's zero padding
    ASSERT_TRUE(host.Send(level2));
    // 'A' follows '2' once the erase is done.
    ASSERT_EQ(host.Read(2), (Bytes{'2', 'A'}));
    // The expected image covers 0 to 10FFFh. at() throws if a record in the hex file reaches past
    // it, so an address the image does not cover makes the test fail rather than write out of
    // range.
    Bytes expected(0x11000, 0xFF);
    uint32_t base = 0;
    uint8_t last = 0;
    for (const std::string& line : Lines(SAMPLES_DIR "/firmware.hex")) {
        ASSERT_EQ(line[0], ':');
        const Bytes r = HexBytes(line.substr(1));
        // A type 04h record sets the upper 16 address bits. Its data 0001h gives the base 10000h.
        if (r[3] == 0x04) base = uint32_t((r[4] << 8) | r[5]) << 16;
        if (r[3] == 0x00)
            for (size_t i = 0; i < r[0]; ++i) expected.at(base + ((r[1] << 8) | r[2]) + i) = r[4 + i];
        // The whole binary record goes out, checksum included, as decoded from the text after ':'.
        ASSERT_TRUE(host.Send(r));
        const Bytes answer = host.Read(1);
        ASSERT_EQ(answer.size(), 1u);
        last = answer[0];
        // Every record is answered 'A', except the end record, which is answered 'G'. Any other
        // answer fails at the line that drew it.
        if (last != 'G') {
            ASSERT_EQ(last, 'A') << line;
        }
    }
    EXPECT_EQ(last, 'G');
    EXPECT_EQ(sim.ReadUploader(0, 0x11000), expected);
}

TEST(TargetSim, AdapterLatencyHoldsEveryReplyAndTurnaroundsAreCounted) {
    Options o;
    o.adapterLatencyMs = 120;
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    Host host(sim.DevicePath());
    const auto sent = SteadyClock::now();
    ASSERT_TRUE(host.Send(0x00));
    EXPECT_EQ(host.Read(1), Bytes{0xC5});
    // The adapter latency holds even the first reply: C5h comes no sooner than 120 ms after the
    // trigger.
    EXPECT_GE(MsSince(sent), 120) << "the adapter holds the identification byte";
    ASSERT_TRUE(host.Send(Bytes(32, 0xAA)));  // the pre-loader: the program's answer to C5h
    // 33 bytes taken: the trigger plus the 32 pre-loader bytes.
    ASSERT_TRUE(sim.WaitReceived(33, kReplyTimeoutMs));
    const std::vector<int64_t> turnarounds = sim.GetStats().turnaroundsUs;
    // One reply followed by one answer from the program gives exactly one turnaround. Its value,
    // in microseconds, may not be negative.
    ASSERT_EQ(turnarounds.size(), 1u);
    EXPECT_GE(turnarounds[0], 0);
}

// ---- A program that floods the target --------------------------------------------------------

// 1..251 over and over: no 00h (the bootstrap trigger), and a period that no buffer size shares.
Bytes Stream(size_t n, size_t from = 0) {
    Bytes b(n);
    // Values cycle through 1..251, so 00h never appears. `from` picks the offset into the cycle:
    // Stream(k, n - k) equals the last k bytes of Stream(n). For example, Stream(3, 250) gives
    // FBh, 01h, 02h.
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(1 + (from + i) % 251);
    return b;
}

TEST(TargetSim, ReceivedKeepsTheNewestBytesAndCountsAll) {
    Controller sim;
    ASSERT_TRUE(sim.Start());
    Host host(sim.DevicePath());
    // The total is just over kReceivedKept plus 1 MiB, so the kept log must wrap and drop all but
    // the newest bytes.
    const size_t total = kReceivedKept + 1024 * 1024 + 37;
    ASSERT_TRUE(host.Send(Stream(total)));
    ASSERT_TRUE(sim.WaitReceived(total, 6 * kReplyTimeoutMs));
    EXPECT_EQ(sim.ReceivedTotal(), total);
    // The kept bytes are the last kReceivedKept of the stream, in order, even though the log
    // wrapped.
    EXPECT_TRUE(sim.Received() == Stream(kReceivedKept, total - kReceivedKept)) << "the newest, in order";

    sim.ClearReceived();
    EXPECT_TRUE(sim.Received().empty());
    ASSERT_TRUE(host.Send(Bytes{0x55, 0x0A, 0x55}));
    // After a clear, WaitReceived counts only bytes taken since then. Three arrive, and a fourth
    // must not come within 20 ms.
    ASSERT_TRUE(sim.WaitReceived(3, kReplyTimeoutMs)) << "counted from the clear";
    EXPECT_FALSE(sim.WaitReceived(4, 20));
    EXPECT_EQ(sim.Received(), (Bytes{0x55, 0x0A, 0x55}));
    // ReceivedTotal is not reset by the clear: it counts the three new bytes on top of everything
    // before.
    EXPECT_EQ(sim.ReceivedTotal(), total + 3);
}

// ---- A target that floods the program ---------------------------------------------------------

const Bytes kFlood{0x1B, 0x5B, 0x32, 0x4A, 0x55};  // ESC [ 2 J, then "U"
// More than a pty holds (its line discipline's 4 KiB and the 64 KiB it buffers before them).
constexpr size_t kPastThePty = 128 * 1024;

struct FloodCase {
    const char* name;
    Options options;
    // When this list is empty and floodAfterBytes is 0, the flood starts as soon as the line
    // opens.
    std::vector<Step> before;    // answered as usual; the last byte sent starts the flood
    // kPastThePty rows read past what the pty can hold. The line-rate row reads only 97 bytes so
    // that its timing stays short.
    size_t read;                 // flood bytes to compare
};

Options Flooding(long afterBytes, const std::function<void(Options&)>& more = nullptr) {
    Options o;
    o.flood = kFlood;
    // The flood starts once the target has taken this many bytes.
    o.floodAfterBytes = afterBytes;
    // The optional `more` adjusts further fields, such as the protocol, echo, baud or adapter
    // latency, after the flood is set.
    if (more) more(o);
    return o;
}

std::vector<FloodCase> FloodCases() {
    // In answer-to-the-nth-byte-dropped, the 00h trigger is the first byte, so the flood starts
    // instead of the C5h answer. In at-the-line-rate, 97 bytes at 19200 baud must take at least 96
    // × 10 × 1000 / 19200 = 50 ms.
    return {
        {"as-soon-as-the-line-opens", Flooding(0), {}, kPastThePty},
        {"after-n-bytes", Flooding(2), {{{0x00}, {0xC5}}, {{0xA5}, {}}}, kPastThePty},
        {"answer-to-the-nth-byte-dropped", Flooding(1), {{{0x00}, {}}}, kPastThePty},
        {"uploader-after-level1", Flooding(1 + 32, [](Options& o) { o.protocol = Protocol::Uploader; }),
         {{{0x00}, {0xC5}}, {Bytes(32, 0x11), {}}}, kPastThePty},
        {"echoes-nothing", Flooding(0, [](Options& o) { o.echo = true; }), {}, kPastThePty},
        {"at-the-line-rate", Flooding(0, [](Options& o) { o.baud = 19200; }), {}, 97},
        {"through-adapter-latency", Flooding(0, [](Options& o) { o.adapterLatencyMs = 30; }), {}, kPastThePty},
    };
}

// gtest prints a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class FloodTest : public ::testing::TestWithParam<FloodCase> {};

// The flood starts with its first byte, takes the place of every answer (and echo), ends when the
// program closes the line and starts afresh when it opens it again: nothing it left unread remains.
TEST_P(FloodTest, FloodsWhileTheLineIsOpen) {
    const FloodCase& c = GetParam();
    EventLog events;
    Options o = c.options;
    // The event log collects the simulator's event texts; "flood stopped" is awaited below.
    o.onEvent = events.Sink();
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    {
        Host host(sim.DevicePath());
        ASSERT_TRUE(host.ok());
        size_t sent = 0;
        for (const Step& s : c.before) {
            ASSERT_TRUE(host.Send(s.send));
            sent += s.send.size();
            if (!s.expect.empty()) {
                EXPECT_EQ(host.Read(s.expect.size()), s.expect);
            }
        }
        // All bytes before the flood must be taken before the identification count is sampled, so
        // a late identification cannot be counted after the sample.
        ASSERT_TRUE(sim.WaitReceived(sent, kReplyTimeoutMs));
        const int identified = sim.GetStats().identifications;
        const auto started = SteadyClock::now();
        // Bootstrap triggers while flooding: taken, neither echoed nor answered. The read goes
        // past what the pty holds, so an answer queued behind the flood would show.
        ASSERT_TRUE(host.Send(Bytes{0x00, 0x00}));
        ASSERT_TRUE(sim.WaitReceived(sent + 2, kReplyTimeoutMs));
        // The read must match Repeated(kFlood, c.read). Because the kPastThePty rows read past
        // what the pty holds, any answer or echo slipped in behind the flood would break the
        // match.
        EXPECT_EQ(host.Read(c.read), Repeated(kFlood, c.read));
        // This floor applies only when a baud is set; an unthrottled flood has no lower time
        // bound.
        if (o.baud) {
            EXPECT_GE(MsSince(started), int64_t(c.read - 1) * 10 * 1000 / o.baud) << "no faster than the line";
        }
        // The two 00h triggers sent during the flood were taken but not identified.
        EXPECT_EQ(sim.GetStats().identifications, identified);
        // The flood loses none of the program's bytes: exactly the `before` bytes plus the two
        // triggers were logged.
        EXPECT_EQ(sim.Received().size(), sent + 2);
    }
    // The host closed the line when its block ended, and the flood must stop on that.
    ASSERT_TRUE(events.WaitFor("flood stopped")) << "the program closed the line";
    Host again(sim.DevicePath());
    // A new opener reads the pattern from its first byte: 15 bytes are three whole copies of
    // kFlood, with nothing left from the earlier session.
    EXPECT_EQ(again.Read(kFlood.size() * 3), Repeated(kFlood, kFlood.size() * 3)) << "from the first byte";
}

INSTANTIATE_TEST_SUITE_P(Table, FloodTest, ::testing::ValuesIn(FloodCases()), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// A program that never reads: the pty fills up, yet the target goes on taking what it sends and
// stops when asked.
TEST(TargetSim, FloodIntoAFullLineStillTakesTheProgramsBytes) {
    EventLog events;
    Options o = Flooding(0);
    o.onEvent = events.Sink();
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    Host host(sim.DevicePath());
    // The event text spells kFlood in hex, so this waits until the flood is actually running.
    ASSERT_TRUE(events.WaitFor("flooding the line with 1B5B324A55h"));
    // 256 KiB are sent while the program reads nothing, so the line towards the program is full
    // the whole time.
    ASSERT_TRUE(host.Send(Stream(256 * 1024)));
    EXPECT_TRUE(sim.WaitReceived(256 * 1024, kReplyTimeoutMs));
    // The line still starts with one whole copy of the pattern.
    EXPECT_EQ(host.Read(kFlood.size()), kFlood) << "what waited in the line";
    // Stop is called while the line is still full and the flood has not ended.
    sim.Stop();
}

TEST(TargetSim, FloodWaitsForTheLineToOpen) {
    EventLog events;
    Options o = Flooding(0);
    o.onEvent = events.Sink();
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    // There is no flood event within 50 ms while no host holds the far end open.
    EXPECT_FALSE(events.WaitFor("flooding", 50)) << "nobody has the line open";
    Host host(sim.DevicePath());
    // Once a host opens the line, the first bytes it reads are the pattern.
    EXPECT_EQ(host.Read(kFlood.size()), kFlood);
}

}  // namespace
}  // namespace targetsim::test
