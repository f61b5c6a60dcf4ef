// bootkiv-cli's outcomes run as programs against the simulated recorder: each
// failure cause with its own text and --json code, every --json line checked
// against docs/cli-json.schema.json, --quiet, and the guards of erase and boot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <string>
#include <vector>

#include "tests/tools/cli_harness.h"

namespace {

using namespace clitest;

class CliJsonTest : public CliTest {
 protected:
  // A *.tfw file made by `bootkiv-cli pack`, of a 3000-byte image.
  std::string Pack(const std::string& name) {
    const std::string image = folder_.Write(name + ".bin", std::string(3000, 'k'));
    const std::string out = folder_.path() + "/" + name;
    ProgramRun packed = Spawn({BOOTKIV_CLI, "pack", "--image", image, "-o", out, "SYSTEM=SAM3S4", "PROGRAM=Json image",
                               "CRC=1", "VRS=03020001"},
                              {});
    EXPECT_EQ(packed.code, 0) << packed.err;
    return out;
  }

  // A UDP port on loopback that nobody reads: bound here, never answered.
  std::string SilentPort() {
    silent_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(silent_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(silent_, reinterpret_cast<sockaddr*>(&a), &length);
    return std::to_string(ntohs(a.sin_port));
  }
  // A pseudo-terminal with nothing behind it: what is written to it is never read.
  std::string DeadLine() {
    int slave = -1;
    char name[128] = {};
    if (openpty(&deadMaster_, &slave, name, nullptr, nullptr) != 0) return "";
    close(slave);
    return name;
  }
  void TearDown() override {
    if (silent_ >= 0) close(silent_);
    if (deadMaster_ >= 0) close(deadMaster_);
  }

  std::string SchemaErrors(const std::string& lines) { return clitest::SchemaErrors(folder_, lines); }

  int silent_ = -1;
  int deadMaster_ = -1;
};

// Each cause of failure has its text and its code; the records on the way
// there, and the successes beside them, all follow the schema.
TEST_F(CliJsonTest, FailureCausesToldApartAndEveryLineFollowsTheSchema) {
  Simulator refusing({"--refuse-boot", "42", "--refuse-write", "2", "--ignore-erase"});
  Simulator refusingUpload({"--refuse-upload", "5"});
  ASSERT_TRUE(refusing.ready() && refusingUpload.ready());
  const std::string wrongPassword = folder_.Write("wrong", "654321\n");
  ::chmod(wrongPassword.c_str(), 0600);
  const std::string silent = SilentPort();
  const std::string dead = DeadLine();
  ASSERT_FALSE(dead.empty());
  const std::string file = Pack("json.tfw");
  const std::string broken = folder_.Write("broken.tfw", std::string(100, 'x'));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit;
    const char* error;    // the --json code, nullptr for a success
    std::string message;  // the text after "bootkiv-cli COMMAND: ", and --json's "message"
  };
  std::vector<std::string> wrong = {"list",       "--ip", "127.0.0.1", "--port", sim_.port(), "--password-file",
                                    wrongPassword};
  const std::vector<Case> cases = {
      {"a wrong password", wrong, 1, "login-refused",
       "no token came from the recorder at 127.0.0.1:" + sim_.port() +
           " (the password was refused, or the answer was lost)"},
      {"nothing listening", Udp({"list"}, silent), 1, "no-recorder", "no recorder answered at 127.0.0.1:" + silent},
      // Over a serial line the engine gives up at the list's time-out, before its pings do.
      {"a serial line with nothing on it",
       {"erase", "1", "--serial", dead},
       1,
       "timeout",
       "no firmware list came from " + dead + " (Error reading firmwares list!)"},
      {"a refused boot", Udp({"boot", "0"}, refusing.port()), 1, "refused", "Error firmware boot: error 42!"},
      {"a refused write", Serial({"write", file}, refusing.pty()), 1, "refused",
       "Error: No enougth free space on disk!"},
      {"a refused upload", Udp({"write", file}, refusingUpload.port()), 1, "receiver-error",
       "Error writing firmware! The recorder refused the upload with error 5: a code unknown to this program."},
      {"a file that fails its checks", Serial({"write", broken}), 1, "file-not-firmware",
       "Error read firmware file: " + broken +
           "! It is not a firmware file: it is shorter than the 2048-byte header of a *.tfw file (bootkiv-cli "
           "inspect shows what a file holds)."},
      {"an erase that is not answered", Serial({"erase", "1"}, refusing.pty()), 1, "timeout",
       "Error erasing firmware!"},
      {"a slot the list lacks", Udp({"erase", "5"}), 1, "slot-not-listed",
       "slot 5 is not in the recorder's list (it holds slots 0-3); nothing was sent to the recorder"},
      {"a serial device that does not exist",
       {"list", "--serial", "/nonexistent/tty"},
       1,
       "serial-missing",
       "cannot open /nonexistent/tty: it does not exist (No such file or directory)"},
      {"a firmware file that does not exist", Serial({"write", "/nonexistent/fw.tfw"}), 1, "file-missing",
       "Error open file: /nonexistent/fw.tfw! It does not exist (No such file or directory)."},
      {"a usage error", {"boot", "--com", "1"}, 2, "usage", ""},
      {"list", Udp({"list"}), 0, nullptr, "Firmwares list successfully readed!"},
      {"boot", Serial({"boot", "1"}), 0, nullptr, "Firmware succesfully booted!"},
      {"reset", Udp({"reset"}), 0, nullptr, "Resetting DSP1..."},
      {"erase", Serial({"erase", "3"}), 0, nullptr, "Firmware succesfully erased!"},
      {"write", Udp({"write", file}), 0, nullptr, "New firmware file succesfully writed!"},
  };
  std::string all;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> json = c.args;
    json.push_back("--json");
    const std::vector<std::string> env = {"TMPDIR=" + folder_.path()};
    ProgramRun run = Cli(json, env);
    EXPECT_EQ(run.code, c.exit) << run.err;
    all += run.out;
    const QJsonObject result = ParseJson(run.out);
    EXPECT_EQ(result["ok"].toBool(), c.error == nullptr) << run.out;
    EXPECT_EQ(result["command"].toString().toStdString(), c.args[0]);
    if (c.error) {
      EXPECT_EQ(result["error"].toString().toStdString(), c.error) << run.out;
      if (!c.message.empty()) {
        EXPECT_EQ(result["message"].toString().toStdString(), c.message) << run.out;
      }
      // The text form says the same as the last line on standard error, and
      // nothing on standard output.
      ProgramRun text = Cli(c.args, env);
      EXPECT_EQ(text.code, c.exit);
      EXPECT_EQ(text.out, "");
      if (!c.message.empty()) {
        ASSERT_FALSE(Lines(text.err).empty());
        EXPECT_EQ(Lines(text.err).back(), "bootkiv-cli " + c.args[0] + ": " + c.message);
      }
    } else {
      EXPECT_TRUE(result["error"].isNull()) << run.out;
      EXPECT_EQ(result["message"].toString().toStdString(), c.message) << run.out;
    }
  }
  const QJsonObject refusedBoot = ParseJson(Cli(Udp({"boot", "0", "--json"}, refusing.port())).out);
  EXPECT_EQ(refusedBoot["recorderCode"].toInt(), 42);
  EXPECT_EQ(SchemaErrors(all), "");
}

// The schema itself refuses what the output must never hold: a check that the
// validation above can fail.
TEST_F(CliJsonTest, TheSchemaRefusesRecordsThatBreakIt) {
  const std::vector<std::string> bad = {
      R"({"type":"result","ok":true,"command":"list","error":null})",  // no message
      R"({"type":"result","ok":false,"command":"boot","error":"Error firmware boot: error 42!","message":"x"})",
      R"({"type":"result","ok":false,"command":"boot","error":"refused","message":"x"})",  // no recorderCode
      R"({"type":"result","ok":true,"command":"reset","error":null,"message":"","restartStarted":true,"extra":1})",
      R"({"type":"progress","command":"write","percent":101,"bytes":0,"totalBytes":1,"rate":null,"secondsLeft":null})",
      R"({"type":"log","command":"list","text":"no time"})",
  };
  for (const std::string& line : bad) {
    SCOPED_TRACE(line);
    EXPECT_NE(SchemaErrors(line + "\n"), "");
  }
}

TEST_F(CliJsonTest, QuietPrintsOnlyTheResult) {
  const std::string file = Pack("quiet.tfw");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;  // "" for a JSON result line: then exactly one line
  };
  const std::vector<Case> cases = {
      {"boot", Serial({"boot", "0", "--quiet"}), "Firmware succesfully booted!\n"},
      {"erase", Udp({"erase", "1", "--quiet"}), "Firmware succesfully erased!\n"},
      {"reset", Udp({"reset", "--quiet"}), "Resetting DSP1...\n"},
      {"write", Serial({"write", file, "--quiet"}), ""},
      {"write as JSON", Udp({"write", file, "--quiet", "--json"}), ""},
      {"list as JSON", Udp({"list", "--quiet", "--json"}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = Cli(c.args, {"TMPDIR=" + folder_.path()}, 60000);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(Lines(run.out).size(), 1u) << run.out;
    if (!c.out.empty()) {
      EXPECT_EQ(run.out, c.out);
    }
  }
  ProgramRun write = Cli(Serial({"write", file, "--quiet"}), {"TMPDIR=" + folder_.path()}, 60000);
  EXPECT_TRUE(Contains(write.out, "New firmware file succesfully writed! The new list holds it in slot ")) << write.out;
  // An error is still said.
  ProgramRun failed = Cli(Udp({"boot", "7", "--quiet"}));
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "");
  // The writes above added records: the list holds more than the demo's four.
  EXPECT_EQ(failed.err.rfind("bootkiv-cli boot: slot 7 is not in the recorder's list (it holds slots 0-", 0), 0u)
      << failed.err;
}

// The demo recorder holds KIV main unit 1.2.3, KIV interface unit 1.1.7 and
// Signal processing 2.0.16 and 1.5.12 in slots 0 to 3.
TEST_F(CliJsonTest, GuardsRefuseASlotThatHoldsSomethingElse) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* error;    // nullptr: done
    std::string message;  // the error's text, or the slot acted on
  };
  const std::vector<Case> cases = {
      {"another program", Udp({"erase", "1", "--expect-program", "KIV main unit"}), "refused-guard",
       "slot 1 holds KIV interface unit 1.1.7, not program 'KIV main unit'; nothing was sent to the recorder"},
      {"another version", Serial({"erase", "2", "--expect-version", "1.5.12"}), "refused-guard",
       "slot 2 holds Signal processing 2.0.16, not version '1.5.12'; nothing was sent to the recorder"},
      {"an empty slot", Udp({"boot", "6", "--expect-program", "KIV main unit"}), "refused-guard",
       "slot 6 is empty; nothing was sent to the recorder"},
      // Without a guard a slot the list lacks is refused too, erase and boot alike.
      {"an erase of a slot the list lacks", Udp({"erase", "4"}), "slot-not-listed",
       "slot 4 is not in the recorder's list (it holds slots 0-3); nothing was sent to the recorder"},
      {"a boot of a slot the list lacks", Serial({"boot", "7"}), "slot-not-listed",
       "slot 7 is not in the recorder's list (it holds slots 0-3); nothing was sent to the recorder"},
      {"no such program", Udp({"erase", "--program", "Nothing"}), "slot-not-found", "no slot holds program 'Nothing'"},
      {"two of that program", Udp({"boot", "--program", "Signal processing"}), "slot-ambiguous",
       "slots 2, 3 all hold program 'Signal processing'; name the slot by number"},
      {"by version, guarded", Serial({"boot", "--slot-version", "1.1.7", "--expect-program", "KIV interface unit"}),
       nullptr, "1"},
      {"by program", Udp({"erase", "--program", "KIV main unit", "--expect-version", "1.2.3"}), nullptr, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string logBefore = sim_.Log();
    std::vector<std::string> json = c.args;
    json.push_back("--json");
    ProgramRun run = Cli(json);
    const QJsonObject result = ParseJson(run.out);
    const std::string log = sim_.Log().substr(logBefore.size());
    if (c.error) {
      EXPECT_EQ(run.code, 1) << run.err;
      EXPECT_EQ(result["error"].toString().toStdString(), c.error);
      EXPECT_EQ(result["message"].toString().toStdString(), c.message);
      EXPECT_FALSE(Contains(log, "erase record") || Contains(log, "boot record")) << log;
    } else {
      EXPECT_EQ(run.code, 0) << run.err;
      EXPECT_EQ(std::to_string(result["slot"].toInt()), c.message);
      EXPECT_TRUE(Contains(log, c.args[0] + " record " + c.message)) << log;
    }
  }
  // What was refused is still there.
  const QJsonArray left = ParseJson(Cli(Udp({"list", "--json"})).out)["firmwares"].toArray();
  ASSERT_EQ(left.size(), 3) << "only the erase by program took a record";
  EXPECT_EQ(left[0].toObject()["program"].toString(), "KIV interface unit");
}

// On a terminal erase asks first; only yes erases.
TEST_F(CliJsonTest, EraseAsksOnATerminal) {
  auto eraseAnswering = [&](const std::string& answer, std::string* shown) {
    return RunOnTerminal(folder_,
                         {"erase", "1", "--ip", "127.0.0.1", "--port", sim_.port(), "--password-file", passwordFile_},
                         {}, "? [y/N] ", answer, shown);
  };
  std::string declined;
  EXPECT_EQ(eraseAnswering("n", &declined), 1) << declined;
  EXPECT_TRUE(Contains(declined, "Erase slot 1 (KIV interface unit 1.1.7)? [y/N] ")) << declined;
  EXPECT_TRUE(Contains(declined, "bootkiv-cli erase: not confirmed: nothing was erased")) << declined;
  EXPECT_FALSE(Contains(sim_.Log(), "erase record")) << sim_.Log();

  std::string confirmed;
  EXPECT_EQ(eraseAnswering("y", &confirmed), 0) << confirmed;
  EXPECT_TRUE(Contains(confirmed, "Firmware succesfully erased!")) << confirmed;
  EXPECT_TRUE(Contains(sim_.Log(), "erase record 1")) << sim_.Log();
}

}  // namespace
