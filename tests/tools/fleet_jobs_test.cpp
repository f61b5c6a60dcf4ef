// bootkiv-cli write, erase, boot and reset on several recorders at once,
// against one bootkiv-sim hosting a fleet on loopback (and two serial lines).
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <map>

#include "tests/tools/fleet_harness.h"

namespace {

using namespace clitest;

// Twenty writes of the files here take some seconds; lists 3 s before and after.
constexpr int kFleetRunLimitMs = 120000;

class FleetJobsTest : public FleetTest {
 protected:
  // Every target of fleet as --ip arguments, with the password file.
  std::vector<std::string> Targets(const Fleet& fleet, std::vector<std::string> args) {
    for (const std::string& t : fleet.targets()) args.insert(args.end(), {"--ip", t});
    args.insert(args.end(), {"--password-file", passwordFile_});
    return args;
  }
  ProgramRun Run(std::vector<std::string> args) { return Cli(std::move(args), {TmpDir()}, kFleetRunLimitMs); }
  std::string TmpDir() {
    const std::string tmp = folder_.path() + "/tmp";
    ::mkdir(tmp.c_str(), 0700);
    return "TMPDIR=" + tmp;
  }
  // What the runs left in their TMPDIR: nothing once they have ended.
  std::string LeftInTmp() { return Spawn({"/usr/bin/find", folder_.path() + "/tmp", "-mindepth", "1"}, {}).out; }
  // The result record of each target of a --json run; a second one for a target fails the test.
  static std::map<std::string, QJsonObject> Results(const std::string& out) {
    std::map<std::string, QJsonObject> results;
    for (const QJsonObject& r : JsonRecords(out)) {
      if (r["type"].toString() != "result") continue;
      const std::string target = Str(r["target"]).toStdString();
      EXPECT_EQ(results.count(target), 0u) << "two results for " << target;
      results[target] = r;
    }
    return results;
  }
  // The records of a --report file.
  std::vector<QJsonObject> Report(const std::string& path) {
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return JsonRecords(file.readAll().toStdString());
  }
  static std::string Sha256(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return "";
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
  }
};

TEST_F(FleetJobsTest, WriteToTwentyOneRefusingThenOnlyWhereOlder) {
  // Recorder 7 has no room for the image.
  Fleet fleet(20, {"--fault-target", "7", "--refuse-write", "2"});
  ASSERT_EQ(fleet.targets().size(), 20u);
  const std::vector<std::string>& t = fleet.targets();
  const std::string file = PackFirmware(folder_, "fleet.tfw", 100000);
  const std::string report = folder_.path() + "/report.jsonl";

  const ProgramRun run = Run(Targets(fleet, {"write", file, "--json", "--report", report}));
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_TRUE(Contains(run.err, "failed on " + t[7] + "\n")) << run.err;
  EXPECT_EQ(SchemaErrors(run.out), "");
  std::map<std::string, QJsonObject> results = Results(run.out);
  ASSERT_EQ(results.size(), 20u);
  for (size_t k = 0; k < t.size(); ++k) {
    const QJsonObject& r = results[t[k]];
    if (k == 7) {
      EXPECT_EQ(Str(r["error"]), "receiver-error") << Str(r["message"]).toStdString();
      continue;
    }
    EXPECT_TRUE(r["ok"].toBool()) << t[k] << ": " << Str(r["message"]).toStdString();
    EXPECT_EQ(Str(r["version"]), "2.1.5") << t[k];
    EXPECT_TRUE(r["slot"].isDouble()) << t[k];
  }
  EXPECT_EQ(LeftInTmp(), "");

  // The record: a line per target, the file's digest, the recorder's own versions.
  const std::vector<QJsonObject> lines = Report(report);
  ASSERT_EQ(lines.size(), 20u);
  std::map<std::string, QJsonObject> byTarget;
  for (const QJsonObject& line : lines) byTarget[Str(line["target"]).toStdString()] = line;
  ASSERT_EQ(byTarget.size(), 20u);
  for (size_t k = 0; k < t.size(); ++k) {
    const QJsonObject& line = byTarget[t[k]];
    EXPECT_EQ(Str(line["command"]), "write");
    EXPECT_EQ(line["ok"].toBool(), k != 7) << t[k];
    EXPECT_EQ(Str(line["image"].toObject()["sha256"]).toStdString(), Sha256(file));
    EXPECT_EQ(Str(line["image"].toObject()["version"]), "2.1.5");
    EXPECT_TRUE(line["deviceId"].isDouble()) << t[k];
    EXPECT_EQ(Str(line["recorder"].toObject()["main"].toObject()["version"]), "1.2.3") << t[k];
    EXPECT_FALSE(Contains(Str(line["message"]).toStdString(), kSimPassword));
  }

  // A second run writes nowhere the image already is; recorder 7 still refuses.
  const ProgramRun again = Run(Targets(fleet, {"write", file, "--only-if-older"}));
  EXPECT_EQ(again.code, 1) << again.err;
  for (size_t k = 0; k < t.size(); ++k)
    EXPECT_EQ(SummaryRow(again.out, t[k]), k == 7 ? "failed receiver-error" : "ok skipped") << t[k];
  EXPECT_EQ(LeftInTmp(), "");
}

TEST_F(FleetJobsTest, EraseGuardsHoldOnEveryTarget) {
  Fleet fleet(3, {});
  ASSERT_EQ(fleet.targets().size(), 3u);
  const std::vector<std::string>& t = fleet.targets();
  // Recorder 0 no longer holds the image that the others do. The slot by its
  // version under the option's name here, under its old name --version below.
  ASSERT_EQ(Run({"erase", "--slot-version", "1.5.12", "--ip", t[0], "--password-file", passwordFile_, "--yes"}).code,
            0);

  struct Case {
    std::vector<std::string> guard;
    std::vector<std::string> rows;  // the summary's row of each target
  } cases[] = {
      {{"--expect-program", "Another program"},
       {"failed slot-not-found", "failed refused-guard", "failed refused-guard"}},
      {{"--expect-program", "Signal processing"}, {"failed slot-not-found", "ok -", "ok -"}},
      // Erased now: nothing holds it any more.
      {{"--expect-program", "Signal processing"},
       {"failed slot-not-found", "failed slot-not-found", "failed slot-not-found"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"erase", "--version", "1.5.12", "--yes"};
    args.insert(args.end(), c.guard.begin(), c.guard.end());
    const ProgramRun run = Run(Targets(fleet, args));
    EXPECT_EQ(run.code, 1) << run.err;
    for (size_t k = 0; k < t.size(); ++k) EXPECT_EQ(SummaryRow(run.out, t[k]), c.rows[k]) << c.guard[1] << " " << k;
  }
}

TEST_F(FleetJobsTest, BootAndResetOnSeveralOneRefusingItsBoot) {
  Fleet fleet(3, {"--fault-target", "1", "--refuse-boot", "5"});
  ASSERT_EQ(fleet.targets().size(), 3u);
  const std::vector<std::string>& t = fleet.targets();

  const ProgramRun boot = Run(Targets(fleet, {"boot", "0", "--json"}));
  EXPECT_EQ(boot.code, 1) << boot.err;
  EXPECT_EQ(SchemaErrors(boot.out), "");
  std::map<std::string, QJsonObject> booted = Results(boot.out);
  EXPECT_TRUE(booted[t[0]]["ok"].toBool());
  EXPECT_EQ(Str(booted[t[1]]["error"]), "refused");
  EXPECT_EQ(booted[t[1]]["recorderCode"].toInt(), 5);
  EXPECT_TRUE(booted[t[2]]["ok"].toBool());

  const ProgramRun reset = Run(Targets(fleet, {"reset", "--json"}));
  EXPECT_EQ(reset.code, 0) << reset.err;
  for (const auto& [target, r] : Results(reset.out)) EXPECT_TRUE(r["restartStarted"].toBool()) << target;

  // One target with --report: its one line.
  const std::string report = folder_.path() + "/one.jsonl";
  const ProgramRun one = Run({"reset", "--ip", t[2], "--password-file", passwordFile_, "--report", report});
  EXPECT_EQ(one.code, 0) << one.err;
  const std::vector<QJsonObject> lines = Report(report);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Str(lines[0]["target"]).toStdString(), t[2]);
  EXPECT_EQ(Str(lines[0]["command"]), "reset");
  EXPECT_TRUE(lines[0]["ok"].toBool());
}

TEST_F(FleetJobsTest, InterruptDuringWritesEndsEverySessionAndLeavesNoCopy) {
  // Each recorder takes its time over every datagram, so the writes are under way when the signal comes.
  Fleet fleet(5, {"--upload-service-us", "3000"});
  ASSERT_EQ(fleet.targets().size(), 5u);
  const std::string file = PackFirmware(folder_, "slow.tfw", 600000);
  const ProgramRun run =
      Cli(Targets(fleet, {"write", file, "--verbose"}), {TmpDir()}, kFleetRunLimitMs, "Start writing firmware");
  EXPECT_EQ(run.code, 130) << run.err;
  for (const std::string& t : fleet.targets()) {
    EXPECT_EQ(SummaryRow(run.out, t), "failed interrupted") << t;
    EXPECT_TRUE(Contains(run.err, t + ": @DISCONNECTED")) << t;
  }
  EXPECT_EQ(LeftInTmp(), "");
  EXPECT_LT(run.seconds, 60.0);
}

TEST_F(FleetJobsTest, ListOnTwoSerialLines) {
  Simulator second;
  ASSERT_TRUE(second.ready());
  const ProgramRun run = Run({"list", "--serial", sim_.pty(), "--serial", second.pty()});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(SummaryRow(run.out, sim_.pty()), "ok -");
  EXPECT_EQ(SummaryRow(run.out, second.pty()), "ok -");
}

// On a terminal: one question for every recorder, then the live table.
TEST_F(FleetJobsTest, EraseOnATerminalAsksOnceAndShowsTheTable) {
  Fleet fleet(3, {});
  ASSERT_EQ(fleet.targets().size(), 3u);
  const std::vector<std::string> args = Targets(fleet, {"erase", "--version", "1.5.12"});
  std::string declined;
  EXPECT_EQ(RunOnTerminal(folder_, args, {}, "? [y/N] ", "n", &declined), 1) << declined;
  EXPECT_TRUE(Contains(declined, "Erase the slot of version 1.5.12 on 3 recorders? [y/N] ")) << declined;
  EXPECT_TRUE(Contains(declined, "not confirmed: nothing was erased")) << declined;

  std::string confirmed;
  EXPECT_EQ(RunOnTerminal(folder_, args, {}, "? [y/N] ", "yes", &confirmed, nullptr, kFleetRunLimitMs), 0) << confirmed;
  // The table drawn, then redrawn in place over itself: its header and a row per recorder.
  EXPECT_TRUE(Contains(confirmed, "\x1b[4A")) << confirmed;
  for (const std::string& t : fleet.targets()) {
    EXPECT_TRUE(Contains(confirmed, t + "  done")) << confirmed;
    EXPECT_TRUE(Contains(confirmed, t + ": Firmware succesfully erased!")) << confirmed;
  }
  // Nothing left to erase: the question was not a formality.
  const ProgramRun again = Run(Targets(fleet, {"erase", "--version", "1.5.12", "--yes"}));
  for (const std::string& t : fleet.targets()) EXPECT_EQ(SummaryRow(again.out, t), "failed slot-not-found") << t;
}

}  // namespace
