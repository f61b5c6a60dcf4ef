// bootkiv-cli inspect and pack run as programs on files that are not what they
// seem: a FIFO or a device that would block an open, a file whose size does not
// fit the 32 bits a write announces, an endless image, a name with control
// bytes, and a header whose rewrite cannot carry its checksum.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/cli_harness.h"

namespace {

using namespace clitest;

constexpr int kQuickLimitMs = 10000;
const off_t k4GiB = off_t{1} << 32;

class FileCommandsTest : public ::testing::Test {
 protected:
  ProgramRun Cli(std::vector<std::string> args) {
    args.insert(args.begin(), BOOTKIV_CLI);
    return Spawn(args, {"HOME=" + folder_.path()}, kQuickLimitMs);
  }
  // A valid *.tfw file of the given size: a packed header, the rest sparse zeros.
  std::string Sized(const std::string& name, off_t size) {
    const std::string image = folder_.Write(name + ".bin", "");
    const std::string out = folder_.path() + "/" + name;
    ProgramRun packed = Cli({"pack", "--image", image, "-o", out, "SYSTEM=S", "PROGRAM=P", "CRC=1"});
    EXPECT_EQ(packed.code, 0) << packed.err;
    EXPECT_EQ(::truncate(out.c_str(), size), 0);
    return out;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder_.path()))
      names.push_back(item.path().filename());
    return names;
  }

  TempFolder folder_;
};

TEST_F(FileCommandsTest, InspectRefusesAFifoADeviceAndAFileOver4GiBAtOnce) {
  const std::string fifo = folder_.path() + "/fifo.tfw";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = Sized("huge.tfw", k4GiB + 100);
  struct Case {
    const char* name;
    std::string file;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"a FIFO", fifo, "Error firmware file: " + fifo + " is not a regular file!"},
      {"a device", "/dev/zero", "Error firmware file: /dev/zero is not a regular file!"},
      {"4 GiB + 100 bytes", huge, "Error firmware file: " + huge + " is larger than 4294967295 bytes!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = Cli({"inspect", c.file});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, c.line + "\n");
    EXPECT_FALSE(Contains(run.out, "Size:")) << run.out;
    EXPECT_LT(run.seconds, 5.0);
  }
  // The largest size that fits is taken as it is.
  ProgramRun largest = Cli({"inspect", Sized("largest.tfw", k4GiB - 1)});
  EXPECT_EQ(largest.code, 0) << largest.err;
  EXPECT_TRUE(Contains(largest.out, "Size: 4294967295 bytes (image 4294965247 bytes)\n")) << largest.out;
}

// The rewrite replaces HCRC by four entries: over 60 the header as sent holds
// more than a tag block takes (64), and at 62 and 63 no HCRC at all.
TEST_F(FileCommandsTest, InspectWarnsOfAHeaderTooFullForItsRewrite) {
  const std::string image = folder_.Write("image.bin", "abc");
  struct Case {
    unsigned entries;  // HCRC included
    std::string warning;
  };
  const std::string tail =
      ", more than the recorder takes, and the recorder will refuse it after the whole upload. "
      "At most 60 entries (HCRC included) are sent whole.\n";
  const std::vector<Case> cases = {
      {60, ""},
      {61, "the header has 61 entries; as sent it has 64" + tail},
      {62, "the header has 62 entries; as sent it has 64 and no HCRC" + tail},
      {63, "the header has 63 entries; as sent it has 64 and no HCRC" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    const std::string out = folder_.path() + "/full" + std::to_string(c.entries) + ".tfw";
    std::vector<std::string> args = {"pack", "--image", image, "-o", out, "SYSTEM=S", "PROGRAM=P", "CRC=1"};
    for (unsigned i = 4; i < c.entries; ++i) args.push_back("T" + std::to_string(i) + "=v");
    ProgramRun packed = Cli(args);
    ASSERT_EQ(packed.code, 0) << packed.err;
    ProgramRun run = Cli({"inspect", out});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, c.warning.empty() ? "" : "bootkiv-cli inspect: warning: " + c.warning);
  }
}

TEST_F(FileCommandsTest, PackRefusesAnImageTooBigForAWrite) {
  const std::string image = folder_.Write("big.bin", "");
  ASSERT_EQ(::truncate(image.c_str(), k4GiB - 2048), 0);  // one byte too many
  ProgramRun run = Cli({"pack", "--image", image, "-o", folder_.path() + "/out.tfw", "SYSTEM=S", "PROGRAM=P", "CRC=1"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "bootkiv-cli pack: the image '" + image +
                         "' is larger than 4294965247 bytes: the file would be larger than the 4294967295 bytes a "
                         "write can announce\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"big.bin"});
}

// An endless image is cut short by a signal: the temporary file goes with it.
TEST_F(FileCommandsTest, PackInterruptedLeavesNoTemporaryFile) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const pid_t pid = fork();
    if (pid == 0) {
      setsid();
      const std::string out = folder_.path() + "/out.tfw";
      execl(BOOTKIV_CLI, BOOTKIV_CLI, "pack", "--image", "/dev/zero", "-o", out.c_str(), "SYSTEM=S", "PROGRAM=P",
            "CRC=1", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Until its temporary file has grown, so that the signal comes mid-copy.
    bool growing = false;
    for (int i = 0; i < 1000 && !growing; ++i) {
      for (const std::string& name : Names()) {
        std::error_code ignored;
        growing = growing || (name.rfind(".out.tfw.", 0) == 0 &&
                              std::filesystem::file_size(folder_.path() + "/" + name, ignored) > 1000000);
      }
      if (!growing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(growing);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_TRUE(Names().empty()) << Names().front();
  }
}

TEST_F(FileCommandsTest, PackShowsControlBytesOfTheOutputNameEscaped) {
  const std::string image = folder_.Write("image.bin", "abc");
  const std::string out = folder_.path() + "/a\x1b[2Jb.tfw";
  ProgramRun run = Cli({"pack", "--image", image, "-o", out, "SYSTEM=S", "PROGRAM=P", "CRC=1"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  EXPECT_TRUE(Contains(run.out, "/a\\x1b[2Jb.tfw: 3 tags and HCRC=")) << run.out;
  // Its failures too.
  ProgramRun again = Cli({"pack", "--image", image, "-o", out, "SYSTEM=S", "PROGRAM=P", "CRC=1"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err.find('\x1b'), std::string::npos) << again.err;
  EXPECT_TRUE(Contains(again.err, "a\\x1b[2Jb.tfw' exists")) << again.err;
}

}  // namespace
