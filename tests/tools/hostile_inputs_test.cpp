// bootkiv-cli given inputs that are not what they claim: FIFOs and devices in
// place of its files, a file of endless size, control characters in its paths
// and texts, a process of the same user reading its environment while it waits.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/tools/cli_harness.h"
#include "tools/cli/targets.h"
#include "tools/text/job_output.h"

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
  const std::string pw = dir.Write("pw.txt", "123456\n");
  chmod(pw.c_str(), 0600);
  const ProgramRun run =
      Spawn({BOOTKIV_CLI, "list", "--password-file", pw}, {"XDG_CONFIG_HOME=" + dir.path()}, kRefusalLimitMs);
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

// The snapshot folders in tmp, by name.
std::vector<std::string> SnapshotFolders(const std::string& tmp) {
  std::vector<std::string> names;
  if (DIR* d = opendir(tmp.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind("bootkiv-write-", 0) == 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A write to a recorder that never answers, SIGKILLed once its private copy
// is made: the folder it leaves is the next write's to remove, and only such
// a folder: not one whose process lives, nor another user's.
TEST(HostileInputs, KilledWritesFolderIsRemovedNextTime) {
  TempFolder dir;
  const std::string tmp = dir.path() + "/tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  const std::string file = clitest::PackFirmware(dir, "a.tfw", 1000);
  auto killedWrite = [&](std::vector<std::string> before) {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("TMPDIR", tmp.c_str(), 1);
      setenv("BOOTKIV_PASSWORD", "123456", 1);
      int devNull = open("/dev/null", O_RDWR);
      dup2(devNull, 0);
      dup2(devNull, 1);
      dup2(devNull, 2);
      execl(BOOTKIV_CLI, BOOTKIV_CLI, "write", file.c_str(), "--ip", "127.0.0.1", "--port", "9",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Until its folder holds the copy (a write's first seconds are its file check).
    std::string made;
    for (int k = 0; k < 1000 && made.empty(); ++k) {
      for (const std::string& name : SnapshotFolders(tmp))
        if (std::find(before.begin(), before.end(), name) == before.end() &&
            access((tmp + "/" + name + "/firmware.tfw").c_str(), F_OK) == 0)
          made = name;
      if (made.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return made;
  };
  const std::string first = killedWrite({});
  ASSERT_FALSE(first.empty());

  // One that lives (its lock held here), one of another user's.
  const std::string live = tmp + "/bootkiv-write-live00";
  ASSERT_EQ(mkdir(live.c_str(), 0700), 0);
  const int liveLock = open((live + "/owner.lock").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_EQ(flock(liveLock, LOCK_EX), 0);
  ASSERT_EQ(write(liveLock, "1\n", 2), 2);
  const std::string other = tmp + "/bootkiv-write-other0";
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  dir.Write("tmp/bootkiv-write-other0/owner.lock", "1\n");
  const bool asRoot = geteuid() == 0;
  if (asRoot) {
    ASSERT_EQ(chown((other + "/owner.lock").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
  }

  const std::string second = killedWrite(SnapshotFolders(tmp));
  ASSERT_FALSE(second.empty());
  std::vector<std::string> expected = {second, "bootkiv-write-live00"};
  if (asRoot) expected.push_back("bootkiv-write-other0");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(SnapshotFolders(tmp), expected) << "the first was " << first;
  close(liveLock);
}

}  // namespace
