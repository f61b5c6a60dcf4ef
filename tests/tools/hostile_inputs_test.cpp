// bootkiv-cli given inputs that are not what they claim: FIFOs and devices in
// place of its files, a file of endless size, control characters in its paths
// and texts, a process of the same user reading its environment while it waits.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/tools/cli_harness.h"
#include "tools/job_output.h"
#include "tools/targets.h"

namespace {

using clitest::Contains;
using clitest::ProgramRun;
using clitest::Spawn;
using clitest::TempFolder;

// A refusal is at once; a wait on a FIFO would run into this.
constexpr int kRefusalLimitMs = 15000;

std::string MakeFifo(const TempFolder& folder, const std::string& name) {
  const std::string path = folder.path() + "/" + name;
  EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
  return path;
}

// Every file the command line reads, given as a FIFO no one writes to (or a
// device without end): refused at once with the reason, not waited on.
TEST(HostileInputs, NonRegularInputsAreRefusedUnread) {
  TempFolder dir;
  const std::string fifo = MakeFifo(dir, "in.fifo");
  const std::string pw = dir.Write("pw.txt", "123456\n");
  chmod(pw.c_str(), 0600);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"list", "--targets", fifo}, "--targets " + fifo + ": not a regular file"},
      {{"list", "--targets", "/dev/zero"}, "--targets /dev/zero: not a regular file"},
      {{"list", "--ip", "127.0.0.1", "--port", "9", "--password-file", fifo},
       "cannot read the password file '" + fifo + "': not a regular file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {BOOTKIV_CLI};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = Spawn(args, {"-BOOTKIV_PASSWORD"}, kRefusalLimitMs);
    EXPECT_EQ(run.code, 2) << c.args[2] << "\n" << run.err;
    EXPECT_TRUE(Contains(run.err, c.error)) << run.err;
  }
}

// The settings store read through the toolkit: a FIFO there would hold the
// job up for good.
TEST(HostileInputs, SettingsFifoIsRefused) {
  TempFolder dir;
  ASSERT_EQ(mkdir((dir.path() + "/Kvarelo").c_str(), 0700), 0);
  const std::string fifo = MakeFifo(dir, "Kvarelo/BootKiv.conf");
  const ProgramRun run = Spawn({BOOTKIV_CLI, "list", "--password-file", "/nonexistent"},
                               {"XDG_CONFIG_HOME=" + dir.path()}, kRefusalLimitMs);
  EXPECT_EQ(run.code, 2) << run.err;
  EXPECT_TRUE(Contains(run.err, "the settings file '" + fifo + "' is not a regular file")) << run.err;
  // --help still answers, settings or not.
  EXPECT_EQ(Spawn({BOOTKIV_CLI, "list", "--help"}, {"XDG_CONFIG_HOME=" + dir.path()}, kRefusalLimitMs).code, 0);
}

// A per-target password file is found beside the targets file, wherever the
// command runs; a FIFO there fails its target alone, at once.
TEST(HostileInputs, PerTargetPasswordFileIsTheTargetsFilesNeighbour) {
  TempFolder dir;
  MakeFifo(dir, "pw.fifo");
  const std::string targets = dir.Write("fleet.txt", "127.0.0.1:9 pw.fifo\n127.0.0.1:10 missing.txt\n");
  const ProgramRun run = Spawn({BOOTKIV_CLI, "list", "--targets", targets}, {"-BOOTKIV_PASSWORD"}, kRefusalLimitMs);
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_TRUE(Contains(run.err, "cannot read the password file '" + dir.path() + "/pw.fifo': not a regular file"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, "cannot read the password file '" + dir.path() + "/missing.txt': No such file"))
      << run.err;
}

// The path in the password file's error is shown escaped, as in the line after it.
TEST(HostileInputs, PasswordFileErrorEscapesThePath) {
  const ProgramRun run =
      Spawn({BOOTKIV_CLI, "list", "--ip", "127.0.0.1", "--port", "9", "--password-file", "/nonexistent/\x1b[31mred"},
            {}, kRefusalLimitMs);
  EXPECT_EQ(run.code, 2) << run.err;
  EXPECT_FALSE(Contains(run.err, "\x1b")) << run.err;
  EXPECT_TRUE(Contains(run.err, "'/nonexistent/\\x1b[31mred'")) << run.err;
}

// The reader of --targets: its limits, the file's folder for relative
// password files, and a missing file.
TEST(HostileInputs, TargetsFileLimits) {
  TempFolder dir;
  std::string error;
  const std::string big = dir.Write("big.txt", std::string(cli::kMaxTargetsFileSize + 1, '\n'));
  EXPECT_TRUE(cli::ReadTargetsFile(big, &error).empty());
  EXPECT_EQ(error, "larger than 1024 KiB");

  std::string most;
  for (size_t k = 0; k < cli::kMaxTargets; ++k)
    most += "10.0." + std::to_string(k / 256) + "." + std::to_string(k % 256) + "\n";
  error.clear();
  EXPECT_EQ(cli::ReadTargetsFile(dir.Write("most.txt", most), &error).size(), cli::kMaxTargets) << error;
  const std::string many = most + "10.1.0.1\n";
  ASSERT_LE(many.size(), cli::kMaxTargetsFileSize);
  error.clear();
  EXPECT_TRUE(cli::ReadTargetsFile(dir.Write("many.txt", many), &error).empty());
  EXPECT_EQ(error, "more than 10000 targets");

  error.clear();
  const auto read = cli::ReadTargetsFile(dir.Write("t.txt", "10.0.0.1 pw\n10.0.0.2 /abs/pw\n10.0.0.3\n"), &error);
  ASSERT_EQ(read.size(), 3u) << error;
  EXPECT_EQ(*read[0].passwordFile, dir.path() + "/pw");
  EXPECT_EQ(*read[1].passwordFile, "/abs/pw");
  EXPECT_FALSE(read[2].passwordFile);

  error.clear();
  EXPECT_TRUE(cli::ReadTargetsFile(dir.path() + "/none.txt", &error).empty());
  EXPECT_EQ(error, "cannot be read");
}

// C1 controls are escaped in every JSON line, as the C0 ones are; other text
// outside ASCII passes as it is.
TEST(HostileInputs, JsonEscapesC1Controls) {
  const nlohmann::ordered_json record = {{"message",
                                          "a\xc2\x98"
                                          "b\xc2\x80\xc2\x9f\xc2\xa0\xd0\x96\x1b"}};
  EXPECT_EQ(cli::JsonLine(record), "{\"message\":\"a\\u0098b\\u0080\\u009f\xc2\xa0\xd0\x96\\u001b\"}\n");
}

// While the command line waits, before it has read anything (here on a full
// standard output), another process of the same user cannot read its memory
// or its environment, the password in BOOTKIV_PASSWORD included.
TEST(HostileInputs, EnvironmentUnreadableWhileWaiting) {
  // root reads anything: both sides run as another user then.
  const bool asNobody = geteuid() == 0;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  fcntl(out[1], F_SETPIPE_SZ, 4096);
  // Nearly full, so that the help text cannot be written until it is read.
  const std::string filler(4000, 'x');
  ASSERT_EQ(write(out[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    setenv("BOOTKIV_PASSWORD", "s3cr3t", 1);
    if (asNobody)
      execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", BOOTKIV_CLI, "list",
            "--help", static_cast<char*>(nullptr));
    else
      execl(BOOTKIV_CLI, BOOTKIV_CLI, "list", "--help", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // Waits for the program itself, past the exec.
  const std::string exe = "/proc/" + std::to_string(pid) + "/cmdline";
  for (int k = 0; k < 300; ++k) {
    std::ifstream cmd(exe);
    std::string text((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    if (text.rfind(BOOTKIV_CLI, 0) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into its write
  const std::string environ = "/proc/" + std::to_string(pid) + "/environ";
  const std::string reader = (asNobody ? "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
                             std::string("cat ") + environ + " 2>/dev/null | tr '\\0' '\\n' | grep -c BOOTKIV_PASSWORD";
  FILE* p = popen(reader.c_str(), "r");
  char seen[16] = {};
  ASSERT_NE(p, nullptr);
  (void)!std::fgets(seen, sizeof seen, p);
  pclose(p);
  EXPECT_EQ(std::string(seen), "0\n") << "the environment was readable";
  // Drains the output, so the program ends.
  char buf[4096];
  while (read(out[0], buf, sizeof buf) > 0) {
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
