// The simulated bootloader's firmware writes, driven packet by packet without
// sockets: the COM start and its refusals, block acknowledgements under each
// policy, the header check, the write reports, and the network upload's calls.
#include <gtest/gtest.h>

#include <optional>

#include "engine/firmware_file.h"
#include "tests/engine/fixtures.h"
#include "tests/kit/packets.h"
#include "tools/sim/bootloader_core.h"
#include "tools/sim/sim_options.h"

namespace {

using sim::BootloaderCore;
using sim::FirmwareStore;
using sim::LinkId;
using sim::Packet;
using Packets = std::vector<Packet>;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kVersion = 0x02010005;
constexpr uint8_t kToken = 0x5E;
constexpr int64_t kT0 = 1'000'000'000;

// Low byte first, so kVersion becomes 05 00 01 02. Each cast keeps only the low eight bits of its
// shifted value.
Bytes Le(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Packet Cat(Packet a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A file of a valid header and imageBytes bytes of image.
Bytes MakeFile(size_t imageBytes) {
  Bytes image(imageBytes);
  // Seven is odd, so the pattern goes through all 256 byte values before it repeats, and a byte
  // lost or shifted inside a block shows when the stored file is compared.
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 3);
  return fixtures::Concat(fixtures::HeaderOf({{"SYSTEM", "SAM3S4"}, {"PROGRAM", "Main"}, {"CRC", "12"}}), image);
}

// 80 C4, version, size, token: the engine's start request.
Packet StartRequest(uint32_t size, uint8_t token = kToken) {
  // Eleven bytes in all: two of command, four of version, four of size, and the token at byte 10.
  return Cat(Cat(Cat({0x80, 0xC4}, Le(kVersion)), Le(size)), {token});
}
Packet Accepted(uint8_t token = kToken) { return kit::WriteStartTaken(token); }
Packet Report(uint8_t state, unsigned slot, uint32_t size) { return kit::WriteReport(state, slot, kVersion, size); }
// The acknowledgement of every block before next.
Packet Ack(uint32_t next, uint32_t bitmap = 0) { return kit::WriteAck(next * 256, bitmap); }

// Each Send goes to the core directly and returns just what that one packet caused, so a test can
// state the exact answers and their order. The core is built by Make, which a test has to call
// before its first Send.
class WriteCore : public ::testing::Test {
 protected:
  void Make(const BootloaderCore::Options& options = BootloaderCore::Options()) {
    // A second Make in the same test starts over with a new core and a new store, but log keeps
    // the lines of the earlier core. A test that reads the log must therefore compare with its
    // length from just before the packet.
    core = std::make_unique<BootloaderCore>(options, [this](const std::string& l) { log.push_back(l); });
  }
  Packets Send(const Packet& p) {
    Packets out;
    core->HandlePacket(LinkId::kSerial, p.data(), p.size(), now, &out);
    return out;
  }
  // Block b of file: 80 C5, offset, the block's bytes.
  static Packet Block(const Bytes& file, uint32_t b) {
    // The last block ends where the file does: in a file of 2761 bytes block 10 runs from 2560 to
    // 2761, which is 201 bytes. Block b must begin inside the file, or the range would run
    // backwards.
    const size_t from = size_t(b) * 256, to = std::min(file.size(), from + 256);
    return Cat(Cat({0x80, 0xC5}, Le(b * 256)), Bytes(file.begin() + from, file.begin() + to));
  }
  Packets SendBlock(const Bytes& file, uint32_t b) { return Send(Block(file, b)); }

  std::unique_ptr<BootloaderCore> core;
  std::vector<std::string> log;
  // No test moves this, so every Send happens at the same instant. Idle time comes only from the
  // times handed to Tick.
  int64_t now = kT0;
};

// 2049 bytes are a header of 2048 and one byte of image. No block is sent here: the start alone
// claims the slot and makes the core busy.
TEST_F(WriteCore, AcceptedStartIsAnsweredWithTheTokenAndReportedForTheFirstFreeSlot) {
  Make();
  // Status 0, four bytes the engine does not read, the token at byte 6; then
  // "started" for slot 2, the first one the demo images leave free.
  EXPECT_EQ(Send(StartRequest(2049)), (Packets{Accepted(), Report(0, 2, 2049)}));
  EXPECT_TRUE(core->Writing());
}

// The policy counts blocks newly taken in, in whatever order they come. With an acknowledgement
// every second block and block 0 dropped, blocks 1 and 2 make the first pair and blocks 0 and 3
// the second. A block held already is answered at once, and the one that completes the file is
// answered whatever the count.
TEST_F(WriteCore, AcknowledgementsFollowThePolicyAndTheLastComesOnceStored) {
  // 11 blocks: 8 of header, 2 of 256 image bytes, the last of 201.
  const Bytes file = MakeFile(3 * 256 - 55);
  const uint32_t size = static_cast<uint32_t>(file.size());
  struct Step {
    uint32_t block;
    Packets answers;
  };
  struct Case {
    const char* name;
    uint32_t ackEvery;
    // Each block listed here is ignored the first time it comes and taken the next time, so the
    // steps have to send it twice.
    std::vector<uint32_t> drop;
    std::vector<Step> steps;
  };
  // Bit n of the bitmap stands for block next + n, and a set bit means held. With block 2 missing
  // and blocks 3 and 5 held, the answer is Ack(2, 0b1010): bit 1 is block 3, bit 3 is block 5. Bit
  // 0 stays clear, as next is the first block missing. Once block 2 arrives, next jumps over all
  // that was held, to 6.
  const Case cases[] = {
      {"every block; block 2 dropped once",
       1,
       {2},
       {{0, {Ack(1)}},
        {1, {Ack(2)}},
        {2, {}},
        {3, {Ack(2, 0b10)}},
        {5, {Ack(2, 0b1010)}},
        {4, {Ack(2, 0b1110)}},
        {2, {Ack(6)}},
        {4, {Ack(6)}},  // held already: answered at once
        {6, {Ack(7)}},
        {7, {Ack(8)}},
        {8, {Ack(9)}},
        {9, {Ack(10)}},
        {10, {Report(1, 2, size), Ack(11)}},
        {10, {Ack(11)}}}},  // the final answer again, for a probe after it was lost
      {"every fourth block, none dropped",
       4,
       {},
       {{0, {}},
        {1, {}},
        {2, {}},
        {3, {Ack(4)}},
        {3, {Ack(4)}},
        {4, {}},
        {5, {}},
        {6, {}},
        {7, {Ack(8)}},
        {8, {}},
        {10, {}},
        {9, {Report(1, 2, size), Ack(11)}}}},
      {"every second block; blocks 0 and 9 dropped once",
       2,
       {0, 9},
       {{0, {}},
        {1, {}},
        {2, {Ack(0, 0b110)}},
        {0, {}},
        {3, {Ack(4)}},
        {4, {}},
        {5, {Ack(6)}},
        {6, {}},
        {7, {Ack(8)}},
        {9, {}},
        {10, {}},
        {8, {Ack(9, 0b10)}},
        {9, {Report(1, 2, size), Ack(11)}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BootloaderCore::Options options;
    options.ackEvery = c.ackEvery;
    options.dropBlocks = c.drop;
    Make(options);
    // Two packets: the acceptance and the "started" report. Without them every step below would
    // fail for want of a write.
    ASSERT_EQ(Send(StartRequest(size)).size(), 2u);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i) + ", block " + std::to_string(c.steps[i].block));
      EXPECT_EQ(SendBlock(file, c.steps[i].block), c.steps[i].answers);
    }
    // Slot 2 in every case, because Make gave each one a store without the file of the case
    // before.
    const FirmwareStore::Image* image = core->Store().Get(2);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->file, nullptr);
    EXPECT_EQ(*image->file, file);
    EXPECT_EQ(image->version, kVersion);
    EXPECT_EQ(image->size, size);
    EXPECT_TRUE(std::equal(image->block.begin(), image->block.end(), file.begin()));
    EXPECT_FALSE(core->Writing());
    EXPECT_EQ(core->WritesStored(), 1u);
  }
}

// The header is judged when the file is complete, not when its own eight blocks are. The damaged
// header is therefore acknowledged block by block, and only block 8, with the ten image bytes,
// brings the failure.
TEST_F(WriteCore, FileWhoseHeaderIsRefusedFailsAndIsNeverAcknowledgedWhole) {
  Make();
  Bytes file = MakeFile(10);
  file[8] ^= 0x01;  // a letter of SYSTEM's value: the checksum no longer matches
  const uint32_t size = static_cast<uint32_t>(file.size());
  Send(StartRequest(size));
  for (uint32_t b = 0; b < 8; ++b) EXPECT_EQ(SendBlock(file, b), Packets{Ack(b + 1)});
  // The failed report comes alone. An Ack(9) beside it would tell the sender that the whole file
  // had arrived well.
  EXPECT_EQ(SendBlock(file, 8), Packets{Report(2, 2, size)});
  // The write ended with the report, so the same block now belongs to no write and gets no answer.
  EXPECT_TRUE(SendBlock(file, 8).empty());
  EXPECT_EQ(core->Store().Get(2), nullptr);
  EXPECT_EQ(core->WritesFailed(), 1u);
  EXPECT_FALSE(core->Writing());
}

TEST_F(WriteCore, BlocksThatDoNotFitTheWriteAreIgnored) {
  Make();
  const Bytes file = MakeFile(3 * 256 - 55);  // 11 blocks, the last of 201 bytes
  EXPECT_TRUE(SendBlock(file, 0).empty()) << "no write begun";
  Send(StartRequest(static_cast<uint32_t>(file.size())));
  struct Case {
    const char* name;
    Packet packet;
  };
  // The file has 2761 bytes, so only block 10, at offset 2560, may be shorter than 256, and it
  // must have exactly 201. The offset near 4 GiB is there for 32-bit arithmetic: 0xFFFFFF00 + 256
  // wraps to 0, which would pass a check that compares only the end of the block with the size.
  const Case cases[] = {
      {"no data", {0x80, 0xC5, 0, 0, 0, 0}},
      {"offset not on a block", Cat(Cat({0x80, 0xC5}, Le(100)), Bytes(256, 1))},
      {"past the last block", Cat(Cat({0x80, 0xC5}, Le(11 * 256)), Bytes(1, 1))},
      {"short middle block", Cat(Cat({0x80, 0xC5}, Le(256)), Bytes(255, 1))},
      {"last block too long", Cat(Cat({0x80, 0xC5}, Le(10 * 256)), Bytes(202, 1))},
      {"offset near 4 GiB", Cat(Cat({0x80, 0xC5}, Le(0xFFFFFF00)), Bytes(256, 1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Send(c.packet).empty());
  }
  // None of them counted: block 0 is still the first one held.
  EXPECT_EQ(SendBlock(file, 0), Packets{Ack(1)});
}

TEST_F(WriteCore, StartIsRefusedWhenTheWriteCannotBegin) {
  struct Case {
    const char* name;
    bool refuse;
    uint8_t reason;
    bool fill;
    bool uploading;
    uint32_t size;
    // Five bytes, with the token of the refused request last. Byte 2 is 0 where byte 3 gives a
    // reason, and 1 where an upload keeps the core busy.
    Packet answer;
  };
  const Case cases[] = {
      {"refused as told", true, 9, false, false, 4000, {0x80, 0xC5, 0x00, 9, kToken}},
      {"shorter than a header", false, 0, false, false, 2047, {0x80, 0xC5, 0x00, BootloaderCore::kBadSize, kToken}},
      {"larger than the free space",
       false,
       0,
       false,
       false,
       FirmwareStore::kCapacity,
       {0x80, 0xC5, 0x00, BootloaderCore::kNoSpace, kToken}},
      {"every slot taken", false, 0, true, false, 4000, {0x80, 0xC5, 0x00, BootloaderCore::kTooManyFiles, kToken}},
      {"an upload is being written", false, 0, false, true, 4000, {0x80, 0xC5, 0x01, 0x00, kToken}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BootloaderCore::Options options;
    options.refuseWrite = c.refuse;
    options.refuseWriteReason = c.reason;
    Make(options);
    if (c.fill) {
      // An all-zero block will do, since Put stores what it is given without the header check a
      // received file goes through. The loop ends when FreeSlot turns negative.
      uint8_t block[TTagTable::kBlockSize] = {};
      while (core->Store().FreeSlot() >= 0) core->Store().Put(block, 1, 2048);
    }
    uint32_t upload = 0, refusal = 0;
    Packets reports;
    if (c.uploading) {
      ASSERT_TRUE(core->BeginUpload(kVersion, 5000, now, &upload, &refusal, &reports));
    }
    EXPECT_EQ(Send(StartRequest(c.size)), Packets{c.answer});
    // A refused start changes nothing: no write begins, and an upload in progress goes on. An
    // unfinished write of the COM link itself, by contrast, gives way to a new start.
    EXPECT_EQ(core->Writing(), c.uploading);
  }
}

TEST_F(WriteCore, NewStartReplacesAnUnfinishedWriteAndAnIdleWriteFails) {
  Make();
  // 2049 bytes, so block 8 is a single byte. In the later write of 4000 bytes block 8 lies in the
  // middle and must have 256, which is why the old block is ignored there.
  const Bytes file = MakeFile(1);
  Send(StartRequest(2049));
  SendBlock(file, 0);
  // The engine gave the first write up; its new one takes the same slot.
  EXPECT_EQ(Send(StartRequest(4000, 0x11)), (Packets{Accepted(0x11), Report(2, 2, 2049), Report(0, 2, 4000)}));
  // A write that is replaced counts as failed, just like one whose header is refused.
  EXPECT_EQ(core->WritesFailed(), 1u);
  // Blocks of the old write do not fit the new one.
  EXPECT_TRUE(SendBlock(file, 8).empty());

  // Keeps only the write reports, type 0xCB, so that anything else Tick sends at that time does
  // not matter. The clock of the fixture stays where it is.
  auto reportsAt = [&](int64_t at, LinkId link = LinkId::kSerial) {
    Packets out, reports;
    core->Tick(link, at, &out);
    for (Packet& p : out)
      if (p[1] == 0xCB) reports.push_back(p);
    return reports;
  };
  // The limit itself is the first instant at which the write fails; one nanosecond earlier it is
  // still alive.
  EXPECT_TRUE(reportsAt(now + BootloaderCore::kWriteIdleNs - 1).empty());
  // This must come before the tick on the write's own link. Had the UDP tick ended the write, the
  // report expected next would already be gone.
  EXPECT_TRUE(reportsAt(now + BootloaderCore::kWriteIdleNs, LinkId::kUdp).empty()) << "not the write's link";
  EXPECT_EQ(reportsAt(now + BootloaderCore::kWriteIdleNs), Packets{Report(2, 2, 4000)});
  EXPECT_FALSE(core->Writing());
  // The failure is reported once, and later ticks find no write to end.
  EXPECT_TRUE(reportsAt(now + 2 * BootloaderCore::kWriteIdleNs).empty());
}

// --write-loss loses blocks on their way in and block acknowledgements on
// their way out, and nothing else: the start, its answer, the reports and the
// other packets all pass. The same seed loses the same packets.
TEST_F(WriteCore, WriteLossLosesOnlyBlocksAndTheirAcknowledgements) {
  sim::SimOptions parsed;
  std::string error;
  const char* argv[] = {"bootkiv-sim", "--write-loss", "0.3", "--seed", "7"};
  ASSERT_TRUE(sim::ParseCommandLine(5, argv, &parsed, &error)) << error;
  ASSERT_EQ(parsed.core.writeLoss, 0.3);
  // The general loss has to be zero, or it could also take the pings and the start, which must
  // pass here.
  ASSERT_EQ(parsed.core.loss, 0.0);
  const Bytes file = MakeFile(100 * 256);
  // Rounded up to whole blocks. Here 2048 + 25600 = 27648 bytes give exactly 108.
  const uint32_t blocks = static_cast<uint32_t>((file.size() + 255) / 256);
  // The ASSERT macros return from the function they stand in, which must therefore return void.
  // That is why the trace goes out through a pointer. Each run calls Make, so the random sequence
  // starts again from the seed.
  auto run = [&](std::vector<std::string>* trace) {
    Make(parsed.core);
    EXPECT_EQ(Send(StartRequest(static_cast<uint32_t>(file.size()))),
              (Packets{Accepted(), Report(0, 2, static_cast<uint32_t>(file.size()))}));
    unsigned lostIn = 0, lostOut = 0;
    // Every block until the image is stored, each one again until it is in.
    for (uint32_t b = 0; b < blocks; ++b) {
      for (int attempt = 0;; ++attempt) {
        // At a loss of 0.3, fifty misses in a row are practically impossible. The bound keeps a
        // core that never takes the block from looping for ever.
        ASSERT_LT(attempt, 50);
        EXPECT_EQ(Send({0x80, 0xC7}), Packets{Packet({0x80, 0xC7})}) << "a ping is never lost";
        // Taken after the ping, so that only lines caused by the block are counted.
        const size_t logged = log.size();
        Packets out = SendBlock(file, b);
        trace->push_back(std::to_string(b) + ":" + std::to_string(out.size()));
        for (const Packet& p : out) EXPECT_FALSE(p[1] == 0xC4 && p[2] == 0x00) << "only acknowledgements";
        // An empty answer does not tell a block lost coming in from one whose acknowledgement was
        // lost going out. The log does: either way one line is added, and its text names the
        // inbound loss. Only a block that did not get in is sent again.
        const bool in = log.size() == logged + 1 && log.back() != "serial: write block lost on the way in";
        if (!in) {
          ++lostIn;
          EXPECT_TRUE(out.empty());
          continue;
        }
        if (b + 1 == blocks) {
          // The finished report passes even when its acknowledgement is lost.
          ASSERT_FALSE(out.empty());
          EXPECT_EQ(out[0], Report(1, 2, static_cast<uint32_t>(file.size())));
          // The report alone means that the acknowledgement due after it was lost.
          if (out.size() == 1) ++lostOut;
        } else if (out.empty()) {
          ++lostOut;
        }
        break;
      }
    }
    EXPECT_EQ(core->WritesStored(), 1u);
    // With 108 blocks and a loss of 0.3, about 46 are expected to be lost coming in and 32
    // acknowledgements going out. The bound of 10 leaves ample room for another random sequence.
    EXPECT_GT(lostIn, 10u);
    EXPECT_GT(lostOut, 10u);
  };
  std::vector<std::string> first, second;
  run(&first);
  run(&second);
  EXPECT_EQ(first, second);
}

// An upload hands over its file whole, in one call, where the COM link brings it block by block.
// The number BeginUpload gives out ties the later calls to this write: any other number, or the
// same one after the write has ended, is turned down.
TEST_F(WriteCore, UploadIsStoredThroughTheCoreAndListed) {
  Make();
  const Bytes file = MakeFile(5000);
  const uint32_t size = static_cast<uint32_t>(file.size());
  uint32_t write = 0, refusal = 0;
  Packets out;
  ASSERT_TRUE(core->BeginUpload(kVersion, size, now, &write, &refusal, &out));
  EXPECT_EQ(out, Packets{Report(0, 2, size)});
  // Busy for the COM link meanwhile.
  EXPECT_EQ(Send(StartRequest(size)), (Packets{{0x80, 0xC5, 0x01, 0x00, kToken}}));
  EXPECT_TRUE(core->UploadActivity(write, now));
  EXPECT_FALSE(core->UploadActivity(write + 1, now));

  // The core appends its packets to out, so it is emptied before each call whose reports are
  // compared.
  out.clear();
  EXPECT_TRUE(core->FinishUpload(write, file, &out));
  EXPECT_EQ(out, Packets{Report(1, 2, size)});
  EXPECT_FALSE(core->UploadActivity(write, now));
  out.clear();
  EXPECT_FALSE(core->FinishUpload(write, file, &out)) << "a write is stored once";
  EXPECT_TRUE(out.empty());

  // The list shows it as record 2: its version and size in chunk 0.
  Packets list = Send({0x80, 0xC0});
  ASSERT_GT(list.size(), 1u);
  EXPECT_EQ(list[0][8], FirmwareStore::kDemoImages + 1);
  bool found = false;
  for (const Packet& p : list) {
    // Byte 2 is the record and byte 3 the chunk. Only chunk 0 of record 2 is looked at, where the
    // version and size fill bytes 5 to 12.
    if (p[1] != 0xC1 || p[2] != 2 || p[3] != 0) continue;
    found = true;
    EXPECT_EQ(Packet(p.begin() + 5, p.begin() + 13), Cat(Le(kVersion), Le(size)));
  }
  // Without this the loop would pass even if the record never appeared in the list.
  EXPECT_TRUE(found);

  // The size must be the announced one, and the header must pass.
  struct Case {
    const char* name;
    Bytes file;
  };
  Bytes badHeader = file;
  badHeader[3] ^= 0x20;
  // Each case breaks one rule only: the short file still has a good header, and the changed header
  // comes with the right size.
  const Case refused[] = {{"one byte short", Bytes(file.begin(), file.end() - 1)}, {"header changed", badHeader}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    out.clear();
    ASSERT_TRUE(core->BeginUpload(kVersion, size, now, &write, &refusal, &out));
    out.clear();
    EXPECT_FALSE(core->FinishUpload(write, c.file, &out));
    // Slot 2 now holds the stored upload, and the next free one is 4. Both cases name slot 4, so a
    // failed upload does not keep its slot.
    EXPECT_EQ(out, Packets{Report(2, 4, size)});
    EXPECT_EQ(core->Store().Get(4), nullptr);
  }
}

TEST(ReceivedHeader, EngineRewrittenHeaderPassesAndAnyOtherChangeDoesNot) {
  fixtures::TempFolder folder;
  const std::string path = folder.Write(
      "fw.tfw", fixtures::Concat(fixtures::HeaderOf({{"SYSTEM", "DSP"}, {"PROGRAM", "P"}, {"CRC", "1"}}), Bytes(9)));
  FirmwareHeader rewritten;
  std::string error;
  ASSERT_TRUE(LoadFirmwareFile(path, 1772000000, &rewritten, &error)) << error;
  const Bytes engine(rewritten.header, rewritten.header + kFirmwareHeaderSize);
  Bytes wdateChanged = engine;
  // Built from the whole range, so zero bytes inside the header do not cut it short. The positions
  // found in it hold for both copies, which have the same layout.
  const std::string text(engine.begin(), engine.end());
  // "WDATE=" has six characters, so + 7 is the second character of the value. The length and all
  // other entries stay as they were, and just the checksum can notice.
  wdateChanged[text.find("WDATE=") + 7] ^= 0x01;
  Bytes bldvrsSet = engine;
  bldvrsSet[text.find("BLDVRS=") + 7] = 'x';  // over its zero byte, so HCRC becomes part of its value

  struct Case {
    const char* name;
    Bytes block;
    bool accepted;
  };
  // The refused blocks fail for different reasons: a checksum that does not match, an HCRC that is
  // missing, not last or not a number, and text that does not parse. The argument false leaves out
  // the HCRC that HeaderOf otherwise adds, so a case can place its own or have none.
  const Case cases[] = {
      {"as the engine rewrites it (BLDVRS not covered)", engine, true},
      {"HCRC over every entry before it", fixtures::HeaderOf({{"SYSTEM", "A"}, {"PROGRAM", "B"}, {"CRC", "C"}}), true},
      {"WDATE changed", wdateChanged, false},
      {"BLDVRS run into HCRC", bldvrsSet, false},
      {"HCRC not last", fixtures::HeaderOf({{"SYSTEM", "A"}, {"HCRC", "00"}, {"PROGRAM", "B"}}, false), false},
      {"no HCRC", fixtures::HeaderOf({{"SYSTEM", "A"}}, false), false},
      {"HCRC not a number", fixtures::HeaderOf({{"SYSTEM", "A"}, {"HCRC", "zz"}}, false), false},
      {"unparsable", fixtures::RawBlock("ABCDEFGHIJKLMNOPQ=1"), false},
      {"all zero", Bytes(kFirmwareHeaderSize, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_EQ(sim::ReceivedHeaderAccepted(c.block.data(), &why), c.accepted) << why;
    // A reason is given exactly when the header is refused, so a caller can rely on the text being
    // there to log.
    EXPECT_EQ(why.empty(), c.accepted);
  }
}

}  // namespace
