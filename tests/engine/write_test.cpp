// Firmware writes over a COM session on a real pty, against a scripted
// bootloader; the write's deadlines run on a clock the test moves, except where
// the real spacing of blocks is the point.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "engine/firmware_file.h"
#include "engine/tag_table.h"
#include "engine_fixture.h"
#include "link_peers.h"
#include "pty_peer.h"
#include "tests/engine/fixtures.h"
#include "tests/kit/packets.h"

namespace {

using Lines = std::vector<std::string>;
using Packets = std::vector<Bytes>;

class ComWrite : public ClockedEngineFixture {
 protected:
  void Open(unsigned n) {
    recorder.reset(new PtyPeer(n));
    Send("CONNECT" + std::string(n < 10 ? "000" : "00") + std::to_string(n));
    Step();
    recorder->Receive(50);
    // An empty list keeps the session open however long a test runs.
    Inject(kit::ListHeader(1, 0));
  }
  Lines Inject(const Bytes& packet) {
    EXPECT_TRUE(recorder->SendPacketsTo(engine.InputDescriptor(), {packet}));
    return Step();
  }
  // What the engine sent, less its pings and status requests.
  Packets Sent() {
    Packets out;
    for (Bytes& p : recorder->Receive(40))
      if (p.size() < 2 || (p[1] != 0xC7 && p[1] != 0xCC)) out.push_back(std::move(p));
    return out;
  }

  // After the start answer: the blocks sent one by one, the first 501 ms on
  // and each next 51 ms after it; fewer than count when a step sent other
  // than one block.
  std::vector<Bytes> TakeBlocks(int count) {
    std::vector<Bytes> blocks;
    AdvanceAndStep(501);
    for (int i = 0; i < count; ++i) {
      Packets sent = Sent();
      EXPECT_EQ(sent.size(), 1u) << "block " << i;
      if (sent.size() != 1) break;
      blocks.push_back(std::move(sent[0]));
      AdvanceAndStep(51);
    }
    return blocks;
  }
  // The payloads of the first eight blocks: the 2048-byte header sent.
  static Bytes HeaderOf(const std::vector<Bytes>& blocks) {
    Bytes header;
    for (size_t i = 0; i < 8 && i < blocks.size(); ++i)
      header.insert(header.end(), blocks[i].begin() + 6, blocks[i].end());
    return header;
  }

  // A file of the header and imageBytes bytes of image.
  std::string File(size_t imageBytes) {
    return folder.Write(
        "fw.tfw", fixtures::Concat(fixtures::HeaderOf(
                                       {{"SYSTEM", "DSP"}, {"PROGRAM", "Main"}, {"CRC", "1234"}, {"VRS", "02010005"}}),
                                   std::vector<uint8_t>(imageBytes, 0x5A)));
  }
  // Starts a write and returns the token of its start request.
  uint8_t StartWrite(const std::string& path, uint32_t expectedSize) {
    Send("FWWRITE " + path);
    Step();
    Packets sent = Sent();
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1) return 0;
    const Bytes& start = sent[0];
    EXPECT_EQ(start.size(), 11u);
    EXPECT_EQ(Bytes(start.begin(), start.begin() + 6), (Bytes{0x80, 0xC4, 0x05, 0x00, 0x01, 0x02}));
    EXPECT_EQ(uint32_t(start[6] | start[7] << 8 | start[8] << 16 | start[9] << 24), expectedSize);
    return start[10];
  }

  fixtures::TempFolder folder;
  std::unique_ptr<PtyPeer> recorder;
};

uint32_t OffsetOf(const Bytes& block) { return block[2] | block[3] << 8 | block[4] << 16 | uint32_t(block[5]) << 24; }

TEST_F(ComWrite, FileOf2049BytesGoesAsNineBlocksFromTheRewrittenHeader) {
  Open(31);
  const std::string path = File(1);
  const uint8_t token = StartWrite(path, 2049);
  EXPECT_TRUE(Inject(kit::WriteStartTaken(token)).empty());
  const std::vector<Bytes> blocks = TakeBlocks(9);
  ASSERT_EQ(blocks.size(), 9u);
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(OffsetOf(blocks[i]), uint32_t(i) * 256);
    if (i < 8) {
      ASSERT_EQ(blocks[i].size(), 6u + 256) << "block " << i;
    }
  }
  const Bytes header = HeaderOf(blocks);
  EXPECT_EQ(blocks[8], (Bytes{0x80, 0xC5, 0x00, 0x08, 0x00, 0x00, 0x5A}));
  TTagTable sentTags;
  ASSERT_EQ(sentTags.ParseTags(header.data()), 0);
  EXPECT_STREQ(sentTags.Value("WINBLDVRS"), "1.1");
  EXPECT_NE(sentTags.FindTag("WDATE"), 0);
  EXPECT_EQ(sentTags.FindTag("HCRC"), sentTags.Count());

  EXPECT_EQ(Inject(kit::WriteAck(1024)), Lines{"@PROGRESS"});
  EXPECT_EQ(engine.progress, 44u);  // 4 of 9 blocks
  EXPECT_EQ(Inject(kit::WriteAck(2304)), (Lines{"New firmware file succesfully writed!", "@PROGRESS", "@ENDFWWRITE"}));
  EXPECT_EQ(engine.progress, 100u);
  Packets after = Sent();  // the probe of the last block, then a new list
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back(), (Bytes{0x80, 0xC0}));
}

TEST_F(ComWrite, OutOfOrderBitmapResendsTheMissingBlock) {
  Open(32);
  const uint8_t token = StartWrite(File(3000), 5048);
  Inject(kit::WriteStartTaken(token));
  AdvanceAndStep(501);
  for (int i = 0; i < 9; ++i) AdvanceAndStep(51);
  Packets first = Sent();
  ASSERT_GE(first.size(), 8u);
  // Blocks 0-2 held in order, 4 and 5 beyond the missing 3.
  Inject(kit::WriteAck(3 * 256, 0b0110));
  AdvanceAndStep(51);
  Packets next = Sent();
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(OffsetOf(next[0]), 3u * 256);
}

TEST_F(ComWrite, RefusalsEndTheWriteWithTheirLine) {
  struct Case {
    uint8_t status, reason;
    std::string line;
  } cases[] = {
      {0, 2, "Error: No enougth free space on disk!"},
      {0, 6, "Error: Too many files on disk!"},
      {0, 9, "Error start writing firmware on disk: unknown error 9!"},
      {1, 0, "Error: Already writing on disk!"},
  };
  Open(33);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const uint8_t token = StartWrite(File(10), 2058);
    EXPECT_TRUE(Inject({0x80, 0xC5, c.status, c.reason, uint8_t(token + 1)}).empty());  // another write's token
    EXPECT_EQ(Inject({0x80, 0xC5, c.status, c.reason, token}), (Lines{c.line, "@ENDFWWRITE"}));
    EXPECT_TRUE(AdvanceAndStep(600).empty());
  }
}

TEST_F(ComWrite, WriteWhileDisconnectedEndsByTheStartDeadline) {
  Send("FWWRITE " + File(10));
  Step();
  EXPECT_TRUE(AdvanceAndStep(499).empty());
  EXPECT_EQ(AdvanceAndStep(2),
            (Lines{"Error start writing firmware on disk: timeout for response from bootloader.", "@ENDFWWRITE"}));
  Send("FWWRITE " + File(10));
  Lines lines = Step();
  ASSERT_EQ(lines.size(), 1u);  // a new write may start
}

TEST_F(ComWrite, SecondWriteIsRefusedWhileOneRuns) {
  const std::string path = File(10);
  Send("FWWRITE " + path);
  Send("FWWRITE " + path);
  EXPECT_EQ(Step(), (Lines{"Try loading firmware file: " + path + "...", "Try loading firmware file: " + path + "...",
                           "Error: Firmware writing already started!"}));
}

TEST_F(ComWrite, FileThatShrinksDuringTheWriteEndsIt) {
  Open(34);
  const std::string path = File(1000);
  const uint8_t token = StartWrite(path, 3048);
  Inject(kit::WriteStartTaken(token));
  std::filesystem::resize_file(path, 2100);
  Lines lines;
  AdvanceAndStep(501);
  for (int i = 0; i < 12 && lines.empty(); ++i) lines = AdvanceAndStep(51);
  EXPECT_EQ(lines, (Lines{"Error writing firmware!", "@ENDFWWRITE"}));
}

// A file its front end checked (PostWrite) goes as its "FWWRITE" would at the
// write's moment: the header stamped then, from the tags that passed, whatever
// the file's header holds by now; the size announced and read the checked one.
TEST_F(ComWrite, CheckedFileGoesWithTheHeaderOfItsCheckStampedAtTheWrite) {
  Open(35);
  const std::string path = File(1);
  FirmwareHeader passed;
  ASSERT_EQ(CheckFirmwareFile(path, 0, &passed), FileFault::kNone);  // checked long before
  const CheckedFirmware checked = CheckedOf(passed, path);
  {
    // Changed after its check: a tag of the header, and one byte more.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(10);
    file.put('#');
    file.seekp(0, std::ios::end);
    file.put(0x5A);
  }
  const std::time_t before = std::time(nullptr);
  engine.PostWrite(checked);
  EXPECT_EQ(Step(), Lines{"Try loading firmware file: " + path + "..."});
  const std::time_t after = std::time(nullptr);
  Packets sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  const Bytes& start = sent[0];
  ASSERT_EQ(start.size(), 11u);
  EXPECT_EQ(Bytes(start.begin(), start.begin() + 10), (Bytes{0x80, 0xC4, 0x05, 0x00, 0x01, 0x02, 0x01, 0x08, 0, 0}));
  Inject(kit::WriteStartTaken(start[10]));
  const std::vector<Bytes> blocks = TakeBlocks(9);
  ASSERT_EQ(blocks.size(), 9u);
  const Bytes header = HeaderOf(blocks);
  EXPECT_EQ(blocks[8], (Bytes{0x80, 0xC5, 0x00, 0x08, 0x00, 0x00, 0x5A})) << "the checked 2049 bytes, no more";
  // The header "FWWRITE" of the checked file makes at this moment.
  std::fstream(path, std::ios::in | std::ios::out | std::ios::binary).seekp(10).put(passed.fileTags.EntryText(0)[10]);
  bool same = false;
  for (std::time_t t = before; t <= after && !same; ++t) {
    FirmwareHeader now;
    ASSERT_EQ(CheckFirmwareFile(path, t, &now), FileFault::kNone);
    same = Bytes(now.header, now.header + sizeof now.header) == header;
  }
  EXPECT_TRUE(same);
  EXPECT_EQ(Inject(kit::WriteAck(2304)), (Lines{"New firmware file succesfully writed!", "@PROGRESS", "@ENDFWWRITE"}));
}

TEST_F(ComWrite, CheckedFileThatShrankEndsTheWriteAsItsBlockIsRead) {
  Open(36);
  const std::string path = File(1000);
  FirmwareHeader passed;
  ASSERT_EQ(CheckFirmwareFile(path, std::time(nullptr), &passed), FileFault::kNone);
  std::filesystem::resize_file(path, 2100);
  engine.PostWrite(CheckedOf(passed, path));
  Step();
  Packets sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(uint32_t(sent[0][6] | sent[0][7] << 8 | sent[0][8] << 16 | sent[0][9] << 24), 3048u) << "the checked size";
  Inject(kit::WriteStartTaken(sent[0][10]));
  Lines lines;
  AdvanceAndStep(501);
  for (int i = 0; i < 12 && lines.empty(); ++i) lines = AdvanceAndStep(51);
  EXPECT_EQ(lines, (Lines{"Error writing firmware!", "@ENDFWWRITE"}));
  EXPECT_EQ(engine.outcome(EngineJob::kWrite).reason, OutcomeReason::kFileRejected);
  EXPECT_EQ(engine.outcome(EngineJob::kWrite).code, static_cast<uint32_t>(FileFault::kImageLost));
}

class ComWriteRealTime : public EngineFixture {};

TEST_F(ComWriteRealTime, BlocksAreNeverCloserThan50Ms) {
  fixtures::TempFolder folder;
  PtyPeer recorder(35);
  Send("CONNECT0035");
  Step();
  recorder.Receive(30);
  const std::string path = folder.Write(
      "fw.tfw", fixtures::Concat(fixtures::HeaderOf({{"SYSTEM", "DSP"}, {"PROGRAM", "Main"}, {"CRC", "1"}}),
                                 std::vector<uint8_t>(1500, 1)));
  Send("FWWRITE " + path);
  Step();
  Packets start = recorder.Receive(30);
  ASSERT_EQ(start.size(), 1u);
  recorder.SendPacket(kit::WriteStartTaken(start[0][10]));
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < until) {
    Step();
    for (auto& p : recorder.Receive(5)) {
      if (p.size() > 2 && p[1] == 0xC5) arrivals.push_back(std::chrono::steady_clock::now());
    }
  }
  ASSERT_GE(arrivals.size(), 10u);
  for (size_t i = 1; i < arrivals.size(); ++i) {
    // The pty and the test's own polling add jitter; the engine's spacing is what is bounded.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[i] - arrivals[i - 1]).count(), 40);
  }
}

}  // namespace
