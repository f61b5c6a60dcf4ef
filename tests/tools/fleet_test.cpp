// bootkiv-cli list on several recorders at once, against one bootkiv-sim
// hosting a fleet on loopback.
#include <QJsonArray>
#include <map>
#include <set>

#include "tests/tools/cli_harness.h"

namespace {

using namespace clitest;

// bootkiv-sim --count N --port 0: a free port each, one "udp ADDRESS:PORT" line each.
class Fleet {
 public:
  Fleet(unsigned count, std::vector<std::string> extra) {
    std::vector<std::string> args = {BOOTKIV_SIM, "--count", std::to_string(count), "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    int outPipe[2];
    if (pipe2(outPipe, O_CLOEXEC)) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(outPipe[1], STDOUT_FILENO);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(outPipe[1]);
    out_ = fdopen(outPipe[0], "r");
    char line[512];
    while (targets_.size() < count && std::fgets(line, sizeof line, out_)) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      if (text.rfind("udp ", 0) == 0) targets_.push_back(text.substr(4));
    }
  }
  ~Fleet() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
  }
  const std::vector<std::string>& targets() const { return targets_; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::vector<std::string> targets_;
};

class FleetTest : public CliTest {
 protected:
  // The summary's row of a target: its result and reason.
  static std::string SummaryRow(const std::string& out, const std::string& target) {
    for (const std::string& line : Lines(out))
      if (line.rfind(target + " ", 0) == 0) {
        std::istringstream fields(line.substr(target.size()));
        std::string result, reason;
        fields >> result >> reason;
        return result + " " + reason;
      }
    return "(none)";
  }

  // Every line checked against the published schema; its failures, or "".
  std::string SchemaErrors(const std::string& lines) {
    const std::string file = folder_.Write("lines.jsonl", lines);
    const char* script =
        "import json, sys, jsonschema\n"
        "schema = json.load(open(sys.argv[1]))\n"
        "validator = jsonschema.validators.validator_for(schema)(schema)\n"
        "for n, line in enumerate(open(sys.argv[2], encoding='utf-8'), 1):\n"
        "    for e in validator.iter_errors(json.loads(line)):\n"
        "        print(n, e.message[:300], line[:200].strip())\n";
    const ProgramRun run = Spawn({"/usr/bin/python3", "-c", script, BOOTKIV_JSON_SCHEMA, file}, {});
    if (run.code != 0) return "validator failed: " + run.err + run.out;
    return run.out;
  }
};

TEST_F(FleetTest, ListsEveryRecorderOnceAndSummarises) {
  Fleet fleet(5, {});
  ASSERT_EQ(fleet.targets().size(), 5u);
  std::vector<std::string> args = {"list", "--password-file", passwordFile_};
  for (const std::string& t : fleet.targets()) args.insert(args.end(), {"--ip", t});
  const ProgramRun run = Cli(args);
  EXPECT_EQ(run.code, 0) << run.err;
  for (const std::string& t : fleet.targets()) {
    EXPECT_EQ(SummaryRow(run.out, t), "ok -");
    // Each table once, under its recorder's name.
    size_t headers = 0;
    for (const std::string& line : Lines(run.out)) headers += line == t + ":";
    EXPECT_EQ(headers, 1u) << t;
  }
  size_t tables = 0;
  for (const std::string& line : Lines(run.out)) tables += line.rfind("Слот", 0) == 0;
  EXPECT_EQ(tables, 5u);
}

TEST_F(FleetTest, JsonNamesTheTargetOfEveryRecordAndADeadOneFailsAlone) {
  Fleet fleet(3, {});
  ASSERT_EQ(fleet.targets().size(), 3u);
  // Nothing listens on port 1 of loopback.
  const std::string dead = "127.0.0.1:1";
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
      EXPECT_EQ(results.count(target), 0u) << "two results for " << target;
      results[target] = r;
    } else {
      logged.insert(target);
    }
  }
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
  Fleet fleet(5, {"--password-for", "2=" + ownPassword});
  ASSERT_EQ(fleet.targets().size(), 5u);
  const std::vector<std::string>& t = fleet.targets();
  const std::string list = folder_.Write("targets",
                                         "# the bench fleet\n"
                                         "\n" +
                                             t[0] + "\n" + t[1] + "   # the spare\n" + t[2] + " " + ownPassword + "\n" +
                                             t[3] + "\n" + t[4] + "\t" + wrongPassword + "\n");
  const ProgramRun run = Cli({"list", "--targets", list, "--password-file", passwordFile_, "--parallel", "2"});
  EXPECT_EQ(run.code, 1) << run.err;
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(SummaryRow(run.out, t[k]), "ok -") << k;
  EXPECT_EQ(SummaryRow(run.out, t[4]), "failed login-refused");
  EXPECT_TRUE(Contains(run.err, "failed on " + t[4] + "\n")) << run.err;
  EXPECT_FALSE(Contains(run.err, "222222"));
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
