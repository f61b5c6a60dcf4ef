// The real programs through a lossy serial link: twenty 64 KiB writes with
// bootkiv-cli write --serial, each into its own bootkiv-sim --serial-pty that
// loses 5 % of the blocks and of their acknowledgements (and nothing else).
// Every write completes and every recorder stores the image as it was sent.
// The writes run side by side: each is paced by time, not by the processor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/tools/cli_harness.h"

namespace {

using namespace clitest;

constexpr int kWrites = 20;
constexpr size_t kImageBytes = 64 * 1024;
// One write takes about 20 s (a list before and after it included); the slack
// is for sanitizers and a loaded machine.
constexpr auto kAllWithin = std::chrono::seconds(200);

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// bootkiv-cli started without waiting for it; its output goes to a file.
pid_t StartCli(const std::vector<std::string>& args, const std::string& home, const std::string& output) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();
  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(out, STDOUT_FILENO);
  dup2(out, STDERR_FILENO);
  const int none = open("/dev/null", O_RDONLY);
  dup2(none, STDIN_FILENO);
  setenv("XDG_CONFIG_HOME", (home + "/xdg").c_str(), 1);
  setenv("HOME", home.c_str(), 1);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

TEST(LossyComWrite, TwentyWritesThroughFivePercentWriteLossAllCompleteAndAreStoredAsSent) {
  TempFolder folder;
  std::string image(kImageBytes, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
  const std::string imagePath = folder.Write("image.bin", image);
  const std::string file = folder.path() + "/lossy.tfw";
  ProgramRun packed = Spawn(
      {BOOTKIV_CLI, "pack", "--image", imagePath, "-o", file, "SYSTEM=DSP1", "PROGRAM=Lossy", "CRC=0", "VRS=01020003"},
      {});
  ASSERT_EQ(packed.code, 0) << packed.err;

  std::vector<std::unique_ptr<Simulator>> sims;
  std::vector<pid_t> clis;
  for (int i = 0; i < kWrites; ++i) {
    const std::string store = folder.path() + "/store" + std::to_string(i);
    sims.push_back(std::make_unique<Simulator>(
        std::vector<std::string>{"--write-loss", "0.05", "--seed", std::to_string(i + 1), "--store", store}));
    ASSERT_TRUE(sims.back()->ready()) << "simulator " << i;
    clis.push_back(StartCli({BOOTKIV_CLI, "write", file, "--serial", sims.back()->pty()}, folder.path(),
                            folder.path() + "/cli" + std::to_string(i) + ".out"));
  }

  const auto deadline = Clock::now() + kAllWithin;
  std::vector<int> codes(kWrites, -1);
  for (int left = kWrites; left > 0;) {
    for (int i = 0; i < kWrites; ++i) {
      int status = 0;
      if (codes[i] != -1 || waitpid(clis[i], &status, WNOHANG) != clis[i]) continue;
      codes[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      --left;
    }
    if (Clock::now() > deadline) {
      for (int i = 0; i < kWrites; ++i)
        if (codes[i] == -1) kill(clis[i], SIGKILL);
    }
    usleep(100 * 1000);
  }

  const std::string sent = ReadFile(file);
  for (int i = 0; i < kWrites; ++i) {
    SCOPED_TRACE("write " + std::to_string(i) + ", seed " + std::to_string(i + 1));
    const std::string out = ReadFile(folder.path() + "/cli" + std::to_string(i) + ".out");
    EXPECT_EQ(codes[i], 0) << out;
    EXPECT_TRUE(Contains(out, "New firmware file succesfully writed!")) << out;
    // The simulator lost some of them on purpose.
    EXPECT_TRUE(Contains(sims[i]->Log(), "serial: write block lost on the way in"));
    // The first free slot of a fresh recorder: the image as sent, under the
    // header the engine rewrote.
    const std::string stored = ReadFile(folder.path() + "/store" + std::to_string(i) + "/slot2.tfw");
    ASSERT_EQ(stored.size(), sent.size());
    EXPECT_EQ(stored.compare(2048, std::string::npos, sent, 2048, std::string::npos), 0);
    const std::string header = stored.substr(0, 2048);
    EXPECT_TRUE(Contains(header, std::string("PROGRAM=Lossy\0", 14)));
    EXPECT_TRUE(Contains(header, std::string("WINBLDVRS=1.1\0", 14)));
  }
}

}  // namespace
