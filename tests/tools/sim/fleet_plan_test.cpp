// What each recorder of a bootkiv-sim fleet gets from the command line.
#include "tools/sim/fleet_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/sim/sim_options.h"

namespace {

using sim::RecorderPlan;
using sim::SimOptions;

// Checks how command-line options become one plan per recorder: address, port, store, seed, log
// prefix, password and faults. This helper adds the program name, parses and plans. Its checks
// don't stop the calling test, so tests that index the result assert its size first. The password
// test and the refusal test make the calls themselves, the one to load a password file, the other
// because planning has to fail.
std::vector<RecorderPlan> Plan(std::vector<const char*> args) {
  args.insert(args.begin(), "bootkiv-sim");
  SimOptions o;
  std::string error;
  EXPECT_TRUE(sim::ParseCommandLine(static_cast<int>(args.size()), args.data(), &o, &error)) << error;
  std::vector<RecorderPlan> plans;
  EXPECT_TRUE(sim::PlanFleet(o, &plans, &error)) << error;
  return plans;
}

TEST(FleetPlan, OneRecorderIsTheOptionsAsGiven) {
  const auto plans = Plan({"--listen", "127.0.0.1", "--port", "3456", "--store", "/tmp/one", "--seed", "9", "--loss",
                           "0.5", "--upload-loss", "0.25"});
  ASSERT_EQ(plans.size(), 1u);
  const RecorderPlan& p = plans[0];
  EXPECT_EQ(p.addressText, "127.0.0.1");
  EXPECT_EQ(p.port, 3456);
  EXPECT_EQ(p.storeDir, "/tmp/one");
  // A lone recorder gets no prefix, and its store is the given directory itself, without a
  // numbered subdirectory.
  EXPECT_EQ(p.logPrefix, "");
  EXPECT_EQ(p.core.seed, 9u);
  // Exact comparison works: 0.5 and 0.25 have exact binary values.
  EXPECT_EQ(p.core.loss, 0.5);
  // One --upload-loss option sets both directions.
  EXPECT_EQ(p.upload.in.loss, 0.25);
  EXPECT_EQ(p.upload.out.loss, 0.25);
}

TEST(FleetPlan, RecordersTakeConsecutivePortsOrAddresses) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    std::vector<std::string> endpoints;
  };
  const Case cases[] = {
      {"ports", {"--count", "3", "--port", "4000"}, {"127.0.0.1:4000", "127.0.0.1:4001", "127.0.0.1:4002"}},
      {"free ports", {"--count", "2", "--port", "0"}, {"127.0.0.1:0", "127.0.0.1:0"}},
      {"last port", {"--count", "2", "--port", "65534"}, {"127.0.0.1:65534", "127.0.0.1:65535"}},
      {"addresses",
       {"--count", "3", "--listen-range", "--listen", "127.0.0.254"},
       {"127.0.0.254:3000", "127.0.0.255:3000", "127.0.1.0:3000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plans = Plan(c.args);
    std::vector<std::string> got;
    // Joined into text so that one comparison covers the number of recorders, their order,
    // addresses and ports.
    for (const RecorderPlan& p : plans) got.push_back(p.addressText + ":" + std::to_string(p.port));
    EXPECT_EQ(got, c.endpoints);
  }
}

TEST(FleetPlan, EachRecorderHasItsOwnStoreSeedPrefixAndPassword) {
  const std::string path = ::testing::TempDir() + "fleet_plan_password";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // The newline ends the line in the file and must not become part of the password.
  std::fputs("777777\n", f);
  std::fclose(f);
  // Gives the file to recorder 1 alone. The string has to outlive args, which keeps only a pointer
  // to its characters.
  const std::string own = "1=" + path;
  std::vector<const char*> args = {"bootkiv-sim", "--count",        "3",        "--store", "/tmp/fleet", "--seed",
                                   "100",         "--password-for", own.c_str()};
  SimOptions o;
  std::string error;
  // Goes through LoadOptions, not the helper's ParseCommandLine; the plan is then expected to hold
  // the password file's content.
  ASSERT_TRUE(sim::LoadOptions(static_cast<int>(args.size()), args.data(), &o, &error)) << error;
  std::vector<RecorderPlan> plans;
  ASSERT_TRUE(sim::PlanFleet(o, &plans, &error)) << error;
  ASSERT_EQ(plans.size(), 3u);
  // For k = 2 this expects the store /tmp/fleet/2, seed 102 and prefix "[2] ".
  for (unsigned k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(plans[k].storeDir, "/tmp/fleet/" + std::to_string(k));
    EXPECT_EQ(plans[k].core.seed, 100u + k);
    EXPECT_EQ(plans[k].logPrefix, "[" + std::to_string(k) + "] ");
    // The recorders without a password file keep the default.
    EXPECT_EQ(plans[k].core.password, k == 1 ? "777777" : "123456");
  }
}

TEST(FleetPlan, FaultTargetAloneGetsEveryFault) {
  const auto plans = Plan({"--count",
                           "3",
                           "--fault-target",
                           "1",
                           "--modules",
                           "--refuse-boot",
                           "7",
                           "--loss",
                           "0.5",
                           "--silent-after",
                           "4",
                           "--drop-chunk",
                           "1:2",
                           "--refuse-write",
                           "6",
                           "--ack-every",
                           "3",
                           "--drop-block",
                           "1,2",
                           "--write-loss",
                           "0.1",
                           "--refuse-upload",
                           "9",
                           "--silent-upload",
                           "--minimal-upload",
                           "--upload-loss",
                           "0.2",
                           "--upload-delay-ms",
                           "5",
                           "--upload-rate",
                           "1000",
                           "--upload-reorder",
                           "0.3",
                           "--upload-duplicate",
                           "0.4",
                           "--upload-service-us",
                           "50",
                           "--upload-buffer",
                           "8"});
  ASSERT_EQ(plans.size(), 3u);
  for (unsigned k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const auto& c = plans[k].core;
    const auto& u = plans[k].upload;
    EXPECT_TRUE(c.modules);  // what the recorder is, not a fault
    const bool target = k == 1;
    EXPECT_EQ(c.refuseBoot, target);
    EXPECT_EQ(c.loss, target ? 0.5 : 0.0);
    EXPECT_EQ(c.silentAfter, target ? 4u : sim::BootloaderCore::kNeverSilent);
    EXPECT_EQ(c.dropChunk, target);
    EXPECT_EQ(c.refuseWrite, target);
    EXPECT_EQ(c.ackEvery, target ? 3u : 1u);
    EXPECT_EQ(c.dropBlocks.size(), target ? 2u : 0u);
    EXPECT_EQ(c.writeLoss, target ? 0.1 : 0.0);
    EXPECT_EQ(u.refuseCode, target ? 9u : 0u);
    EXPECT_EQ(u.silent, target);
    EXPECT_EQ(u.minimal, target);
    EXPECT_EQ(u.in.loss, target ? 0.2 : 0.0);
    EXPECT_EQ(u.out.delayNs, target ? 5'000'000 : 0);
    EXPECT_EQ(u.in.rate, target ? 1000u : 0u);
    EXPECT_EQ(u.out.reorder, target ? 0.3 : 0.0);
    EXPECT_EQ(u.in.duplicate, target ? 0.4 : 0.0);
    EXPECT_EQ(u.service.serviceNs, target ? 50'000 : 0);
    EXPECT_EQ(u.service.buffer, target ? 8u : sim::ServiceQueue::kMaxBuffer);
  }
}

TEST(FleetPlan, AddressesThatCannotBeRangedAreRefused) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
  };
  const Case cases[] = {
      {"no IPv4 address", {"--listen", "localhost"}},
      {"wildcard", {"--count", "2", "--listen-range", "--listen", "0.0.0.0"}},
      {"past the last address", {"--count", "3", "--listen-range", "--listen", "255.255.255.254"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> args = c.args;
    args.insert(args.begin(), "bootkiv-sim");
    SimOptions o;
    std::string error;
    // Parsing must succeed, which pins the refusal on PlanFleet.
    ASSERT_TRUE(sim::ParseCommandLine(static_cast<int>(args.size()), args.data(), &o, &error)) << error;
    std::vector<RecorderPlan> plans;
    EXPECT_FALSE(sim::PlanFleet(o, &plans, &error));
    // A refusal has to come with a message for the user.
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
