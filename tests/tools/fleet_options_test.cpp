// The options of a job on several recorders, parsed without running anything.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tools/cli/job_options.h"
#include "tools/cli/targets.h"

namespace {

using cli::JobOptions;

// Returns the parser's error text, empty on success. The options are reset on each call, so one
// JobOptions can serve a whole test without an earlier case's addresses or ports showing up in a
// later one.
std::string Parse(std::vector<const char*> args, JobOptions* o) {
  *o = JobOptions();
  // Has to follow the reset above, which would otherwise wipe the name.
  o->name = "list";
  return cli::ParseJobOptions(static_cast<int>(args.size()), args.data(), o);
}

TEST(FleetOptions, SeveralTargets) {
  JobOptions o;
  // One --ip is the single job, its own port counting as --port.
  EXPECT_EQ(Parse({"--ip", "10.0.0.1:3005"}, &o), "");
  EXPECT_FALSE(o.severalTargets());
  EXPECT_EQ(o.ip, 0x0A000001u);
  EXPECT_EQ(o.port, 3005);
  EXPECT_EQ(Parse({"--ip", "10.0.0.1", "--port", "3001"}, &o), "");
  EXPECT_FALSE(o.severalTargets());
  EXPECT_EQ(o.port, 3001);

  // With several addresses, --port is not copied into those without a port of their own:
  // ips[0].port stays empty, and TargetName takes 3001 as the fallback passed to it.
  EXPECT_EQ(Parse({"--ip", "10.0.0.1", "--ip=10.0.0.2:4000", "--port", "3001", "--parallel", "2"}, &o), "");
  EXPECT_TRUE(o.severalTargets());
  ASSERT_EQ(o.ips.size(), 2u);
  EXPECT_EQ(o.ips[0].ip, 0x0A000001u);
  EXPECT_FALSE(o.ips[0].port);
  EXPECT_EQ(o.ips[1].port, 4000);
  EXPECT_EQ(o.parallel, 2u);
  EXPECT_EQ(cli::TargetName(o.ips[0], 3001), "10.0.0.1:3001");

  EXPECT_EQ(Parse({"--targets", "fleet.txt"}, &o), "");
  EXPECT_TRUE(o.severalTargets());
  EXPECT_EQ(o.targetsFile, "fleet.txt");

  struct Case {
    std::vector<const char*> args;
    const char* error;
  } wrong[] = {
      {{"--ip", "10.0.0.1:0"}, "--ip: must be an address A.B.C.D[:PORT], not '10.0.0.1:0'"},
      {{"--ip", "10.0.0:3000"}, "must be an address A.B.C.D[:PORT]"},
      {{"--ip", "10.0.0"}, "--ip: must be an address A.B.C.D, not '10.0.0'"},
      {{"--ip", "10.0.0.1", "--targets", "f"}, "--ip and --targets exclude each other"},
      {{"--com", "1", "--targets", "f"}, "--targets is for the network, not with --com or --serial"},
      {{"--parallel", "0", "--targets", "f"}, "--parallel"},
  };
  // Each expected text need only occur somewhere in the error, so an entry may be just a fragment
  // such as "--parallel".
  for (const Case& c : wrong) {
    const std::string error = Parse(c.args, &o);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(FleetOptions, TargetsFileLines) {
  std::string error;
  // Five lines give three targets: the comment line and the blank one yield none, while
  // indentation, a CRLF end and a # right after the address leave theirs intact.
  const std::vector<cli::Target> targets =
      cli::ParseTargets("# fleet\n\n  10.0.0.1\n10.0.0.2:3001 pw/two  # own password\r\n10.0.0.3#tail\n", &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0].ip, 0x0A000001u);
  EXPECT_FALSE(targets[0].port);
  EXPECT_FALSE(targets[0].passwordFile);
  EXPECT_EQ(targets[1].port, 3001);
  EXPECT_EQ(targets[1].passwordFile, "pw/two");
  EXPECT_EQ(targets[2].ip, 0x0A000003u);
}

}  // namespace
