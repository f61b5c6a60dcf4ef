// Firmware writes over the COM port, end to end: the real engine on a real pty
// against the simulated recorder's bootloader, in real time.
#include <gtest/gtest.h>

#include <ctime>

#include "tests/tools/sim/sim_write_rig.h"

namespace {

using namespace simwrite;
using sim::BootloaderCore;
using sim::FirmwareStore;

// Writes firmware files through the real engine to a simulated recorder and checks both ends: the
// engine's printed lines, and the simulator's log and image store. Write sends the command, runs
// until the engine reports the end, and returns the lines printed since, so earlier output does
// not affect the counts. The tests cover a plain write, dropped blocks and a refused start. Each
// case needs the simulator started before the engine connects, and the table-driven tests close
// the old session and drop the old pty before starting the next simulator.
class ComWrite : public SimWriteRig {
 protected:
  // The engine's lines from the write's start to its "@ENDFWWRITE" (at most timeoutMs).
  Lines Write(const std::string& path, int timeoutMs) {
    const size_t from = lines.size();
    Send("FWWRITE " + path);
    EXPECT_TRUE(RunUntil("@ENDFWWRITE", timeoutMs)) << "the write did not end";
    RunFor(30);  // a report that follows the last acknowledgement
    return Lines(lines.begin() + from, lines.end());
  }
};

TEST_F(ComWrite, FileOf2049BytesIsStoredListedAndReported) {
  StartSim(BootloaderCore::Options(), {}, true);
  ConnectCom(41);
  const std::string path = MakeFirmware(folder, 1);
  // The two clock readings bracket the write and give IsRewrittenFile its time window, since the
  // stored file is not a plain copy of the source.
  const std::time_t before = std::time(nullptr);
  const Lines written = Write(path, 3000);
  const std::time_t after = std::time(nullptr);

  EXPECT_EQ(CountOf(written, "New firmware file succesfully writed!"), 1u);
  EXPECT_EQ(CountOf(written, "@ENDFWWRITE"), 1u);
  EXPECT_EQ(CountOf(written, "Start writing firmware to SAM3S4: version: 2.1.5, length: 2049."), 1u);
  EXPECT_EQ(CountOf(written, "Successfully writed firmware to SAM3S4: version: 2.1.5, length: 2049."), 1u);
  // Progress is a percentage and must end at its full value.
  EXPECT_EQ(engine.progress, 100u);
  // Nine blocks, the last with the one byte of image, each once.
  for (unsigned b = 0; b < 8; ++b)
    EXPECT_EQ(CountOf(simLog, "serial: write block " + std::to_string(b) + " (offset " + std::to_string(b * 256) +
                                  ", 256 bytes), held, acknowledged: next " + std::to_string(b + 1)),
              1u)
        << "block " << b;
  EXPECT_TRUE(HasContaining(simLog, "serial: write block 8 (offset 2048, 1 bytes), the last: stored in slot 2"));

  // Slot 2 is the first free one among the demo images.
  const FirmwareStore::Image* image = Core().Store().Get(2);
  ASSERT_NE(image, nullptr);
  // The file pointer is checked apart from the image because an image can exist without one, and
  // the next check dereferences it.
  ASSERT_NE(image->file, nullptr);
  EXPECT_TRUE(IsRewrittenFile(*image->file, path, before, after));
  EXPECT_EQ(image->version, kFirmwareVersion);
  EXPECT_EQ(image->size, 2049u);

  // The list the engine asked for after the write shows it as record 2.
  ASSERT_TRUE(RunUntil("@RENEW_LIST", 4000));
  // The demo images fill slots 0, 1, 3 and 5. With slot 2 taken as well, record 2 is the new file
  // and the former record 2 moves to 3.
  ASSERT_EQ(engine.firmwareCount, FirmwareStore::kDemoImages + 1);
  const TTagTable* tags = engine.GetFirmwareTags(2);
  ASSERT_NE(tags, nullptr);
  // The tags are compared with those of the stored file, not the source, because the write changes
  // the header.
  TTagTable sent;
  ASSERT_EQ(sent.ParseTags(image->file->data()), 0);
  EXPECT_EQ(fixtures::Texts(*tags), fixtures::Texts(sent));
  EXPECT_EQ(engine.GetFirmwareVersion(2), "2.1.5");
  EXPECT_EQ(engine.firmwareSize[2], 2049u);
}

TEST_F(ComWrite, OutOfOrderAcknowledgementsStillStoreTheWholeImage) {
  struct Case {
    const char* name;
    // How many blocks go by per acknowledgement: 1 confirms each, 3 every third.
    uint32_t ackEvery;
    std::vector<uint32_t> drop;
  };
  const Case cases[] = {
      {"every block, block 3 dropped once", 1, {3}},
      {"every third block, blocks 2 and 9 dropped once", 3, {2, 9}},
  };
  unsigned com = 42;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BootloaderCore::Options options;
    options.ackEvery = c.ackEvery;
    options.dropBlocks = c.drop;
    // The simulator's log and the engine's lines are kept across cases, so text from the previous
    // case could satisfy this one's checks.
    simLog.clear();
    lines.clear();
    engine.CloseSession();
    pty_.reset();
    StartSim(options, {}, true);
    ConnectCom(com++);
    // 14 blocks, the last one short.
    const std::string path = MakeFirmware(folder, 6 * 256 - 100);
    const std::time_t before = std::time(nullptr);
    const Lines written = Write(path, 5000);
    const std::time_t after = std::time(nullptr);

    EXPECT_EQ(CountOf(written, "New firmware file succesfully writed!"), 1u);
    EXPECT_EQ(CountOf(written, "@ENDFWWRITE"), 1u);
    // Dropped blocks must be recovered without the engine printing an error.
    EXPECT_FALSE(HasContaining(written, "Error"));
    // The file has 2048 + 1436 = 3484 bytes, so the short block is number 13. The dropped ones, up
    // to 9, are full, hence the 256 bytes in the text.
    for (uint32_t b : c.drop) {
      const std::string block = "serial: write block " + std::to_string(b) + " ";
      EXPECT_TRUE(
          HasContaining(simLog, block + "(offset " + std::to_string(b * 256) + ", 256 bytes), dropped on purpose"));
    }
    // The dropped blocks made the simulator name held blocks beyond the missing one.
    EXPECT_TRUE(HasContaining(simLog, ", bitmap 0x"));
    const FirmwareStore::Image* image = Core().Store().Get(2);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->file, nullptr);
    EXPECT_TRUE(IsRewrittenFile(*image->file, path, before, after));
  }
}

TEST_F(ComWrite, RefusedStartEndsTheWriteWithItsReason) {
  struct Case {
    const char* name;
    bool refuse;
    uint8_t reason;
    bool fillStore;
    const char* line;
  };
  // The last case sets no refusal option: the full store alone must lead to the same message as
  // reason 6.
  const Case cases[] = {
      {"no free space", true, 2, false, "Error: No enougth free space on disk!"},
      {"too many files", true, 6, false, "Error: Too many files on disk!"},
      {"another reason", true, 9, false, "Error start writing firmware on disk: unknown error 9!"},
      {"every slot taken", false, 0, true, "Error: Too many files on disk!"},
  };
  unsigned com = 45;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BootloaderCore::Options options;
    options.refuseWrite = c.refuse;
    options.refuseWriteReason = c.reason;
    lines.clear();
    engine.CloseSession();
    pty_.reset();
    StartSim(options, {}, true);
    if (c.fillStore) {
      // An empty block is enough here, as the images only have to occupy slots until FreeSlot
      // turns negative.
      uint8_t block[TTagTable::kBlockSize] = {};
      while (Core().Store().FreeSlot() >= 0) Core().Store().Put(block, 1, 2048);
    }
    // Counted after the store was filled, so the comparison at the end shows that the refused
    // write added nothing.
    const unsigned images = Core().Store().Count();
    ConnectCom(com++);
    const auto start = Clock::now();
    const Lines written = Write(MakeFirmware(folder, 1000), 1000);
    // The write has 1000 ms to end, and this limit includes the 30 ms Write keeps running
    // afterwards.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(400)) << "ended by the time-out, not the refusal";
    EXPECT_EQ(CountOf(written, c.line), 1u);
    EXPECT_EQ(CountOf(written, "@ENDFWWRITE"), 1u);
    // This line belongs to an accepted start, so it must not appear after a refusal.
    EXPECT_FALSE(HasContaining(written, "Start writing firmware to"));
    EXPECT_EQ(Core().Store().Count(), images);
    // A refused start must not leave the simulator with a write open.
    EXPECT_FALSE(Core().Writing());
  }
}

}  // namespace
