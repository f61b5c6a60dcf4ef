// The real boot engine against the simulated recorder over loopback UDP, in
// real time. The simulator's event loop is polled from the test's thread
// between the engine's steps, as a front end's timer would step the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/boot_engine.h"
#include "engine/bootloader_packets.h"
#include "engine/cp1251_texts.h"
#include "engine/text_channel.h"
#include "tests/engine/link_peers.h"
#include "tools/sim/bootloader_core.h"
#include "tools/sim/sim_log.h"
#include "tools/sim/udp_link.h"

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

bool Has(const Lines& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

bool HasContaining(const Lines& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
}

class SimAndEngine : public ::testing::Test {
 protected:
  void Start(const sim::BootloaderCore::Options& options) {
    core = std::make_unique<sim::BootloaderCore>(options, [this](const std::string& line) { simLog.push_back(line); });
    link = std::make_unique<sim::UdpLink>(io, asio::ip::make_address("127.0.0.1"), 0, *core, quiet);
    enginePort = FreeUdpPort();
  }

  void Send(const std::string& command) { ASSERT_TRUE(PostText(engine.commandChannel(), command)); }

  // Steps engine and simulator every few milliseconds until a line equal to
  // `wanted` arrives or the time is up; returns the milliseconds it took, or -1.
  // Every line goes into `lines`.
  int64_t RunUntil(const std::string& wanted, int timeoutMs) {
    const auto start = Clock::now();
    const auto until = start + std::chrono::milliseconds(timeoutMs);
    bool found = false;
    while (!found && Clock::now() < until) {
      engine.Proceed();
      reader.Drain(engine.outputChannel(), [&](const char* text, size_t n) {
        lines.emplace_back(text, n);
        if (!wanted.empty() && lines.back() == wanted) found = true;
      });
      io.poll();
      if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!found) return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  }
  void RunFor(int ms) { RunUntil("", ms); }

  // Destroyed from the bottom up: the engine (which sends its close greetings)
  // before the simulator's link, the io_context last.
  asio::io_context io;
  sim::SimLog quiet{false};
  std::vector<std::string> simLog;
  std::unique_ptr<sim::BootloaderCore> core;
  std::unique_ptr<sim::UdpLink> link;
  uint16_t enginePort = 0;
  BootEngine engine;
  LineReader reader;
  Lines lines;
};

// The first challenge, the first echo of the token and the first list header
// lost: the engine asks again each time and the simulator answers as a
// recorder does (a fresh challenge for each login request, the whole list
// again), so the session logs in and its list is published at 3 s as ever.
TEST_F(SimAndEngine, LostChallengeEchoAndListHeaderAreAskedForAgain) {
  sim::BootloaderCore::Options options;
  options.dropFirstAnswer = {bootloader::kLogin, bootloader::kParamAnswer, bootloader::kListHeader};
  Start(options);
  Send(NetConnectCommand(link->LocalPort(), enginePort, "123456"));
  ASSERT_NE(RunUntil("@CONNECTED", 200), -1);
  ASSERT_NE(RunUntil("@RENEW_LIST", 4000), -1);
  EXPECT_TRUE(engine.IsConnected());
  EXPECT_TRUE(core->LoggedIn());
  EXPECT_EQ(engine.firmwareCount, sim::FirmwareStore::kDemoImages);
  auto count = [this](const std::string& part) {
    return std::count_if(simLog.begin(), simLog.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  };
  for (const char* code : {"0x44", "0x8a", "0xc0"}) EXPECT_EQ(count(std::string("answer ") + code + " dropped"), 1);
  // The request whose challenge was lost, one more for a challenge, one more
  // after the lost echo (more only if this machine stalled for 100 ms).
  EXPECT_GE(count("login request, challenge sent"), 3);
  EXPECT_GE(count("list request,"), 2);
  EXPECT_FALSE(Has(lines, "Error reading firmwares list!"));
}

TEST_F(SimAndEngine, RightPasswordConnectsListsErasesBootsAndRestarts) {
  sim::BootloaderCore::Options options;
  options.modules = true;
  // The engine must ask for it again and still get the whole list in time.
  options.dropChunk = true;
  options.dropRecord = 2;
  options.dropChunkIndex = 1;
  Start(options);
  const sim::FirmwareStore store = core->Store();

  Send(NetConnectCommand(link->LocalPort(), enginePort, "123456"));
  ASSERT_NE(RunUntil("@CONNECTED", 200), -1);
  RunFor(700);
  EXPECT_TRUE(core->LoggedIn());
  EXPECT_TRUE(engine.IsConnected()) << "the login must complete within 500 ms";
  // The report sent once after the login, before any status record.
  EXPECT_TRUE(Has(lines, std::string("@STATUS: ") + cp1251::kVersionText + " SAM3S4 0.0.0., SAM3S4(2) 0.0.0."));

  // Published when the list deadline runs out, 3 s after the open.
  ASSERT_NE(RunUntil("@RENEW_LIST", 3500), -1);
  EXPECT_TRUE(Has(lines, "Firmwares list successfully readed!"));
  EXPECT_TRUE(HasContaining(simLog, "chunks sent again")) << "the dropped chunk was not asked for";
  ASSERT_EQ(engine.firmwareCount, sim::FirmwareStore::kDemoImages);
  unsigned record = 0;
  for (unsigned slot = 0; slot < sim::FirmwareStore::kSlots; ++slot) {
    const sim::FirmwareStore::Image* image = store.Get(slot);
    if (!image) continue;
    SCOPED_TRACE(record);
    TTagTable expected;
    expected.ParseTags(image->block.data());
    const TTagTable* got = engine.GetFirmwareTags(record);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->Count(), expected.Count());
    for (unsigned i = 0; i < expected.Count(); ++i) EXPECT_STREQ(got->EntryText(i), expected.EntryText(i));
    EXPECT_EQ(engine.firmwareSize[record], image->size);
    ++record;
  }
  EXPECT_EQ(engine.GetFirmwareVersion(2), "2.0.16");
  EXPECT_NE(engine.GetFirmwareTags(2)->Value("NOTES"), nullptr);

  // The window's erase button sends the row number.
  Send("ERASE 2");
  ASSERT_NE(RunUntil("Firmware succesfully erased!", 1000), -1);
  ASSERT_NE(RunUntil("@RENEW_LIST", 3500), -1);
  ASSERT_EQ(engine.firmwareCount, sim::FirmwareStore::kDemoImages - 1);
  EXPECT_EQ(engine.GetFirmwareVersion(2), "1.5.12");
  EXPECT_EQ(core->Store().Get(3), nullptr);

  Send("BOOT 0");
  ASSERT_NE(RunUntil("Firmware succesfully booted!", 1000), -1);
  EXPECT_EQ(core->BootedSlot(), 0);

  Send("RESETDSP1");
  ASSERT_NE(RunUntil("Resetting DSP1...", 200), -1);
  RunFor(400);
  EXPECT_EQ(core->RestartsAccepted(), 1u);
  EXPECT_EQ(core->RestartsRefused(), 0u);

  // By now the engine's status poll (every 5 s) has read the records; state 6
  // makes it ask for the modules, and the reports show the main unit's versions.
  ASSERT_NE(RunUntil(std::string("@STATUS: ") + cp1251::kVersionText + " SAM3S4 1.2.3., SAM3S4(2) 1.1.7.", 3000), -1);
  EXPECT_TRUE(HasContaining(lines, std::string("@ADVRS:") + cp1251::kSlotText + "1: " + cp1251::kTypeDl52));
  EXPECT_TRUE(engine.IsConnected());

  Send("DISCONNECT");
  RunFor(300);
  EXPECT_EQ(core->SessionLink(), sim::LinkId::kNone);
}

TEST_F(SimAndEngine, WrongPasswordIsClosedByTheLoginDeadline) {
  Start(sim::BootloaderCore::Options());
  Send(NetConnectCommand(link->LocalPort(), enginePort, "654321"));
  ASSERT_NE(RunUntil("@CONNECTED", 200), -1);
  const auto opened = Clock::now();
  ASSERT_NE(RunUntil("@DISCONNECTED", 2000), -1);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - opened).count();
  EXPECT_GE(ms, 450);
  EXPECT_LE(ms, 1500);
  EXPECT_TRUE(HasContaining(lines, "Close network session from ip 127.0.0.1"));
  EXPECT_FALSE(core->LoggedIn());
  EXPECT_TRUE(HasContaining(simLog, "login response, wrong"));
  EXPECT_FALSE(engine.IsConnected());
}

}  // namespace
