// Ctrl-C (SIGINT) and SIGTERM during a recorder job, sent to the real
// bootkiv-cli at a chosen stage: once its own output shows that stage. Each
// interrupted recorder says how far it had come (its line, its --json result,
// the summary, its --report record), and the run exits 128 + the signal.
#include <QFile>
#include <map>
#include <regex>

#include "tests/tools/fleet_harness.h"
#include "tests/tools/upload_relay.h"

namespace {

using namespace clitest;

class InterruptTest : public FleetTest {
 protected:
  std::string TmpDir() {
    const std::string tmp = folder_.path() + "/tmp";
    ::mkdir(tmp.c_str(), 0700);
    return "TMPDIR=" + tmp;
  }
  // bootkiv-cli with args, sent signal once its standard error shows when.
  ProgramRun Interrupted(std::vector<std::string> args, const std::string& when, int signal = SIGINT) {
    return CliActing(std::move(args), {TmpDir()}, kRunLimitMs, when, [signal](pid_t pid) { kill(pid, signal); });
  }
  std::vector<QJsonObject> Report(const std::string& path) {
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return JsonRecords(file.readAll().toStdString());
  }
};

// One recorder, interrupted at each stage it can be seen to reach.
TEST_F(InterruptTest, EachStageIsNamedInTheLineAndTheResult) {
  const std::string slow = PackFirmware(folder_, "slow.tfw", 400000);
  const std::string small = PackFirmware(folder_, "small.tfw", 30000);
  const std::string verifying =
      "interrupted while verifying: the image was sent and may be on the recorder; list it to see";
  struct Case {
    const char* name;
    std::vector<std::string> simOptions;
    bool serial;
    bool relay;  // the recorder stops answering its bootloader once the upload began
    std::vector<std::string> args;
    const char* when;  // on standard error (--verbose): the stage has been reached
    const char* stage;
    std::string message;  // a regular expression; (\d+) is the percent
  };
  const std::vector<Case> cases = {
      // A recorder that never answers the login.
      {"connecting",
       {"--silent-after", "0"},
       false,
       false,
       {"list"},
       "@CONNECTED",
       "connecting",
       "interrupted while connecting"},
      // A serial session is open at once; its list never comes.
      {"listing",
       {"--silent-after", "0"},
       true,
       false,
       {"list"},
       "@CONNECTED",
       "listing",
       "interrupted while reading the list"},
      // At 20 kB/s the upload takes seconds.
      {"writing",
       {"--upload-rate", "20000"},
       false,
       false,
       {"write", slow},
       "Start writing firmware",
       "writing",
       "interrupted while writing at (\\d+) %"},
      // The upload is done; the new list does not come.
      {"verifying",
       {},
       false,
       true,
       {"write", small},
       "@ENDFWWRITE",
       "verifying",
       std::regex_replace(verifying, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&")},
  };
  for (const Case& c : cases) {
    for (bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (json ? " --json" : ""));
      Simulator sim(c.simOptions);
      ASSERT_TRUE(sim.ready());
      std::unique_ptr<UploadRelay> relay;
      if (c.relay) relay = std::make_unique<UploadRelay>(static_cast<uint16_t>(std::stoi(sim.port())), true);
      std::vector<std::string> args = c.args;
      args.push_back("--verbose");
      if (json) args.push_back("--json");
      args = c.serial ? Serial(args, sim.pty()) : Udp(args, relay ? std::to_string(relay->port()) : sim.port());
      const ProgramRun run = Interrupted(args, c.when);
      EXPECT_EQ(run.code, 130) << run.err;
      const std::string command = c.args[0];
      std::smatch line;
      const std::regex expected("\nbootkiv-cli " + command + ": (" + c.message + ")\n$");
      ASSERT_TRUE(std::regex_search(run.err, line, expected)) << run.err;
      if (!json) {
        EXPECT_EQ(run.out, "");
        continue;
      }
      EXPECT_EQ(SchemaErrors(run.out), "");
      const QJsonObject r = ParseJson(run.out);
      EXPECT_EQ(Str(r["error"]), "interrupted");
      EXPECT_EQ(Str(r["stage"]).toStdString(), c.stage);
      EXPECT_EQ(Str(r["message"]).toStdString(), line[1].str());
      if (std::string(c.stage) == "writing") {
        ASSERT_TRUE(r["percent"].isDouble()) << run.out;
        EXPECT_LT(r["percent"].toInt(), 100);
        EXPECT_EQ(std::to_string(r["percent"].toInt()), line[2].str());
      } else {
        EXPECT_FALSE(r.contains("percent")) << run.out;
      }
    }
  }
}

// 130 after SIGINT, 143 after SIGTERM, for one recorder and for several; the
// summary names each one's stage.
TEST_F(InterruptTest, ExitStatusIsTheSignals) {
  Fleet silent(2, {"--silent-after", "0"});
  ASSERT_EQ(silent.targets().size(), 2u);
  const std::vector<std::string>& t = silent.targets();
  for (int signal : {SIGINT, SIGTERM}) {
    for (bool several : {false, true}) {
      SCOPED_TRACE(std::to_string(signal) + (several ? " several" : " one"));
      std::vector<std::string> args = {"list", "--verbose", "--ip", t[0]};
      if (several) args.insert(args.end(), {"--ip", t[1]});
      args.insert(args.end(), {"--password-file", passwordFile_});
      const ProgramRun run = Interrupted(args, several ? t[1] + ": @CONNECTED" : "@CONNECTED", signal);
      EXPECT_EQ(run.code, 128 + signal) << run.err;
      if (!several) {
        EXPECT_TRUE(Contains(run.err, "\nbootkiv-cli list: interrupted while connecting\n")) << run.err;
        continue;
      }
      for (const std::string& target : t) {
        EXPECT_TRUE(Contains(run.err, "bootkiv-cli list: " + target + ": interrupted while connecting\n")) << run.err;
        EXPECT_TRUE(std::regex_search(run.out, std::regex(target + " +failed  interrupted \\(connecting\\)\n")))
            << run.out;
      }
      EXPECT_TRUE(Contains(run.err, "bootkiv-cli list: failed on " + t[0] + " " + t[1] + "\n")) << run.err;
    }
  }
}

// A write on two recorders one at a time, interrupted during the first's
// upload: the second never started. The records say so, and the first holds
// the recorder's identity, as it had answered.
TEST_F(InterruptTest, ReportRecordsTheStageAndTheRecorder) {
  Fleet fleet(2, {"--upload-rate", "20000"});
  ASSERT_EQ(fleet.targets().size(), 2u);
  const std::vector<std::string>& t = fleet.targets();
  const std::string file = PackFirmware(folder_, "slow.tfw", 400000);
  const std::string report = folder_.path() + "/report.jsonl";
  // Once the first recorder's status has told its versions (some seconds into the upload's 20 s).
  const ProgramRun run = Interrupted({"write", file, "--ip", t[0], "--ip", t[1], "--parallel", "1", "--password-file",
                                      passwordFile_, "--json", "--verbose", "--report", report},
                                     t[0] + ": @STATUS: Версия ПО:  SAM3S4 1.2.3");
  EXPECT_EQ(run.code, 130) << run.err;
  EXPECT_EQ(SchemaErrors(run.out), "");
  const std::vector<QJsonObject> lines = Report(report);
  ASSERT_EQ(lines.size(), 2u);
  std::map<std::string, QJsonObject> byTarget;
  for (const QJsonObject& line : lines) byTarget[Str(line["target"]).toStdString()] = line;
  const QJsonObject& writing = byTarget[t[0]];
  EXPECT_EQ(Str(writing["error"]), "interrupted");
  EXPECT_EQ(Str(writing["stage"]), "writing");
  ASSERT_TRUE(writing["percent"].isDouble());
  EXPECT_EQ(Str(writing["message"]).toStdString(),
            "interrupted while writing at " + std::to_string(writing["percent"].toInt()) + " %");
  EXPECT_TRUE(writing["recorder"].isObject()) << Str(writing["message"]).toStdString();
  EXPECT_TRUE(writing["deviceId"].isDouble());

  const QJsonObject& waiting = byTarget[t[1]];
  EXPECT_EQ(Str(waiting["error"]), "interrupted");
  EXPECT_EQ(Str(waiting["stage"]), "waiting");
  EXPECT_EQ(Str(waiting["message"]), "interrupted while waiting: no session was opened");
  EXPECT_FALSE(waiting.contains("percent"));
  EXPECT_TRUE(waiting["recorder"].isNull());
  EXPECT_TRUE(waiting["deviceId"].isNull());
  EXPECT_TRUE(Contains(run.err, "bootkiv-cli write: " + t[1] + ": interrupted while waiting: no session was opened\n"))
      << run.err;
}

// Ctrl-C typed on the terminal during a write on two recorders: the live
// table's last rows say where each one was.
TEST_F(InterruptTest, CtrlCOnATerminalLeavesTheStagesInTheTable) {
  Fleet fleet(2, {"--upload-rate", "20000"});
  ASSERT_EQ(fleet.targets().size(), 2u);
  const std::vector<std::string>& t = fleet.targets();
  const std::string file = PackFirmware(folder_, "slow.tfw", 400000);
  std::string shown;
  bool typed = false;
  // The terminal's line discipline turns the typed ^C into SIGINT.
  const int code = RunOnTerminal(
      folder_, {"write", file, "--ip", t[0], "--ip", t[1], "--parallel", "1", "--password-file", passwordFile_},
      {"TMPDIR=" + folder_.path()}, " writing ", "\x03", &shown, &typed);
  EXPECT_TRUE(typed) << shown;
  EXPECT_EQ(code, 130) << shown;
  EXPECT_TRUE(Contains(shown, "interrupted while writing at ")) << shown;
  EXPECT_TRUE(Contains(shown, "interrupted while waiting")) << shown;
  EXPECT_FALSE(Contains(shown, "interrupted: interrupted")) << shown;
  EXPECT_TRUE(std::regex_search(shown, std::regex(t[1] + " +failed  interrupted \\(waiting\\)"))) << shown;
}

}  // namespace
