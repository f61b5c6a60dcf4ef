// Firmware writes over the network, end to end: the real engine and its file
// sender over loopback UDP against the simulated recorder's bootloader and file
// receiver, with a faulty link on the upload's datagrams, in real time.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "tests/tools/sim/sim_write_rig.h"

namespace {

using namespace simwrite;
using sim::BootloaderCore;
using sim::FirmwareStore;
using sim::UploadReceiver;

class NetworkWrite : public SimWriteRig {
 protected:
  // The engine's lines from the write's start to its "@ENDFWWRITE"; *ms: how long that took.
  Lines Write(const std::string& path, int timeoutMs, int64_t* ms = nullptr) {
    const size_t from = lines.size();
    const auto start = Clock::now();
    Send("FWWRITE " + path);
    EXPECT_TRUE(RunUntil("@ENDFWWRITE", timeoutMs)) << "the write did not end";
    if (ms) *ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    RunFor(30);
    return Lines(lines.begin() + from, lines.end());
  }
};

TEST_F(NetworkWrite, LossyUploadIsStoredListedAndReported) {
  struct Case {
    const char* name;
    size_t imageBytes;
    uint32_t rate;  // bytes per second each way, 0 no limit
    uint64_t seed;
    const char* length;
  };
  const Case cases[] = {
      // Long enough for several of the engine's 500 ms polls.
      {"60 kB at 50 kB/s", 60000, 50000, 20260302, "62048"},
      // Over while the sender still paces its first sessions: a receiver that
      // named the unsent tail as lost made the sender skip it.
      {"20 kB, no rate limit", 20000, 0, 1, "22048"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BootloaderCore::Options core;
    core.seed = c.seed;
    UploadReceiver::Options upload;
    // 5 % lost each way; the start datagram is spared, since the sender sends it once.
    upload.in.loss = upload.out.loss = 0.05;
    upload.in.rate = upload.out.rate = c.rate;
    lines.clear();
    progress.clear();
    engine.CloseSession();
    StartSim(core, upload);
    ConnectNetwork();
    const std::string path = MakeFirmware(folder, c.imageBytes);
    const std::time_t before = std::time(nullptr);
    const Lines written = Write(path, 10000);
    const std::time_t after = std::time(nullptr);

    EXPECT_EQ(CountOf(written, "New firmware file succesfully writed!"), 1u);
    EXPECT_EQ(CountOf(written, "@ENDFWWRITE"), 1u);
    EXPECT_EQ(CountOf(written, "Error writing firmware!"), 0u);
    const std::string report = std::string("firmware to SAM3S4: version: 2.1.5, length: ") + c.length + ".";
    EXPECT_EQ(CountOf(written, "Start writing " + report), 1u);
    EXPECT_EQ(CountOf(written, "Successfully writed " + report), 1u);
    EXPECT_FALSE(fixtures::HasUploadCopy(path));
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << ::testing::PrintToString(progress);
    if (c.rate) {
      EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](uint32_t p) { return p > 0 && p < 100; }))
          << ::testing::PrintToString(progress);
    }
    EXPECT_EQ(progress.back(), 100u);
    EXPECT_GT(Upload().Inbound().Tally().lost, 0u);
    EXPECT_GT(Upload().Outbound().Tally().lost, 0u);

    const FirmwareStore::Image* image = Core().Store().Get(2);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->file, nullptr);
    EXPECT_TRUE(IsRewrittenFile(*image->file, path, before, after));
    // The upload's id is the version word, least significant byte first.
    EXPECT_EQ(image->version, kFirmwareVersion);

    if (&c != &cases[0]) continue;  // the list once is enough
    ASSERT_TRUE(RunUntil("@RENEW_LIST", 4000));
    ASSERT_EQ(engine.firmwareCount, FirmwareStore::kDemoImages + 1);
    TTagTable sent;
    ASSERT_EQ(sent.ParseTags(image->file->data()), 0);
    ASSERT_NE(engine.GetFirmwareTags(2), nullptr);
    EXPECT_EQ(fixtures::Texts(*engine.GetFirmwareTags(2)), fixtures::Texts(sent));
    EXPECT_EQ(engine.GetFirmwareVersion(2), "2.1.5");
    EXPECT_EQ(engine.firmwareSize[2], image->size);
  }
}

TEST_F(NetworkWrite, SlowRecorderStillStoresTheWholeUpload) {
  struct Case {
    const char* name;
    int64_t serviceNs;
    size_t buffer;
    bool losses;  // whether the sender's bursts overflow the buffer
  };
  const Case cases[] = {
      {"2 ms a datagram, room for the bursts", 2'000'000, 64, false},
      // Of each burst of four, one waits beside the one in service and the rest
      // are lost: only the sender's resends bring them.
      {"1 ms a datagram, room for one", 1'000'000, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UploadReceiver::Options upload;
    upload.service.serviceNs = c.serviceNs;
    upload.service.buffer = c.buffer;
    lines.clear();
    engine.CloseSession();
    StartSim({}, upload);
    ConnectNetwork();
    const std::string path = MakeFirmware(folder, 20000);
    const std::time_t before = std::time(nullptr);
    int64_t ms = 0;
    const Lines written = Write(path, 20000, &ms);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(CountOf(written, "New firmware file succesfully writed!"), 1u);
    EXPECT_EQ(CountOf(written, "Error writing firmware!"), 0u);
    const FirmwareStore::Image* image = Core().Store().Get(2);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->file, nullptr);
    EXPECT_TRUE(IsRewrittenFile(*image->file, path, before, after));
    const sim::ServiceQueue::Counts& counts = Upload().Service().Tally();
    EXPECT_GE(counts.served, (22048u + 255) / 256) << "every packet once at least; " << ms << " ms";
    EXPECT_EQ(counts.lost > 0, c.losses) << counts.lost << " lost, " << ms << " ms";
  }
}

TEST_F(NetworkWrite, ReceiverThatRefusesOrNeverAnswersEndsTheWriteAsFailed) {
  struct Case {
    const char* name;
    uint32_t refuseCode;
    bool refuseWrite;
    bool silent;
    bool fillStore;
    int minMs, maxMs;
  };
  // The sender waits 3 s for a start confirmation; the engine looks every 500 ms.
  const Case cases[] = {
      {"never answers", 0, false, true, false, 2900, 5000},
      {"refuses the upload as told", 5, false, false, false, 0, 1500},
      {"refuses every write as told", 0, true, false, false, 0, 1500},
      {"refuses: every slot taken", 0, false, false, true, 0, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UploadReceiver::Options upload;
    upload.refuseCode = c.refuseCode;
    upload.silent = c.silent;
    lines.clear();
    engine.CloseSession();
    BootloaderCore::Options core;
    core.refuseWrite = c.refuseWrite;
    core.refuseWriteReason = 2;
    StartSim(core, upload);
    if (c.fillStore) {
      uint8_t block[TTagTable::kBlockSize] = {};
      while (Core().Store().FreeSlot() >= 0) Core().Store().Put(block, 1, 2048);
    }
    const unsigned images = Core().Store().Count();
    ConnectNetwork();
    const std::string path = MakeFirmware(folder, 5000);
    int64_t ms = 0;
    const Lines written = Write(path, 6000, &ms);
    EXPECT_EQ(CountOf(written, "Error writing firmware!"), 1u);
    EXPECT_EQ(CountOf(written, "@ENDFWWRITE"), 1u);
    EXPECT_EQ(CountOf(written, "New firmware file succesfully writed!"), 0u);
    EXPECT_FALSE(HasContaining(written, "Start writing firmware to"));
    EXPECT_GE(ms, c.minMs);
    EXPECT_LE(ms, c.maxMs);
    EXPECT_FALSE(fixtures::HasUploadCopy(path));
    EXPECT_EQ(Core().Store().Count(), images);
  }
}

}  // namespace
