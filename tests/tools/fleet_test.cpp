// bootkiv-cli list on several recorders at once, against one bootkiv-sim
// hosting a fleet on loopback.
#include <QJsonArray>
#include <map>
#include <set>

#include "tests/tools/fleet_harness.h"

namespace {

using namespace clitest;

// Runs bootkiv-cli on simulated recorders and checks its exit status, tables, JSON records and
// error text. The fleet tests take address strings from targets(), pass them as repeated --ip
// options or in a targets file, and find each recorder's outcome by that same string. The fleet's
// size is asserted before its addresses are used. The expected status is 0 when every recorder
// succeeds, 1 when one of several fails, and 2 when the targets file itself is refused.
TEST_F(FleetTest, ListsEveryRecorderOnceAndSummarises) {
  Fleet fleet(20, {});
  ASSERT_EQ(fleet.targets().size(), 20u);
  std::vector<std::string> args = {"list", "--password-file", passwordFile_};
  for (const std::string& t : fleet.targets()) args.insert(args.end(), {"--ip", t});
  const ProgramRun run = Cli(args);
  EXPECT_EQ(run.code, 0) << run.err;
  for (const std::string& t : fleet.targets()) {
    EXPECT_EQ(SummaryRow(run.out, t), "ok -");
    // Each table once, under its recorder's name.
    size_t headers = 0;
    // The whole line must match, so a summary row that merely begins with the address is not
    // counted.
    for (const std::string& line : Lines(run.out)) headers += line == t + ":";
    EXPECT_EQ(headers, 1u) << t;
  }
  // The total also catches a table printed under no recorder's name, which the count per target
  // would miss.
  size_t tables = 0;
  for (const std::string& line : Lines(run.out)) tables += line.rfind("Слот", 0) == 0;
  EXPECT_EQ(tables, 20u);
}

TEST_F(FleetTest, JsonNamesTheTargetOfEveryRecordAndADeadOneFailsAlone) {
  Fleet fleet(3, {});
  ASSERT_EQ(fleet.targets().size(), 3u);
  // Nothing listens on port 1 of loopback.
  const std::string dead = "127.0.0.1:1";
  // The dead address comes first, so a run that stopped at its first failure would lose the three
  // live recorders after it.
  std::vector<std::string> args = {"list", "--json", "--password-file", passwordFile_, "--ip", dead};
  for (const std::string& t : fleet.targets()) args.insert(args.end(), {"--ip", t});
  const ProgramRun run = Cli(args);
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_TRUE(Contains(run.err, "failed on " + dead + "\n")) << run.err;
  EXPECT_EQ(SchemaErrors(run.out), "");

  std::map<std::string, QJsonObject> results;
  std::set<std::string> logged;
  for (const QJsonObject& r : JsonRecords(run.out)) {
    const std::string target = Str(r["target"]).toStdString();
    ASSERT_FALSE(target.empty()) << "a record without its target";
    if (r["type"] == "result") {
      // Checked before the assignment, which would silently overwrite an earlier result.
      EXPECT_EQ(results.count(target), 0u) << "two results for " << target;
      results[target] = r;
    } else {
      // A set keeps one entry however many records arrive, so the count of 1 expected below means
      // at least one log record.
      logged.insert(target);
    }
  }
  // Three live recorders and the dead one. Asserted first because operator[] below would insert an
  // empty object for a missing target.
  ASSERT_EQ(results.size(), 4u);
  EXPECT_FALSE(results[dead]["ok"].toBool());
  EXPECT_EQ(Str(results[dead]["error"]), "no-recorder");
  for (const std::string& t : fleet.targets()) {
    EXPECT_TRUE(results[t]["ok"].toBool()) << t;
    EXPECT_EQ(results[t]["firmwares"].toArray().size(), 4) << t;
    EXPECT_EQ(logged.count(t), 1u) << t;
  }
}

TEST_F(FleetTest, TargetsFileWithOwnPasswordsTwoAtATime) {
  // Recorder 2 has a password of its own; its line names the file that holds it.
  const std::string ownPassword = folder_.Write("own", "222222\n");
  const std::string wrongPassword = folder_.Write("wrong", "654321\n");
  ::chmod(ownPassword.c_str(), 0600);
  ::chmod(wrongPassword.c_str(), 0600);
  // The simulator counts recorders from 0: number 2 is t[2], whose line below names this file.
  Fleet fleet(5, {"--password-for", "2=" + ownPassword});
  ASSERT_EQ(fleet.targets().size(), 5u);
  const std::vector<std::string>& t = fleet.targets();
  // Covers a comment line, an empty line, a trailing comment, and both a space and a tab before
  // the password file. Lines without a file fall back to --password-file.
  const std::string list = folder_.Write("targets",
                                         "# the bench fleet\n"
                                         "\n" +
                                             t[0] + "\n" + t[1] + "   # the spare\n" + t[2] + " " + ownPassword + "\n" +
                                             t[3] + "\n" + t[4] + "\t" + wrongPassword + "\n");
  const ProgramRun run = Cli({"list", "--targets", list, "--password-file", passwordFile_, "--parallel", "2"});
  EXPECT_EQ(run.code, 1) << run.err;
  // Includes t[2], which gets in only with the password from its own line.
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(SummaryRow(run.out, t[k]), "ok -") << k;
  // The shared password would have let t[4] in, so the refusal shows that a line's own file takes
  // precedence.
  EXPECT_EQ(SummaryRow(run.out, t[4]), "failed login-refused");
  EXPECT_TRUE(Contains(run.err, "failed on " + t[4] + "\n")) << run.err;
  EXPECT_FALSE(Contains(run.err, "222222"));
}

// The list before a job and the check after a write are taken as soon as
// every record arrived: the session ends before the engine publishes the list
// 3 s after its request (no "@RENEW_LIST" in the run), and the results are
// those of a published list.
TEST_F(FleetTest, ListAndWriteCheckEndOnTheCompleteListNotItsPublication) {
  Fleet fleet(1, {});
  ASSERT_EQ(fleet.targets().size(), 1u);
  const std::string& t = fleet.targets()[0];
  const std::string targets = folder_.Write("targets", t + "\n");
  auto renewed = [](const ProgramRun& run) {
    for (const QJsonObject& r : JsonRecords(run.out))
      if (Str(r["event"]) == "RENEW_LIST") return true;
    return false;
  };
  // The run's result; the session's close is logged after it.
  auto result = [](const ProgramRun& run) {
    // Without a result record the empty object makes the checks on its fields fail.
    for (const QJsonObject& r : JsonRecords(run.out))
      if (Str(r["type"]) == "result") return r;
    return QJsonObject();
  };

  const ProgramRun list = Cli({"list", "--json", "--targets", targets, "--password-file", passwordFile_});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_FALSE(renewed(list));
  const QJsonObject listed = result(list);
  EXPECT_EQ(Str(listed["message"]), "Firmwares list successfully readed!");
  ASSERT_EQ(listed["firmwares"].toArray().size(), 4);
  EXPECT_EQ(Str(listed["firmwares"].toArray()[2].toObject()["version"]), "2.0.16");
  EXPECT_EQ(SchemaErrors(list.out), "");

  const std::string image = PackFirmware(folder_, "new.tfw", 6144);
  const ProgramRun write = Cli({"write", image, "--json", "--targets", targets, "--password-file", passwordFile_});
  EXPECT_EQ(write.code, 0) << write.err;
  EXPECT_FALSE(renewed(write));
  const QJsonObject written = result(write);
  EXPECT_TRUE(written["ok"].toBool()) << write.out;
  EXPECT_EQ(Str(written["version"]), "2.1.5");
  // One more than the 4 listed before: the write added a record and kept the others.
  EXPECT_EQ(written["firmwares"].toArray().size(), 5);

  // --only-if-older reads the list before and stops there.
  const ProgramRun again =
      Cli({"write", image, "--only-if-older", "--json", "--targets", targets, "--password-file", passwordFile_});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_FALSE(renewed(again));
  // Depends on the write above: the recorder now holds 2.1.5, the image's own version, so it is
  // not older.
  EXPECT_TRUE(result(again)["skipped"].toBool()) << again.out;
}

TEST_F(FleetTest, BadTargetsFileIsAUsageError) {
  struct Case {
    const char* content;
    const char* error;
  } cases[] = {
      {"# nothing but a comment\n\n", "no target in the file"},
      {"127.0.0.1:3000\n127.0.0\n", "line 2: not an address A.B.C.D[:PORT]"},
      {"127.0.0.1:70000\n", "line 1: not an address"},
      {"127.0.0.1 pw extra\n", "line 1: more than an address and a password file"},
  };
  for (const Case& c : cases) {
    const std::string file = folder_.Write("targets", c.content);
    const ProgramRun run = Cli({"list", "--targets", file, "--password-file", passwordFile_});
    EXPECT_EQ(run.code, 2) << c.content;
    EXPECT_TRUE(Contains(run.err, c.error)) << run.err;
  }
  const ProgramRun missing = Cli({"list", "--targets", folder_.path() + "/none", "--password-file", passwordFile_});
  EXPECT_EQ(missing.code, 2);
  EXPECT_TRUE(Contains(missing.err, "cannot be read")) << missing.err;
}

}  // namespace
