// Writes the seed corpora of the fuzz targets, made by the program's own code
// (BuildTagBlock, EncodeFrame, the codec's Print) and, for the script targets,
// in the formats of fuzz_input.h. No binary seed is kept in the repository.
//
//   bootkiv_make_corpus OUTDIR
//
// creates OUTDIR/<target>/ for each target and one file per seed in it.
// Existing files of the same names are replaced; others are left alone.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/firmware_file.h"
#include "engine/tag_table.h"
#include "ferro/frame.h"
#include "fuzz/fuzz_input.h"
#include "udpsend/kiv_protocol.h"

namespace {

using fuzz::Bytes;
using fuzz::Writer;

class Corpus {
 public:
  Corpus(const std::string& root, const std::string& target) : folder_(root + "/" + target) {
    ::mkdir(root.c_str(), 0755);
    ::mkdir(folder_.c_str(), 0755);
  }
  void Add(const Bytes& seed) {
    char name[32];
    std::snprintf(name, sizeof name, "/seed-%03u", count_++);
    std::ofstream out(folder_ + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s%s\n", folder_.c_str(), name);
      ok_ = false;
    }
  }
  void Add(const Writer& w) { Add(w.bytes()); }
  bool ok() const { return ok_; }
  unsigned count() const { return count_; }

 private:
  std::string folder_;
  unsigned count_ = 0;
  bool ok_ = true;
};

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Block(const std::vector<TagEntry>& entries, bool checksum) {
  Bytes block(TTagTable::kBlockSize);
  BuildTagBlock(entries, checksum, block.data());
  return block;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Frame(const Bytes& packet) {
  Bytes frame(ferro::FrameCapacity(uint32_t(packet.size())));
  uint32_t n = 0;
  ferro::EncodeFrame(frame.data(), packet.data(), uint32_t(packet.size()), &n);
  frame.resize(n);
  return frame;
}

void TagTableSeeds(Corpus& c) {
  const std::vector<TagEntry> header = {
      {"SYSTEM", "DL52"}, {"PROGRAM", "recorder"}, {"CRC", "1234abcd"}, {"VRS", "01020003"}};
  c.Add(Block(header, true));
  c.Add(Block({{"SYSTEM", "DL7"}, {"VRS", "2"}, {"WDATE", "Mon Dec 21 02:47:00 2026"}, {"BLDVRS", "1.0"}}, true));
  c.Add(Block({}, false));
  std::vector<TagEntry> many;
  for (int i = 0; i < 62; ++i) many.push_back({"T" + std::to_string(i), std::to_string(i)});
  c.Add(Block(many, true));  // 63 entries: the most a block may hold
  std::string sixtyFour;
  for (int i = 0; i < 64; ++i) sixtyFour += "N" + std::to_string(i) + "=v" + '\0';
  c.Add(Text(sixtyFour));
  c.Add(Bytes(TTagTable::kBlockSize, 'A'));                // no zero byte anywhere
  c.Add(Text(std::string("BARE") + '\0' + "X=" + '\0'));   // names without values
  c.Add(Text(std::string("=value") + '\0'));               // empty name
  c.Add(Text(std::string("SEVENTEENLETTERSX=1") + '\0'));  // name too long
  c.Add(Text(std::string("VRS=\xff\xfe\x80") + '\0'));     // value bytes above 0x7F
  Bytes full(TTagTable::kBlockSize, 'B');
  full[0] = 'K';
  full[1] = '=';
  full[TTagTable::kBlockSize - 2] = 0;  // one entry up to the last byte but one
  full[TTagTable::kBlockSize - 1] = 0;
  c.Add(full);
}

void FrameSeeds(Corpus& c) {
  const std::vector<Bytes> packets = {
      {0x80, 0xC7},                                      // ping
      {0x80, 0xC0, 0x12, 0x34, 0, 0, 0, 0, 2, 0},        // list header: two records
      {0x80, 0xC4, 0x01, 0x00, 0x08, 0x00, 0x00},        // write acknowledged to block 8
      {0x80, 0xC4, 0x01, 0x00, 0x09, 0, 0, 6, 0, 0, 0},  // and with two blocks held
      {0x80, 0x44, 0x7E, 0x65, 0x7E, 0x65},              // flag and escape bytes inside
      {0x7E, 0x7E, 0x65, 0x65},
  };
  for (uint8_t maximum = 0; maximum < 4; ++maximum) {
    for (const Bytes& p : packets) c.Add(Cat({maximum}, Frame(p)));
  }
  Bytes all = {0};
  for (const Bytes& p : packets) all = Cat(all, Frame(p));
  c.Add(all);
  Bytes badCrc = Frame(packets[1]);
  badCrc[badCrc.size() - 2] ^= 0x01;
  c.Add(Cat({0}, badCrc));
  c.Add({0, 0x7E, 0x7E, 0x01, 0x7E, 0x01, 0x02, 0x7E});        // idle flags, too-short frames
  c.Add({0, 0x00, 0x00, 0x80, 0xC7, 0x65});                    // idle zeros, a trailing escape
  c.Add(Cat(Cat({0}, Bytes(1100, 0x41)), Frame(packets[0])));  // overflow, then a good frame
  c.Add(Cat({1}, Frame({0x80})));
}

void KivSeeds(Corpus& c) {
  using namespace UdpSend::Protocol;
  const kiv::Protocol codec;
  c.Add(codec.Print(std::make_shared<ConfirmStartSendMsg>("", 0, 0x5A, 0x5A, 256)));
  c.Add(codec.Print(std::make_shared<ConfirmDataMsg>(0, 256, 0)));
  c.Add(codec.Print(std::make_shared<ConfirmDataMsg>(0, 4096, 0x00000005)));
  c.Add(codec.Print(std::make_shared<ReceiverErrorMsg>(0, 3, "")));
  c.Add(codec.Print(std::make_shared<StartSendMsg>("\x01\x02\x03\x04", 5000, 7)));
  c.Add(codec.Print(std::make_shared<DataMsg>(0, 512, Bytes(256, 0xAB))));
  c.Add(Bytes{});
  c.Add({0x80});
  c.Add({0x80, 0xC4});
  c.Add({0x80, 0xC5, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
  c.Add({0x81, 0xC4, 0, 0, 0, 0, 0, 0});
  c.Add({0x80, 0x99, 0, 0});
}

void BlockSenderSeeds(Corpus& c) {
  using namespace fuzz::block_sender_script;
  {
    // 20 blocks, window 24: send all, acknowledge in order to the end.
    Writer w;
    w.U8(0).U16(20).U8(24);
    for (int i = 0; i < 30; ++i) w.U8(kNext);
    for (int i = 0; i < 20; ++i) w.U8(kAckNear).U8(0).U32(0).U8(kNext);
    c.Add(w);
  }
  {
    // Holes: blocks held out of order, then the gap filled.
    Writer w;
    w.U8(0).U16(100).U8(24);
    for (int i = 0; i < 24; ++i) w.U8(kNext);
    w.U8(kAck).U32(2).U32(0x0000000A);
    for (int i = 0; i < 10; ++i) w.U8(kNext);
    w.U8(kAck).U32(6).U32(0);
    for (int i = 0; i < 10; ++i) w.U8(kNext);
    c.Add(w);
  }
  {
    // Stalled: the watchdog runs out.
    Writer w;
    w.U8(0).U16(5).U8(4).U8(kNext).U8(kAdvance).U16(7001).U8(kNext).U8(kNext);
    c.Add(w);
  }
  {
    // Contradictions: backwards, beyond the blocks sent, a withdrawn bit.
    Writer w;
    w.U8(0).U16(50).U8(32);
    for (int i = 0; i < 8; ++i) w.U8(kNext);
    w.U8(kAck).U32(3).U32(0x4).U8(kAck).U32(3).U32(0).U8(kAck).U32(1).U32(0).U8(kAck).U32(1000).U32(0);
    c.Add(w);
  }
  {
    // A huge image and a window of 1.
    Writer w;
    w.U8(1).U32(0xFFFFFFFF).U8(1);
    for (int i = 0; i < 8; ++i) w.U8(kNext).U8(kAckNear).U8(0).U32(0);
    c.Add(w);
  }
  {
    Writer w;
    w.U8(0).U16(0).U8(0).U8(kNext).U8(kAck).U32(0).U32(0);
    c.Add(w);
  }
}

void SenderSeeds(Corpus& c) {
  using namespace fuzz::sender_script;
  auto confirm = [](Writer& w, uint8_t mode, uint32_t arg, uint32_t mask) {
    w.U8(kConfirm).U8(mode).U32(arg).U32(mask);
  };
  {
    // 5000 bytes, 256-byte packets, sessions of 4: every packet confirmed in order.
    Writer w;
    w.U8(6).U8(0).U8(2).U8(0);
    for (uint32_t k = 1; k <= 20; ++k) {
      w.U8(kSendAll);
      confirm(w, kPackets, k, 0);
      if (k % 4 == 0) w.U8(kSessionEnd);
    }
    confirm(w, kFileEnd, 0, 0);
    c.Add(w);
  }
  {
    // Losses: masks name missing packets, resends go, the holes fill.
    Writer w;
    w.U8(7).U8(0).U8(1).U8(3);
    w.U8(kSendAll).U8(kSessionEnd).U8(kSendAll).U8(kSessionEnd).U8(kSendAll);
    confirm(w, kPackets, 8, 0x15);
    w.U8(kSendAll).U8(kSessionEnd).U8(kSendAll);
    confirm(w, kPackets, 8, 0x05);
    confirm(w, kPackets, 8, 0x00);
    confirm(w, kBehindNext, 0, 0);
    c.Add(w);
  }
  {
    // No answer: the rewind, then a confirmation beyond the file's end.
    Writer w;
    w.U8(5).U8(0).U8(3).U8(0).U8(kSendAll).U8(kNoResponse).U8(kSendStep).U8(kCheckTimers);
    confirm(w, kConfirmedPlus, 200, 0x3);
    confirm(w, kAbsolute, 0xFFFFFFFF, 0);
    c.Add(w);
  }
  {
    // The receiver reports an error; and datagrams from elsewhere.
    Writer w;
    w.U8(5).U8(0).U8(0).U8(0).U8(kSendAll);
    w.U8(kDatagram).U8(1).Block(Bytes{0x80, 0xC4, 0x01, 0, 1, 0, 0});
    w.U8(kDatagram).U8(0).Block(Bytes{0x80, 0xC5, 0x07, 0, 0});
    c.Add(w);
  }
  {
    // Other packet sizes and windows than the compact codec's.
    for (uint8_t size = 2; size < 9; ++size) {
      Writer w;
      w.U8(6).U8(size).U8(1).U8(size % 5).U8(kSendAll).U8(kSessionEnd).U8(kSendAll);
      confirm(w, kPackets, 1, 0x1);
      confirm(w, kBehindNext, 1, 0xFFFFFFFF);
      w.U8(kStaleTimer).U8(kNoResponse).U8(kSendAll);
      confirm(w, kFileEnd, 0, 0);
      c.Add(w);
    }
  }
  {
    Writer w;
    w.U8(0).U8(0).U8(0).U8(0).U8(kSendAll);
    confirm(w, kAbsolute, 0, 0);
    c.Add(w);
  }
}

void EngineSeeds(Corpus& c) {
  using namespace fuzz::engine_script;
  auto answer = [](Writer& w, Answer a) -> Writer& { return w.U8(kAnswer).U8(a); };
  for (uint8_t prelude = 0; prelude < kPreludeCount; ++prelude) {
    Writer w;
    w.U8(prelude).U8(kRun).U8(20);
    c.Add(w);
  }
  {
    // A COM write to its end: blocks go, each acknowledged.
    Writer w;
    w.U8(kComWriting);
    for (int i = 0; i < 24; ++i) {
      w.U8(kRun).U8(5);
      answer(w, kWriteAck).U8(1).U8(0).U8(0).U32(0);
    }
    answer(w, kWriteAck).U8(2).U8(0).U32(0);
    w.U8(kRun).U8(3);
    c.Add(w);
  }
  {
    // A COM write with held blocks, a stall, a timer error.
    Writer w;
    w.U8(kComWriting).U8(kRun).U8(10);
    answer(w, kWriteAck).U8(1).U8(3).U8(1).U32(0x6);
    w.U8(kRun).U8(10).U8(kAdvance).U8(13).U8(kProceed);
    answer(w, kTimerError);
    w.U8(kProceed);
    c.Add(w);
  }
  {
    // The write start refused in each way the engine tells apart.
    for (uint8_t status : {0, 1}) {
      for (uint8_t reason : {2, 6, 9}) {
        Writer w;
        w.U8(kComWriteAsked);
        answer(w, kWriteStartError).U8(status).U8(reason).U8(0);
        w.U8(kProceed);
        c.Add(w);
      }
    }
  }
  {
    // A list of two records over the network, then erase, boot and restart.
    Writer w;
    w.U8(kNetLoggedIn).U8(kCanned).U8(kDisconnect).U8(kProceed).U8(kCanned).U8(kNetConnect).U8(kProceed);
    answer(w, kListHeader).U8(2);
    answer(w, kListRecord).U8(0).U8(1);
    answer(w, kListRecord).U8(1).U8(3);
    w.U8(kAdvance).U8(10).U8(kProceed);
    w.U8(kCanned).U8(kErase3).U8(kProceed);
    answer(w, kEraseDone).U8(0);
    w.U8(kCanned).U8(kBoot2).U8(kProceed);
    answer(w, kBootDone).U8(1).U8(4);
    w.U8(kCanned).U8(kResetDsp1).U8(kProceed);
    answer(w, kChallenge).U32(0x01020304).Block(Bytes{});
    w.U8(kProceed);
    c.Add(w);
  }
  {
    // Status: module state, records of each slot, reports.
    Writer w;
    w.U8(kCom);
    answer(w, kStatusReport).U8(6);
    for (uint8_t slot = 0; slot <= 5; ++slot) answer(w, kStatusRecord).U8(slot).U8(slot).U32(0x01020003);
    answer(w, kWriteReport).U8(0x21).U8(1);
    answer(w, kWriteReport).U8(0x02).U8(0);
    w.U8(kAdvance).U8(12).U8(kProceed);
    c.Add(w);
  }
  {
    // Every FWWRITE file, over COM and over the network.
    for (uint8_t prelude : {kComListed, kNetLoggedIn}) {
      Writer w;
      w.U8(prelude);
      for (uint8_t k = kFwWriteSmall; k <= kFwWriteFolder; ++k) w.U8(kCanned).U8(k).U8(kProceed);
      w.U8(kRun).U8(30);
      c.Add(w);
    }
  }
  {
    // Commands as they stand: unknown, malformed, too long, unterminated.
    Writer w;
    w.U8(kIdle);
    w.U8(kCommand).LongBlock(Text(std::string("ERASE 9") + '\0' + "BOOT x" + '\0' + "NETSPEED 7" + '\0'));
    w.U8(kCommand).LongBlock(Text(std::string("NETCONNECT 0100007f b80b zz00 123456") + '\0' + "CONNECT12"));
    w.U8(kCommand).LongBlock(Bytes(1100, 'F'));
    w.U8(kProceed);
    w.U8(kCommand).LongBlock(Text(std::string("NETCONNECT 0100007f b80b 8813 abcdef") + '\0'));
    w.U8(kProceed);
    c.Add(w);
  }
  {
    // Serial junk and damaged frames in a COM session.
    Writer w;
    w.U8(kCom);
    w.U8(kSerialBytes).LongBlock(Cat(Frame({0x80, 0xC7}), Bytes{0x7E, 0x7E, 0x41, 0x42, 0x43, 0x7E}));
    Bytes bad = Frame({0x80, 0xC0, 1, 2, 3, 4, 5, 6, 1, 0});
    bad[3] ^= 0x20;
    w.U8(kSerialBytes).LongBlock(bad);
    w.U8(kSerialBytes).LongBlock(Bytes(1500, 0x33));
    w.U8(kSerialPacket).Block(Bytes{0xCC, 1, 2});
    w.U8(kProceed);
    c.Add(w);
  }
  {
    // Datagrams from elsewhere, oversized, empty, and not bootloader packets.
    Writer w;
    w.U8(kNet);
    w.U8(kDatagram).U8(1).LongBlock(Bytes{0x80, 0xC7});
    w.U8(kDatagram).U8(2).LongBlock(Bytes{0x80, 0xC7});
    w.U8(kDatagram).U8(0).LongBlock(Bytes{});
    w.U8(kDatagram).U8(0).LongBlock(Bytes{0x81, 0x00, 0x00});
    w.U8(kPacket).Block(Bytes{0xC1, 0, 0, 1});
    w.U8(kProceed);
    c.Add(w);
  }
  {
    // Floods of empty datagrams and of others' datagrams, a few and more than
    // one step takes, while the peer answers the pings.
    Writer w;
    w.U8(kNetLoggedIn);
    w.U8(kFlood).U8(3).U8(0).U8(0xE4).U8(8).Block(Bytes{0x80, 0xC7});
    w.U8(kFlood).U8(7).U8(201).U8(0x1B).U8(7).Block(Bytes(255, 0x80));
    w.U8(kFlood).U8(1).U8(255).U8(0x00).U8(13).Block(Bytes{0x80, 0xC0, 0x12});
    c.Add(w);
  }
  {
    // Links that fail: no port, no socket thread, reads failing, writes stalling.
    Writer w;
    w.U8(kIdle).U8(kLinkFaults).U8(1).U8(kCanned).U8(kConnect1).U8(kProceed);
    w.U8(kLinkFaults).U8(8).U8(kCanned).U8(kNetConnect).U8(kProceed);
    w.U8(kLinkFaults).U8(6).U8(kCanned).U8(kConnect99).U8(kProceed).U8(kRun).U8(3);
    c.Add(w);
  }
  {
    // Found by fuzz_engine: text before "NETCONNECT" in one command once let
    // the password into the "unknown command" line. An unterminated blank
    // joins the front end's command that follows it.
    Writer w;
    w.U8(kIdle).U8(kCommand).LongBlock(Text(" ")).U8(kCanned).U8(kNetConnect).U8(kProceed);
    c.Add(w);
  }
  {
    // A network write in progress, interrupted by a change of link.
    Writer w;
    w.U8(kNetWriting).U8(kRun).U8(10).U8(kAdvance).U8(8).U8(kProceed).U8(kCanned).U8(kConnect1).U8(kRun).U8(5);
    c.Add(w);
  }
  {
    // A network write the file receiver refuses, then the list it asks for.
    Writer w;
    w.U8(kNetWriting).U8(kFileReceiver).U8(3);
    answer(w, kListHeader).U8(1);
    answer(w, kListRecord).U8(0).U8(2);
    w.U8(kAdvance).U8(10).U8(kProceed);
    c.Add(w);
  }
}

void FileReceiverSeeds(Corpus& c) {
  using namespace fuzz::file_receiver_script;
  auto start = [](Writer& w, uint8_t session, uint8_t sizeChoice) { w.U8(kStart).U8(session).U8(sizeChoice); };
  auto data = [](Writer& w, uint16_t packet, uint8_t variant, uint8_t shape) {
    w.U8(kData).U16(packet).U8(variant).U8(shape);
  };
  {
    // 5000 bytes with the start delay: confirmed, every packet in order, the final repeats.
    Writer w;
    w.U8(0);
    start(w, 7, 6);
    w.U8(kTimer);
    for (uint16_t p = 0; p < 20; ++p) data(w, p, 0, 0);
    for (int i = 0; i < 7; ++i) w.U8(kTimer);
    c.Add(w);
  }
  {
    // Without a start delay: holes, duplicates, a lost tail named past the end.
    Writer w;
    w.U8(0x10);
    start(w, 1, 7);
    for (uint16_t p : {0, 2, 3, 5, 3, 1, 30, 31}) data(w, p, uint8_t(p), 0);
    w.U8(kTimer).U8(kTimer).U8(kEarlyTimer);
    data(w, 4, 9, 0);
    w.U8(kTimer);
    c.Add(w);
  }
  {
    // Data a little off: short, long, misaligned, empty, past the end; then the same start again.
    Writer w;
    w.U8(0);
    start(w, 3, 4);
    w.U8(kTimer);
    for (uint8_t shape = 1; shape < 5; ++shape) data(w, 0, 1, shape);
    data(w, 1, 1, 0);
    data(w, 2, 1, 0);
    start(w, 3, 4);
    data(w, 0, 2, 0);
    start(w, 4, 4);
    w.U8(kAdvance).U16(300).U8(kTimer);
    c.Add(w);
  }
  {
    // Sizes at the receiver's limit, an empty file, and refusals.
    for (uint8_t mode : {1, 2, 3, 0x21, 0x50}) {
      Writer w;
      w.U8(mode);
      if (mode & 0x20) w.U8(6);
      w.U8(kStart).U8(1).U8(kNearLimit).U8(0);
      w.U8(kStart).U8(2).U8(kNearLimit).U8(1);
      start(w, 3, 0);
      w.U8(kTimer);
      start(w, 4, 8);
      c.Add(w);
    }
  }
  {
    // A U16 size, the quiet repeats run out, and raw datagrams.
    Writer w;
    w.U8(0x40);
    start(w, 9, 100);
    w.U16(777);
    w.U8(kTimer).U8(kTimer).U8(kTimer).U8(kTimer);
    w.U8(kRaw).Block(Bytes{0x80, 0xC5, 0, 0, 0, 0, 1, 2, 3});
    w.U8(kRaw).Block(Bytes{0x80, 0xC4, 1, 2, 3, 4, 9, 0, 0, 0, 9});
    w.U8(kRaw).Block(Bytes{0x81, 0xC4});
    c.Add(w);
  }
}

void BootloaderCoreSeeds(Corpus& c) {
  using namespace fuzz::bootloader_script;
  constexpr uint8_t kUdp = 0, kSerial = 1;
  auto op = [](Writer& w, uint8_t link, Op o) -> Writer& { return w.U8(link).U8(o); };
  {
    // The network login, the list and its chunks again, erase and boot, a right restart.
    Writer w;
    w.U8(0).U8(1);
    op(w, kUdp, kLoginRequest);
    op(w, kUdp, kLoginResponse).U8(0);
    op(w, kUdp, kToken).U8(1).U8(2).U8(3);
    op(w, kUdp, kSimple).U8(1).U8(0).U8(0);
    op(w, kUdp, kSimple).U8(2).U8(2).U8(1);
    op(w, kUdp, kSimple).U8(2).U8(2).U8(1);
    op(w, kUdp, kSimple).U8(4).U8(1).U8(0);
    op(w, kUdp, kSimple).U8(5).U8(1).U8(0);
    op(w, kUdp, kSimple).U8(5).U8(2).U8(0);
    op(w, kUdp, kRestart).U8(0).U8(0);
    op(w, kUdp, kRestart).U8(5).U8(1);
    op(w, kUdp, kTick).U8(5);
    op(w, kUdp, kTick).U8(7);
    c.Add(w);
  }
  {
    // A wrong response: no echo. Status of every slot, with modules.
    Writer w;
    w.U8(1).U8(2);
    op(w, kUdp, kLoginRequest);
    op(w, kUdp, kLoginResponse).U8(1);
    op(w, kUdp, kToken).U8(1).U8(2).U8(3);
    for (uint8_t k = 0; k < 6; ++k) op(w, kUdp, kSimple).U8(3).U8(k).U8(0);
    c.Add(w);
  }
  {
    // COM writes: whole (stored, or failed for a broken or missing HCRC), then the list.
    for (uint8_t header : {0, 1, 4, 2}) {
      Writer w;
      w.U8(0x08).U8(3).U8(2);
      op(w, kSerial, kWriteStartOp).U8(5).U8(header).U8(9);
      op(w, kSerial, kWriteAll);
      op(w, kSerial, kWriteBlockOp).U16(0).U8(0);
      op(w, kSerial, kSimple).U8(1).U8(0).U8(0);
      c.Add(w);
    }
  }
  {
    // Blocks out of order, held twice, a little off; a new start over it; an idle write.
    Writer w;
    w.U8(0x10).U8(4).U8(1).U8(2);
    op(w, kSerial, kWriteStartOp).U8(6).U8(0).U8(1);
    for (uint16_t b : {1, 0, 3, 3, 2}) op(w, kSerial, kWriteBlockOp).U16(b).U8(0);
    for (uint8_t shape = 1; shape < 4; ++shape) op(w, kSerial, kWriteBlockOp).U16(4).U8(shape);
    op(w, kSerial, kWriteBlockOp).U16(1).U8(0);
    op(w, kSerial, kWriteBlockOp).U16(2).U8(0);
    op(w, kSerial, kWriteBlockOp).U16(4).U8(0);
    op(w, kSerial, kWriteStartOp).U8(3).U8(0).U8(2);
    op(w, kSerial, kTick).U8(7);
    c.Add(w);
  }
  {
    // Uploads: stored, refused for size, left unfinished (a COM start is then busy), the store filled.
    Writer w;
    w.U8(0).U8(5);
    op(w, kUdp, kUpload).U8(3).U8(8);
    op(w, kUdp, kUpload).U8(4).U8(12);
    op(w, kUdp, kUpload).U8(2).U8(8);
    op(w, kUdp, kUpload).U8(0xFF).U16(100).U8(0);
    op(w, kSerial, kWriteStartOp).U8(3).U8(0).U8(1);
    op(w, kSerial, kTick).U8(7);
    op(w, kUdp, kTick).U8(7);
    for (int i = 0; i < 5; ++i) op(w, kUdp, kUpload).U8(3).U8(8);
    op(w, kSerial, kWriteStartOp).U8(kFreeSpace).U8(0).U8(1);
    op(w, kSerial, kWriteStartOp).U8(kFreeSpace + 1).U8(0).U8(1);
    c.Add(w);
  }
  {
    // Refusals as told, losses, silence, dropped chunks, sessions over both links.
    Writer w;
    w.U8(0xE6).U8(3).U8(9).U8(2).U8(1).U8(20).U8(6);
    op(w, kSerial, kSimple).U8(1).U8(0).U8(0);
    op(w, kUdp, kSimple).U8(1).U8(0).U8(0);
    op(w, kUdp, kSimple).U8(2).U8(2).U8(0);
    op(w, kSerial, kSimple).U8(5).U8(0).U8(0);
    op(w, kSerial, kWriteStartOp).U8(3).U8(0).U8(1);
    op(w, kUdp, kUpload).U8(3).U8(8);
    op(w, kUdp, kClose);
    op(w, kSerial, kOpen);
    op(w, kUdp, kRaw).Block(Bytes{0xC7});
    op(w, kUdp, kRawAny).Block(Bytes{0x81, 0x01});
    c.Add(w);
  }
}

void FirmwareFileSeeds(Corpus& c) {
  using namespace fuzz::firmware_file_script;
  // SYSTEM, PROGRAM, CRC and VRS (kNames 0-3) with values.
  auto valid = [](Writer& w, uint8_t flags) {
    w.U8(flags).U8(4);
    w.U8(0).U8(4).Raw("DL52").U8(1).U8(3).Raw("rec").U8(2).U8(8).Raw("1234abcd").U8(3).U8(8).Raw("01020003");
  };
  for (uint8_t spelling = 0; spelling < 8; ++spelling) {
    Writer w;
    valid(w, kWithHcrc);
    w.U8(spelling).U8(spelling % 5).Raw(Bytes(20, 0x42));
    c.Add(w);
  }
  {
    // Sizes at the 32-bit limit and short of a header.
    for (uint8_t size : {5, 6, int(kShortFile)}) {
      Writer w;
      valid(w, kWithHcrc);
      w.U8(0).U8(size);
      if (size == kShortFile) w.U16(2047);
      c.Add(w);
    }
  }
  {
    // HCRC not last, no empty entry, a zero as the last byte, no HCRC.
    for (int flags : {kWithHcrc | kHcrcNotLast, kWithHcrc | kNoEnd, kWithHcrc | kNoEnd | kZeroAtEnd, 0}) {
      Writer w;
      valid(w, uint8_t(flags));
      if (flags & kWithHcrc) w.U8(0);
      if (flags & kNoEnd) w.U8(0x41);
      w.U8(0);
      c.Add(w);
    }
  }
  {
    // 60 to 64 entries with HCRC: the rewrite runs into the table's 64 entries.
    for (uint8_t n : {59, 60, 61, 62, 63}) {
      Writer w;
      w.U8(kWithHcrc).U8(n);
      w.U8(0).U8(1).Raw("D").U8(1).U8(1).Raw("P").U8(2).U8(1).Raw("C");
      for (uint8_t i = 3; i < n; ++i) w.U8(13).U8(2).Raw(std::to_string(i % 10) + "x");
      w.U8(0).U8(0);
      c.Add(w);
    }
  }
  {
    // A header that fits, whose rewrite does not.
    Writer w;
    w.U8(kWithHcrc).U8(36);
    w.U8(0).U8(1).Raw("D").U8(1).U8(1).Raw("P").U8(2).U8(1).Raw("C");
    for (int i = 0; i < 33; ++i) w.U8(4).U8(60).Raw(std::string(60, char('a' + i % 26)));
    w.U8(0).U8(0);
    c.Add(w);
    // Look-alike names, a bare one, a name of its own.
    Writer l;
    l.U8(kWithHcrc).U8(5).U8(8).U8(1).Raw("1").U8(9).U8(0xFE).U8(10).U8(1).Raw("x").U8(1).U8(1).Raw("P");
    l.U8(0xFF).Block(std::string("CRC")).U8(1).Raw("2").U8(0).U8(0);
    c.Add(l);
    // An empty entry early: the header ends there.
    Writer e;
    e.U8(kWithHcrc).U8(3).U8(0).U8(1).Raw("S").U8(1).U8(0xFF).U8(2).U8(1).Raw("C").U8(0).U8(0);
    c.Add(e);
  }
}

void StoreIndexSeeds(Corpus& c) {
  auto seed = [&c](std::vector<uint8_t> sizes, const std::string& manifest) {
    Writer w;
    w.U8(0x41);
    sizes.resize(8, 0);
    for (uint8_t s : sizes) w.U8(s);
    w.Raw(manifest);
    c.Add(w);
  };
  // Size choices: 1 = 2048, 2 = 2049, 3 = 2047, 4 = 5000 bytes.
  seed({0, 1, 0, 4}, "# store\n0 demo 3\n1 image 01020003 2048\r\n3 image ffffffff 5000\n");
  seed({}, "");
  seed({}, "0 demo 0\n1 demo 1\n2 demo 2\n3 demo 3\n4 demo 0\n5 demo 1\n6 demo 2\n7 demo 3\n");
  seed({1, 2, 3}, "0 image 0 2048\n1 image 1 2049\n2 image 2 2047\n");  // a size under a header's
  seed({1}, "0 image 01020003 2049\n");                                 // the file is not that long
  seed({1, 1}, "0 image 1 2048\n0 image 1 2048\n");                     // a slot twice
  seed({}, "8 demo 0\n");
  seed({}, "0 demo 4\n");
  seed({}, "0 demo 1 2\n");
  seed({1}, "0 image 1 2048 extra\n");
  seed({1}, "0 image 123456789ab 2048\n");
  seed({1}, "0\timage\t+1\t2048\n");
  seed({1}, "00000000000 demo 1\n");
  seed({}, "\n\n#\n   \n 1 demo 2\n0 picture 3\n");
  seed({4, 4, 4}, "0 image 7 5000\n1 image 7 5000\n2 image 7 5000\n3 demo 2");
}

void SimOptionsSeeds(Corpus& c) {
  using namespace fuzz::sim_options_script;
  auto find = [](const char* name) {
    for (uint8_t i = 0; i < std::size(kOptions); ++i)
      if (std::string(kOptions[i].name) == name) return i;
    return uint8_t(0);
  };
  // Every option with each end of its range and one past each.
  for (uint8_t i = 0; i < std::size(kOptions); ++i) {
    for (uint8_t end = 0; end < 4; ++end) {
      Writer w;
      w.U8(i).U8(kOptionName).U8(i).U8(kBoundary).U8(end);
      c.Add(w);
    }
  }
  {
    Writer w;
    w.U8(find("--loss")).U8(kOptionName).U8(0).U8(kFraction).U16(25);
    w.U8(find("--upload-reorder")).U8(kOptionName).U8(6).U8(kFraction).U16(5);
    w.U8(find("--write-loss")).U8(kOptionName).U8(4).U8(kFraction).U16(1);
    w.U8(find("--drop-block")).U8(kOptionName).U8(0).U8(kList).U8(3).U16(1).U16(7).U16(32768);
    w.U8(find("--drop-chunk")).U8(kOptionName).U8(0).U8(kRawText).Block(std::string("2:255"));
    w.U8(find("--store")).U8(kOptionName).U8(0).U8(kRawText).Block(std::string("/tmp/x"));
    w.U8(find("--seed")).U8(kOptionName).U8(0).U8(kDecimal).U32(12345);
    c.Add(w);
  }
  {
    // 65 blocks: one more than may be dropped.
    Writer w;
    w.U8(find("--drop-block")).U8(kOptionName).U8(0).U8(kList).U8(65);
    for (int i = 0; i < 65; ++i) w.U16(uint16_t(i));
    c.Add(w);
  }
  {
    // Secrets after '=', an option's value that is the next option, an empty value.
    Writer w;
    w.U8(find("--password")).U8(kOptionWithSecret).U8(find("--no-such-option")).U8(kOptionWithSecret);
    c.Add(w);
    Writer v;
    v.U8(find("--listen")).U8(kOptionName).U8(find("--port")).U8(kOptionName).U8(0).U8(kRawText).Block(std::string());
    c.Add(v);
  }
}

void SettingsSeeds(Corpus& c) {
  using namespace fuzz::settings_script;
  Writer w;
  for (uint8_t kind = 0; kind < kKindCount; ++kind) w.U8(kind).U32(4096).U32(0).Block(std::string("8192"));
  c.Add(w);
  for (uint32_t end = 0; end < 9; ++end) {
    Writer e;
    e.U8(kNearRange).U32(end).U32(0).U8(kNearRange).U32(end | 0x100).U32(0);
    c.Add(e);
  }
  // Signs, blanks, prefixes, leading zeros, digits of other scripts.
  Writer t;
  for (const char* text :
       {"123", "+1", " 1", "0x10", "4294967295", "4294967296", "00000000001", "\xd9\xa3", "\xef\xbc\x91"})
    t.U8(kUtf8Text).U32(0).U32(0).Block(std::string(text));
  t.U8(kHexText).U32(0x01234567).U32(0x89abcdef).U8(0);
  t.U8(kHexText).U32(0x01234567).U32(0x89abcdef).U8(0x85);
  t.U8(kHexText).U32(0x01234567).U32(0x89abcdef).U8(0x40);
  t.U8(kUtf16Text).U32(0).U32(0).Block(Bytes{'5', 0, '1', 0, '2', 0, 0x63, 0x06});
  c.Add(t);
}

void TextRenderSeeds(Corpus& c) {
  auto record = [](Writer& w, uint32_t version, uint32_t size, const std::vector<TagEntry>& entries) {
    w.U32(version).U32(size);
    Bytes block(TTagTable::kBlockSize);
    if (BuildTagBlock(entries, false, block.data()) != TagBlockError::kNone) block.assign(2, 0);
    size_t end = 0;
    while (end + 1 < block.size() && !(block[end] == 0 && block[end + 1] == 0)) ++end;
    block.resize(end + 2);
    w.LongBlock(block);
  };
  {
    Writer w;
    w.U8(3);
    record(w, 0x01020003, 183296,
           {{"SYSTEM", "SAM3S4"}, {"PROGRAM", "\xc3\xeb\xe0\xe2\xed\xe0\xff"}, {"DATE", "Tue Feb 10 09:12:44 2026"}});
    record(w, 0x02000010, 412160, {{"SYSTEM", "DSP1"}, {"NOTES", "\"quoted\" \\ back\x01\x1f\x7f\x98\xff"}});
    record(w, 0, 0, {});
    w.Raw("\xc0\xe1\xe2 tail \x1b[31m");
    c.Add(w);
  }
  {
    // Repeated names and control bytes in sixteen records.
    Writer w;
    w.U8(16);
    for (int i = 0; i < 16; ++i)
      record(w, uint32_t(i), uint32_t(i) * 1000,
             {{"SYSTEM", std::string(1, char(i + 1))}, {"SYSTEM", "second"}, {"WDATE", "\t\n\r"}, {"PROGRAM", ""}});
    c.Add(w);
    // A bare name, a look-alike name, an empty value.
    Writer b;
    b.U8(1).U32(1).U32(2).LongBlock(Text(std::string("BARE") + '\0' + "SYSTEMX=1" + '\0' + "X=" + '\0' + '\0'));
    c.Add(b);
  }
}

}  // namespace

void CliOptionsSeeds(Corpus& c) {
  using namespace fuzz::cli_options_script;
  // A canned word by its text; any other text as bytes up to a zero.
  auto line = [&c](uint8_t job, std::initializer_list<const char*> args) {
    Writer w;
    w.U8(job);
    for (const char* a : args) {
      const auto* word =
          std::find_if(std::begin(kWords), std::end(kWords), [a](const char* k) { return !std::strcmp(a, k); });
      if (word != std::end(kWords))
        w.U8(uint8_t(word - std::begin(kWords)));
      else
        w.U8(0xE0).Raw(std::string(a)).U8(0);
    }
    c.Add(w);
  };
  line(0, {"--ip", "127.0.0.1", "--port", "00003000", "--json", "--verbose"});
  line(1, {"7", "--com", "9999"});
  line(2, {"0", "--serial", "/dev/ttyS0"});
  line(3, {"--password-file", "demo.tfw", "--ip", "255.255.255.255", "--ip", "0.0.0.0"});
  line(4, {"demo.tfw", "--window", "8192", "--port", "65535"});
  line(4, {"demo.tfw", "--window", "511"});
  line(0, {"--ip", "1.2.3.04"});
  line(1, {"8"});
  line(0, {"--help", "--bogus"});
  // Several recorders at once.
  line(4, {"demo.tfw", "--ip", "127.0.0.1:3000", "--ip", "10.0.0.1:00080", "--parallel", "100000", "--only-if-older"});
  line(0, {"--targets", "fleet.txt", "--port", "65535", "--report", "fleet.txt", "--parallel", "1"});
  line(3, {"--com", "1", "--serial", "/dev/ttyS0", "--com", "9999", "--report", "demo.tfw"});
  line(2, {"7", "--ip", "1.2.3.4:65536", "--ip", "1.2.3.4:"});
  line(1, {"0", "--targets", "fleet.txt", "--ip", "127.0.0.1"});
}

// --targets files as an engineer writes them, and near misses.
void TargetsSeeds(Corpus& c) {
  for (const char* text : {
           "# the plant's recorders\n192.168.1.10\n192.168.1.11:3001 pw-11.txt\n\n10.0.0.1:00080  # spare\n",
           "127.0.0.1:65535\r\n127.0.0.2 \tpw.txt\r\n",
           "1.2.3.4 a b\n",
           "1.2.3.4:0\n",
           "1.2.3.04\n#only a comment",
           "   \n\t\n",
       })
    c.Add(Text(text));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  const std::vector<std::pair<const char*, std::function<void(Corpus&)>>> targets = {
      {"fuzz_tag_table", TagTableSeeds},
      {"fuzz_frame", FrameSeeds},
      {"fuzz_kiv_protocol", KivSeeds},
      {"fuzz_block_sender", BlockSenderSeeds},
      {"fuzz_sender_confirm", SenderSeeds},
      {"fuzz_engine", EngineSeeds},
      {"fuzz_firmware_file", FirmwareFileSeeds},
      {"fuzz_file_receiver", FileReceiverSeeds},
      {"fuzz_bootloader_core", BootloaderCoreSeeds},
      {"fuzz_store_index", StoreIndexSeeds},
      {"fuzz_sim_options", SimOptionsSeeds},
      {"fuzz_settings", SettingsSeeds},
      {"fuzz_text_render", TextRenderSeeds},
      {"fuzz_cli_options", CliOptionsSeeds},
      {"fuzz_targets", TargetsSeeds},
  };
  bool ok = true;
  for (const auto& [name, make] : targets) {
    Corpus corpus(root, name);
    make(corpus);
    std::printf("%s: %u seeds\n", name, corpus.count());
    ok = ok && corpus.ok();
  }
  return ok ? 0 : 1;
}
