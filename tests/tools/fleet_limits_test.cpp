// What runs of bootkiv-cli share with the system and with each other: the
// process's descriptors when many recorders run at once, one session per
// recorder when a target is given twice or another BootKiv holds it.
#include <QJsonObject>
#include <map>

#include "front/recorder_lock.h"
#include "tests/tools/fleet_harness.h"

namespace {

using namespace clitest;

constexpr int kLimitRunMs = 120000;

class FleetLimitsTest : public FleetTest {
 protected:
  std::vector<std::string> Targets(const std::vector<std::string>& targets, std::vector<std::string> args) {
    for (const std::string& t : targets) args.insert(args.end(), {"--ip", t});
    args.insert(args.end(), {"--password-file", passwordFile_, "--json"});
    return args;
  }
  ProgramRun Run(std::vector<std::string> args) { return Cli(std::move(args), {}, kLimitRunMs); }
  static std::map<std::string, QJsonObject> Results(const std::string& out) {
    std::map<std::string, QJsonObject> results;
    for (const QJsonObject& r : JsonRecords(out))
      if (r["type"].toString() == "result") {
        const std::string target = Str(r["target"]).toStdString();
        EXPECT_EQ(results.count(target), 0u) << "two results for " << target;
        results[target] = r;
      }
    return results;
  }
  // The lock bootkiv-cli takes, held by this test as another BootKiv would.
  std::unique_ptr<front::RecorderLock> Hold(const std::string& target) {
    ::mkdir(RuntimeDir().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", RuntimeDir().c_str(), 1);
    auto lock = std::make_unique<front::RecorderLock>(target);
    EXPECT_TRUE(lock->taken());
    return lock;
  }
};

// More sessions than the descriptors allow at once: they take turns, and every
// one ends with its result.
TEST_F(FleetLimitsTest, SessionsWaitForDescriptors) {
  Fleet fleet(16, {});
  ASSERT_EQ(fleet.targets().size(), 16u);
  const std::string file = PackFirmware(folder_, "fleet.tfw", 20000);
  struct Case {
    const char* limit;
    std::vector<std::string> args;
    size_t targets;
  };
  for (const Case& c : {Case{"--nofile=40:40", {"list"}, 16}, Case{"--nofile=48:48", {"write", file}, 8},
                        // A soft cap below the hard one is raised first.
                        Case{"--nofile=24:4096", {"list"}, 16}}) {
    SCOPED_TRACE(c.limit);
    wrapper_ = {"/usr/bin/prlimit", c.limit, "--"};
    const std::vector<std::string> some(fleet.targets().begin(), fleet.targets().begin() + c.targets);
    const ProgramRun run = Run(Targets(some, c.args));
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(SchemaErrors(run.out), "");
    const std::map<std::string, QJsonObject> results = Results(run.out);
    EXPECT_EQ(results.size(), c.targets) << run.err;
    for (const auto& [target, r] : results)
      EXPECT_TRUE(r["ok"].toBool()) << target << ": " << Str(r["message"]).toStdString();
  }
}

// Not even one session's descriptors: each target fails saying so, none
// crashes, the exit status says failed.
TEST_F(FleetLimitsTest, NoDescriptorsForAnySession) {
  Fleet fleet(3, {});
  ASSERT_EQ(fleet.targets().size(), 3u);
  wrapper_ = {"/usr/bin/prlimit", "--nofile=12:12", "--"};
  const ProgramRun run = Run(Targets(fleet.targets(), {"list"}));
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(SchemaErrors(run.out), "");
  const std::map<std::string, QJsonObject> results = Results(run.out);
  ASSERT_EQ(results.size(), 3u) << run.err;
  for (const auto& [target, r] : results) {
    EXPECT_EQ(Str(r["error"]), "too-many-open-files") << target;
    EXPECT_TRUE(Contains(Str(r["message"]).toStdString(), "too many open files")) << Str(r["message"]).toStdString();
  }
}

// A recorder given twice, alike or with its port written otherwise: one
// session, one result, a warning once.
TEST_F(FleetLimitsTest, DuplicateTargetsMerge) {
  Fleet fleet(2, {});
  ASSERT_EQ(fleet.targets().size(), 2u);
  const std::string& a = fleet.targets()[0];
  const std::string padded = a.substr(0, a.find(':')) + ":0" + a.substr(a.find(':') + 1);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"}, {"write", PackFirmware(folder_, "d.tfw", 20000)}}) {
    SCOPED_TRACE(args[0]);
    const ProgramRun run = Run(Targets({a, fleet.targets()[1], padded, a}, args));
    EXPECT_EQ(run.code, 0) << run.err;
    const std::map<std::string, QJsonObject> results = Results(run.out);
    EXPECT_EQ(results.size(), 2u);
    for (const auto& [target, r] : results)
      EXPECT_TRUE(r["ok"].toBool()) << target << ": " << Str(r["message"]).toStdString();
    const std::string warning = "bootkiv-cli " + args[0] + ": " + a + " is given more than once: one session with it\n";
    EXPECT_TRUE(Contains(run.err, warning)) << run.err;
    EXPECT_FALSE(Contains(run.err.substr(run.err.find(warning) + 1), warning)) << run.err;
  }
}

// Another BootKiv holds a session with the recorder: the job there fails as
// busy, naming its pid; the others go on.
TEST_F(FleetLimitsTest, RecorderHeldElsewhereIsBusy) {
  Fleet fleet(2, {});
  ASSERT_EQ(fleet.targets().size(), 2u);
  const std::string& held = fleet.targets()[0];
  const std::unique_ptr<front::RecorderLock> lock = Hold(held);
  const std::string busy =
      "busy: another BootKiv holds a session with " + held + " (pid " + std::to_string(getpid()) + ")";

  const std::string port = held.substr(held.find(':') + 1);
  ProgramRun run = Run({"list", "--ip", "127.0.0.1", "--port", port, "--password-file", passwordFile_, "--json"});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_TRUE(Contains(run.err, "bootkiv-cli list: " + busy + "\n")) << run.err;
  EXPECT_EQ(SchemaErrors(run.out), "");
  std::map<std::string, QJsonObject> results = Results(run.out);
  ASSERT_EQ(results.size(), 1u) << run.out;
  EXPECT_EQ(Str(results.begin()->second["error"]), "busy");

  run = Run(Targets(fleet.targets(), {"list"}));
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(SchemaErrors(run.out), "");
  results = Results(run.out);
  ASSERT_EQ(results.size(), 2u) << run.out;
  EXPECT_EQ(Str(results[held]["error"]), "busy");
  EXPECT_EQ(Str(results[held]["message"]).toStdString(), busy);
  EXPECT_TRUE(results[fleet.targets()[1]]["ok"].toBool()) << Str(results[fleet.targets()[1]]["message"]).toStdString();
}

// The console keeps the same rule: a connect line to a recorder another
// BootKiv holds is not sent, and it says why; one to another recorder is.
TEST_F(FleetLimitsTest, ConsoleSendsNoConnectToAHeldRecorder) {
  Fleet fleet(2, {});
  ASSERT_EQ(fleet.targets().size(), 2u);
  const std::unique_ptr<front::RecorderLock> lock = Hold(fleet.targets()[0]);
  const std::string secret = "Zq7Wx9";
  for (size_t k = 0; k < 2; ++k) {
    const std::string& target = fleet.targets()[k];
    SCOPED_TRACE(target);
    const unsigned port = static_cast<unsigned>(std::stoul(target.substr(target.find(':') + 1)));
    char hexPort[16];
    std::snprintf(hexPort, sizeof hexPort, "%02x%02x", port & 0xFFu, (port >> 8) & 0xFFu);
    const ProgramRun run = Spawn({"/bin/sh", "-c",
                                  std::string("printf 'NETCONNECT 0100007f ") + hexPort + " 9415 " + secret +
                                      "\\nDISCONNECT\\n' | " + BOOTKIV_CLI + " console --linger-ms 300"},
                                 {}, kLimitRunMs);
    EXPECT_EQ(run.code, 0) << run.err;
    const std::string busy = "bootkiv-cli console: busy: another BootKiv holds a session with " + target + " (pid " +
                             std::to_string(getpid()) + "); the line was not sent\n";
    EXPECT_EQ(Contains(run.err, busy), k == 0) << run.err;
    EXPECT_FALSE(Contains(run.err + run.out, secret));
    // Only the session that was let through logs its connect.
    EXPECT_EQ(Contains(run.out, "Open network session from ip 127.0.0.1"), k == 1) << run.out;
  }
}

// A list from a second terminal while a write runs: the list is busy and
// sends nothing; the write goes on to its end.
TEST_F(FleetLimitsTest, ListDuringAWriteIsBusy) {
  const std::string file = PackFirmware(folder_, "held.tfw", 200000);
  ProgramRun list;
  pid_t writer = 0;
  const ProgramRun write = CliActing(Udp({"write", file, "--verbose"}), {}, kLimitRunMs, "@CONNECTED", [&](pid_t pid) {
    writer = pid;
    list = Run(Udp({"list", "--json"}));
  });
  EXPECT_EQ(write.code, 0) << write.err;
  EXPECT_EQ(list.code, 1) << list.err;
  EXPECT_TRUE(Contains(list.err, "bootkiv-cli list: busy: another BootKiv holds a session with 127.0.0.1:" +
                                     sim_.port() + " (pid " + std::to_string(writer) + ")\n"))
      << list.err;
  EXPECT_EQ(SchemaErrors(list.out), "");
}

}  // namespace
