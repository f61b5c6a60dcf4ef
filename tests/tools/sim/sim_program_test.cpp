// The bootkiv-sim program itself, run as the user runs it: a network write
// with lossy uploads into a --store directory that the next run lists again,
// and a simulator killed before a write.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "tests/tools/sim/sim_process.h"
#include "tests/tools/sim/sim_write_rig.h"

// Drives the engine over loopback UDP against a simulator in a process of its own. The SimWriteRig
// fixture supplies the engine, its collected output lines and a temporary folder, while SimProcess
// starts the program and learns the port it chose. StartSim is not called here, so ConnectNetwork
// must be given that port.
extern char** environ;

namespace {

using namespace simwrite;

class SimProgram : public SimWriteRig {};

TEST_F(SimProgram, StoreDirectoryKeepsTheWrittenImageForTheNextRun) {
  const std::string dir = folder.Path("store");
  const std::string path = MakeFirmware(folder, 20000);
  // The sent header carries a time, so the seconds taken before and after the write bound the
  // headers IsRewrittenFile tries.
  const std::time_t before = std::time(nullptr);
  {
    SimProcess sim({"--port", "0", "--store", dir, "--seed", "99", "--upload-loss", "0.05"});
    ASSERT_NE(sim.Port(), 0);
    ConnectNetwork(sim.Port());
    Send("FWWRITE " + path);
    ASSERT_TRUE(RunUntil("@ENDFWWRITE", 6000));
    EXPECT_EQ(CountOf(lines, "New firmware file succesfully writed!"), 1u);
    EXPECT_EQ(CountOf(lines, "Successfully writed firmware to SAM3S4: version: 2.1.5, length: 22048."), 1u);
    engine.CloseSession();
    // SIGTERM must lead to an ordinary exit with code 0; death by the signal itself would fail
    // WIFEXITED.
    const int status = sim.Stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::time_t after = std::time(nullptr);
  EXPECT_TRUE(IsRewrittenFile(fixtures::ReadAll(dir + "/slot2.tfw"), path, before, after));

  lines.clear();
  SimProcess again({"--port", "0", "--store", dir});
  ASSERT_NE(again.Port(), 0);
  ConnectNetwork(again.Port());
  ASSERT_TRUE(RunUntil("@RENEW_LIST", 4000));
  ASSERT_EQ(engine.firmwareCount, sim::FirmwareStore::kDemoImages + 1);
  EXPECT_EQ(engine.GetFirmwareVersion(2), "2.1.5");
  // 2048 bytes of header plus the 20000 of image.
  EXPECT_EQ(engine.firmwareSize[2], 22048u);
}

// Whoever reads the ready lines may stop it at once: SIGTERM or SIGINT then is
// still the interrupt that ends it with status 0, never the signal's default.
TEST_F(SimProgram, StoppedRightAfterItsReadyLinesExitsCleanly) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's runtime defers a signal to its next intercepted call and
  // now and then loses one that comes while the program starts.
  GTEST_SKIP() << "signals at start-up are not reliably delivered under ThreadSanitizer";
#endif
  for (int signal : {SIGTERM, SIGINT}) {
    for (int run = 0; run < 20; ++run) {
      SimProcess sim({"--port", "0", "--count", "2"}, 2);
      ASSERT_EQ(sim.Ports().size(), 2u);
      const int status = sim.Stop(signal);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "signal " << signal << ", run " << run << ": wait status " << status;
    }
  }
}

TEST_F(SimProgram, KilledSimulatorEndsTheWriteAsFailed) {
  SimProcess sim({"--port", "0"});
  ASSERT_NE(sim.Port(), 0);
  ConnectNetwork(sim.Port());
  // Stop also waits for the process to end, so nothing can answer once FWWRITE is posted.
  sim.Stop(SIGKILL);
  const std::string path = MakeFirmware(folder, 5000);
  const auto start = Clock::now();
  Send("FWWRITE " + path);
  ASSERT_TRUE(RunUntil("@ENDFWWRITE", 6000));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(5000));
  EXPECT_EQ(CountOf(lines, "Error writing firmware!"), 1u);
  EXPECT_EQ(CountOf(lines, "@ENDFWWRITE"), 1u);
  EXPECT_FALSE(fixtures::HasUploadCopy(path));
}

}  // namespace
