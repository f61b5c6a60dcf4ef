// The byte formats of the fuzz inputs: a reader the targets take their input
// apart with, and a writer with which make_corpus builds the seeds in the same
// format. Each script target's operation codes are listed here once, so the
// seeds and the harnesses cannot drift apart.
//
// Reading never fails: past the end every number reads as 0 and every byte
// string as empty, so any input is a valid script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// A property the target checks: on failure the line goes to stderr and the
// process aborts, which libFuzzer reports as a finding with its input.
#define FUZZ_CHECK(condition) ((condition) ? (void)0 : ::fuzz::CheckFailed(#condition, __FILE__, __LINE__))

namespace fuzz {

[[noreturn]] inline void CheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

using Bytes = std::vector<uint8_t>;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return at_ >= size_; }
  size_t Remaining() const { return size_ - at_; }

  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() {
    const uint16_t low = U8();
    return uint16_t(low | U8() << 8);
  }
  uint32_t U32() {
    uint32_t low = U16();
    return low | uint32_t(U16()) << 16;
  }
  // Up to n bytes; fewer at the end of the input.
  Bytes Take(size_t n) {
    if (n > Remaining()) n = Remaining();
    Bytes out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }
  // One length byte, then that many bytes.
  Bytes Block() { return Take(U8()); }
  // Two length bytes (little-endian), then that many bytes.
  Bytes LongBlock() { return Take(U16()); }
  // Whatever is left.
  Bytes Rest() { return Take(Remaining()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

class Writer {
 public:
  Writer& U8(uint8_t v) {
    out_.push_back(v);
    return *this;
  }
  Writer& U16(uint16_t v) { return U8(uint8_t(v)).U8(uint8_t(v >> 8)); }
  Writer& U32(uint32_t v) { return U16(uint16_t(v)).U16(uint16_t(v >> 16)); }
  Writer& Raw(const Bytes& bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Writer& Raw(const std::string& text) { return Raw(Bytes(text.begin(), text.end())); }
  // The writers of Reader::Block and LongBlock; longer input is cut.
  Writer& Block(const Bytes& bytes) {
    const size_t n = bytes.size() < 255 ? bytes.size() : 255;
    U8(uint8_t(n));
    return Raw(Bytes(bytes.begin(), bytes.begin() + n));
  }
  Writer& Block(const std::string& text) { return Block(Bytes(text.begin(), text.end())); }
  Writer& LongBlock(const Bytes& bytes) {
    const size_t n = bytes.size() < 65535 ? bytes.size() : 65535;
    U16(uint16_t(n));
    return Raw(Bytes(bytes.begin(), bytes.begin() + n));
  }

  const Bytes& bytes() const { return out_; }

 private:
  Bytes out_;
};

// fuzz_frame: byte 0 picks the decoder's maximum (kFrameMaxima[b % 4]), the
// rest is the received byte stream.
constexpr uint32_t kFrameMaxima[] = {1024, 3, 16, 300};

// fuzz_block_sender: total blocks (U16, or U32 when bit 0 of the mode byte is
// set), window (U8), then operations until the input ends.
namespace block_sender_script {
enum Op : uint8_t {
  kNext = 0,     // NextBlock, then CheckWatchdog as the engine does
  kAck = 1,      // U32 block, U32 bitmap: exactly as received
  kAckNear = 2,  // U8 step back from base + sent, U32 bitmap masked to the blocks sent
  kAdvance = 3,  // U16 milliseconds on the engine clock
  kOpCount = 4,
};
}  // namespace block_sender_script

// fuzz_sender_confirm: U8 file choice, U8 packet-size choice, U8 handshake
// round trip in ms, U8 window choice, then operations until the input ends.
namespace sender_script {
constexpr uint32_t kFileSizes[] = {0, 1, 255, 256, 257, 2048, 5000, 65536};
// 256 is the compact codec's own; the others reach what only another codec could.
constexpr uint32_t kPacketSizes[] = {256, 256, 1, 7, 100, 1000, 65536, 0x80000000u, 0};
constexpr uint32_t kWindows[] = {2048, 0, 256, 4096, 100000};
enum Op : uint8_t {
  kConfirm = 0,     // U8 offset mode, U32 offset argument, U32 mask: a confirmation datagram
  kDatagram = 1,    // U8 source (bit 0: not the receiver), Block: any datagram
  kSendStep = 2,    // the next datagram the core asked for leaves
  kSessionEnd = 3,  // the clock moves to the core's next wake-up, which runs
  kStaleTimer = 4,  // a wake-up before anything is due
  kNoResponse = 5,  // the clock moves past the no-response wait
  kCheckTimers = 6,
  kSendAll = 7,  // every datagram the core asked for leaves
  kOpCount = 8,
};
// Offset modes of kConfirm.
enum OffsetMode : uint8_t {
  kAbsolute = 0,       // the argument as it stands
  kPackets = 1,        // argument (16 bits) packets from 0
  kBehindNext = 2,     // argument (8 bits) packets before the next offset to send
  kConfirmedPlus = 3,  // argument (8 bits) packets past the confirmed count
  kFileEnd = 4,        // the file size
  kModeCount = 5,
};
}  // namespace sender_script

// fuzz_file_receiver: U8 mode (receiver's largest file kMaxImageSizes[b % 4];
// bit 4: no start delay; bit 5: refuse every start, with U8 code - 1; bit 6: two
// repeats after silence at most), then at most kMaxOps operations.
namespace file_receiver_script {
constexpr uint32_t kMaxImageSizes[] = {64u << 20, 1000, 0, 300000};
// Sizes of a start by its choice byte; above these a U16 follows, and for
// kNearLimit a U8 step around the receiver's largest file.
constexpr uint32_t kFileSizes[] = {0, 1, 255, 256, 257, 2048, 5000, 8193, 0xFFFFFFFFu};
constexpr uint8_t kNearLimit = 0xFF;
constexpr unsigned kMaxOps = 512;
enum Op : uint8_t {
  kStart = 0,       // U8 session, U8 size choice (and its U16 or U8)
  kData = 1,        // U16 packet, U8 payload variant, U8 shape (0 right, 1 short, 2 long, 3 misaligned, 4 empty)
  kRaw = 2,         // Block: any datagram
  kAdvance = 3,     // U16 tenths of a millisecond
  kTimer = 4,       // the clock moves to the next wake-up, which runs
  kEarlyTimer = 5,  // a wake-up before anything is due
  kOpCount = 6,
};
}  // namespace file_receiver_script

// fuzz_bootloader_core: U8 mode (bit 0 modules; 1 refuse boots, U8 code; 2
// refuse writes, U8 reason; 3 U8 ackEvery - 1; 4 two U8 blocks to drop; 5 U8
// record, U8 chunk to drop; 6 losses; 7 U8 packets before silence), U8 seed,
// then at most kMaxOps operations, each U8 link (bit 0: serial), U8 op.
namespace bootloader_script {
constexpr uint32_t kWriteSizes[] = {0, 1, 2047, 2048, 2049, 2048 + 4 * 256, 2048 + 4 * 256 + 1, 3000, 20000};
constexpr uint8_t kFreeSpace = 0xF0;             // a size choice: exactly the store's free space (and + 1 one above)
constexpr uint32_t kLargestMade = 2048 + 65536;  // larger files are announced, never made
constexpr uint32_t kTickMs[] = {0, 1, 249, 251, 1999, 2001, 9999, 10001};
constexpr unsigned kMaxOps = 256;
enum Op : uint8_t {
  kRaw = 0,     // Block: a packet after the 0x80
  kRawAny = 1,  // Block: any bytes
  kSimple = 2,  // U8 code choice, two argument bytes
  kLoginRequest = 3,
  kLoginResponse = 4,  // U8: odd, a wrong response (xor it); even, the right one
  kToken = 5,          // three token bytes
  kRestart = 6,        // U8 byte to change (0: none), U8 change
  kWriteStartOp = 7,   // U8 size choice (U16 beyond kWriteSizes), U8 header kind, U8 token; over serial
  kWriteBlockOp = 8,   // U16 block, U8 shape; over serial
  kWriteAll = 9,       // every block of the file of the last start
  kUpload = 10,        // U8 size choice, U8 header kind (bit 3: the whole file comes)
  kOpen = 11,
  kClose = 12,
  kTick = 13,  // U8 kTickMs choice
  kOpCount = 14,
};
}  // namespace bootloader_script

// fuzz_firmware_file: U8 flags, U8 entry count (mod 66), the entries (each U8
// name: kNames[b], or beyond them a Block; U8 value: 0xFF the entry is empty,
// 0xFE a bare name, else b % 64 bytes of value), U8 HCRC spelling when
// kWithHcrc, U8 fill byte when kNoEnd, U8 size choice (kTails[b % count] past
// the header; from kShortFile on a U16 length under a header's), up to 256
// bytes of the file behind its header.
namespace firmware_file_script {
constexpr const char* kNames[] = {"SYSTEM",   "PROGRAM", "CRC",     "VRS",  "DATE",
                                  "BLDVRS",   "WDATE",   "HCRC",    "CRCX", "HCRC2",
                                  "SYSTEMS",  "crc",     "VRSN",    "A",    "SEVENTEENLETTERSX",
                                  "PROGRAM=", "x y",     "\xc0\xe1"};
enum Flags : uint8_t {
  kWithHcrc = 1,     // an HCRC entry over the entries before it, in the spelling of its U8
  kHcrcNotLast = 2,  // and one entry behind it
  kNoEnd = 4,        // no empty entry: the fill byte to the block's end
  kZeroAtEnd = 8,    // and a zero as the block's last byte
};
// Bytes after the header: none, a little, a packet, and the 32-bit limit and just past it.
constexpr uint64_t kTails[] = {0, 1, 255, 256, 70000, 0xFFFFFFFFu - 2048, 0xFFFFFFFFu - 2048 + 1};
constexpr uint8_t kShortFile = 0xF0;
}  // namespace firmware_file_script

// fuzz_store_index: U8 fill byte, for each of the 8 slots U8 slot file size
// choice (kSlotFileSizes[b % count], 0 no file; kFullStore with the fill byte
// kFullStoreFill the store's whole capacity, kept rare as it costs a run 8 MiB
// of copies), then the rest is slots.txt.
namespace store_index_script {
constexpr uint32_t kSlotFileSizes[] = {0, 2048, 2049, 2047, 5000};
constexpr uint8_t kFullStore = 0xFF, kFullStoreFill = 0xA5;
}  // namespace store_index_script

// fuzz_sim_options: arguments until the input ends (at most kMaxArgs), each
// U8 pick, U8 kind, then what the kind takes.
namespace sim_options_script {
struct Option {
  const char* name;
  uint64_t lowest, highest;  // of its number, where it takes one
};
constexpr Option kOptions[] = {
    {"--help", 0, 0},
    {"--listen", 0, 0},
    {"--port", 0, 65535},
    {"--serial-pty", 0, 0},
    {"--verbose", 0, 0},
    {"--password-file", 0, 0},
    {"--secrets-file", 0, 0},
    {"--modules", 0, 0},
    {"--refuse-boot", 0, 255},
    {"--loss", 0, 1},
    {"--write-loss", 0, 1},
    {"--seed", 0, UINT64_MAX},
    {"--silent-after", 0, UINT64_MAX - 1},
    {"--drop-chunk", 0, 255},
    {"--store", 0, 0},
    {"--refuse-write", 0, 255},
    {"--ack-every", 1, 255},
    {"--drop-block", 0, 32768},
    {"--refuse-upload", 1, 0xFFFFFF},
    {"--silent-upload", 0, 0},
    {"--minimal-upload", 0, 0},
    {"--upload-loss", 0, 1},
    {"--upload-reorder", 0, 1},
    {"--upload-duplicate", 0, 1},
    {"--upload-delay-ms", 0, 60000},
    {"--upload-rate", 0, 1000000000},
    {"--upload-service-us", 0, 1000000},
    {"--upload-buffer", 1, 65536},
    {"--count", 1, 256},
    {"--listen-range", 0, 0},
    {"--fault-target", 0, 255},
    {"--password-for", 0, 255},
    {"--password", 0, 0},
    {"--no-such-option", 0, 0},
};
constexpr size_t kMaxArgs = 64;
enum Kind : uint8_t {
  kOptionName = 0,        // kOptions[pick % count]
  kOptionWithSecret = 1,  // and "=" and a text that must never be repeated
  kBoundary = 2,          // U8: an end of kOptions[pick]'s range, one past it, or far beyond (odd U8: a leading 0)
  kDecimal = 3,           // U32 in decimal
  kFraction = 4,          // U16 in one of the probability forms (pick)
  kList = 5,              // U8 count, U16 each: a block list (odd pick: a trailing comma)
  kRawText = 6,           // Block, up to its first zero byte
  kValueCount = 7,
};
}  // namespace sim_options_script

// fuzz_settings: values until the input ends, each U8 kind, two U32 (a U64,
// low first), then what the kind takes.
namespace settings_script {
enum Kind : uint8_t {
  kInt = 0,
  kLongLong = 1,
  kUInt = 2,
  kULongLong = 3,
  kNearRange = 4,  // an end of a range (U64 % count), as text when bit 8 is set
  kUtf8Text = 5,   // Block
  kUtf16Text = 6,  // Block, two bytes a character, low first
  kHexText = 7,    // the U64 as 32 hexadecimal digits; U8: bit 7 changes one, bit 6 drops the last
  kDouble = 8,
  kBool = 9,
  kByteArray = 10,
  kInvalid = 11,
  kKindCount = 12,
};
}  // namespace settings_script

// fuzz_cli_options: U8 job (list, erase, boot, reset, write), then arguments
// until the input ends (at most kMaxArgs): a byte below the count of kWords is
// that word; kPasswordAndValue and kPasswordEquals give a password on the
// command line; any other byte starts an argument of the bytes up to a zero.
// Every job takes several targets (--ip repeated, --targets, --com and --serial
// repeated).
namespace cli_options_script {
constexpr const char* kWords[] = {
    "--ip",       "--port",     "--com",      "--serial", "--password-file",
    "--window",   "--json",     "--verbose",  "--help",   "-h",
    "-",          "",           "127.0.0.1",  "0.0.0.0",  "255.255.255.255",
    "1.2.3.04",   "1.2.3.256",  "1.2.3",      "0",        "1",
    "7",          "8",          "511",        "512",      "8192",
    "8193",       "9999",       "10000",      "65535",    "65536",
    "00003000",   "/dev/ttyS0", "demo.tfw",   "+1",       " 1",
    "4294967295", "--targets",  "--parallel", "--report", "--only-if-older",
    "1.2.3.4:0",  "1.2.3.4:",   "1.2.3.4:1",  "100000",   "100001",
    "fleet.txt",
};
constexpr uint8_t kPasswordAndValue = 0xF0;  // "--password", then its value
constexpr uint8_t kPasswordEquals = 0xF1;    // "--password=" and its value in one
constexpr size_t kMaxArgs = 32;
}  // namespace cli_options_script

// fuzz_engine: U8 prelude, then operations until the input ends.
namespace engine_script {
enum Prelude : uint8_t {
  kIdle = 0,           // disconnected
  kCom = 1,            // "CONNECT0001"
  kComListed = 2,      // and an empty list read to its end
  kComWriteAsked = 3,  // and "FWWRITE" of the small valid file: the start request is out
  kComWriting = 4,     // and the start answered: blocks go out
  kNet = 5,            // "NETCONNECT" to the harness's loopback sink
  kNetLoggedIn = 6,    // and the login answered, the list read
  kNetWriting = 7,     // and "FWWRITE": the file sender runs
  kPreludeCount = 8,
};
enum Op : uint8_t {
  kCanned = 0,         // U8: one of kCannedCommands
  kCommand = 1,        // LongBlock: bytes into the command channel as they stand (zeros end commands)
  kSerialBytes = 2,    // LongBlock: bytes arriving at the serial device
  kSerialPacket = 3,   // Block: a payload, framed as 0x80 + payload
  kDatagram = 4,       // U8 flags (bit 0: from another address, bit 1: oversized), LongBlock: payload
  kPacket = 5,         // Block: 0x80 + payload over the link of the session
  kAnswer = 6,         // U8: one of Answer, then its arguments
  kAdvance = 7,        // U8: kAdvanceMs[b % count] on the engine clock
  kProceed = 8,        // one engine step
  kRun = 9,            // U8 n: n steps 10 ms apart, as the window's timer drives them
  kLinkFaults = 10,    // U8 bits: 0 open fails, 1 read fails, 2 writes stall, 3 socket thread cannot start
  kFileReceiver = 11,  // U8 code: the file receiver answers a network write's start with an error report
  kFlood = 12,  // U8 rounds, U8 size, U8 mix, U8 advance, Block: empty datagrams and others' datagrams, a ping answer
  kOpCount = 13,
};
constexpr uint32_t kAdvanceMs[] = {0, 1, 10, 49, 51, 299, 301, 499, 501, 2999, 3001, 4999, 5001, 7001};
// Answers built from what the engine last sent, over the session's link.
enum Answer : uint8_t {
  kWriteStartOk = 0,     // status 0 and the write token
  kWriteStartError = 1,  // U8 status, U8 reason, U8 token xor
  kWriteAck = 2,    // U8 mode (0 raw U32, 1 blocks back from the newest sent, 2 file end), arg, U8 form, U32 bitmap
  kTimerError = 3,  // status 2
  kChallenge = 4,   // U32 challenge, Block extra bytes
  kTokenEcho = 5,   // U8 xor into the token
  kListHeader = 6,  // U8 record count
  kListRecord = 7,  // U8 record, U8 chunks: a tag block in chunks
  kListChunk = 8,   // U8 record, U8 chunk, U8 count, Block data
  kPing = 9,
  kEraseDone = 10,     // U8 xor into the slot
  kBootDone = 11,      // U8 refused, U8 code
  kStatusRecord = 12,  // U8 index, U8 module type, U32 version
  kStatusReport = 13,  // U8 state
  kWriteReport = 14,   // U8 state/slot, U8 form (10 or 11 bytes)
  kAnswerCount = 15,
};
// The commands a front end sends; {file} entries stand for the harness's files.
enum Canned : uint8_t {
  kConnect1 = 0,
  kConnectBare = 1,
  kConnect99 = 2,
  kNetConnect = 3,
  kDisconnect = 4,
  kFwWriteSmall = 5,
  kFwWriteLarge = 6,
  kFwWriteHeaderOnly = 7,
  kFwWriteBadCrc = 8,
  kFwWriteShort = 9,
  kFwWriteMissing = 10,
  kFwWriteFolder = 11,
  kErase3 = 12,
  kBoot2 = 13,
  kResetDsp1 = 14,
  kNetSpeed2 = 15,
  kNetPort3 = 16,
  kCannedCount = 17,
};
}  // namespace engine_script

}  // namespace fuzz
