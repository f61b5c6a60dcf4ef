// Writes the seed corpora of the fuzz targets, made by the program's own code
// (BuildTagBlock, EncodeFrame, the codec's Print) and, for the script targets,
// in the formats of fuzz_input.h. No binary seed is kept in the repository.
//
//   bootkiv_make_corpus OUTDIR
//
// creates OUTDIR/<target>/ for each target and one file per seed in it.
// Existing files of the same names are replaced; others are left alone.
#include <sys/stat.h>

#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  const std::vector<std::pair<const char*, std::function<void(Corpus&)>>> targets = {
      {"fuzz_tag_table", TagTableSeeds},       {"fuzz_frame", FrameSeeds},           {"fuzz_kiv_protocol", KivSeeds},
      {"fuzz_block_sender", BlockSenderSeeds}, {"fuzz_sender_confirm", SenderSeeds}, {"fuzz_engine", EngineSeeds},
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
