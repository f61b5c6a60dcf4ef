// The recorder jobs' options on their own: what each good line sets, and the
// exact words of each refusal.
#include "tools/job_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cli::JobOptions;

enum Shape { kList, kSlot, kWrite };

JobOptions For(Shape shape) {
  JobOptions o;
  o.name = shape == kList ? "list" : shape == kSlot ? "erase" : "write";
  o.takesSlot = shape == kSlot;
  o.takesFile = o.takesWindow = shape == kWrite;
  return o;
}

std::string Parse(Shape shape, std::vector<const char*> args, JobOptions* o) {
  *o = For(shape);
  return cli::ParseJobOptions(static_cast<int>(args.size()), args.data(), o);
}

TEST(JobOptions, GoodLines) {
  JobOptions o;
  EXPECT_EQ(Parse(kList, {}, &o), "");
  EXPECT_TRUE(o.network());
  EXPECT_FALSE(o.ip || o.port || o.com || o.serialPath || o.passwordFile || o.window || o.json || o.verbose || o.help);

  EXPECT_EQ(
      Parse(kList, {"--ip", "192.168.1.10", "--port", "65535", "--password-file", "pw", "--json", "--verbose"}, &o),
      "");
  EXPECT_EQ(o.ip, 0xC0A8010Au);
  EXPECT_EQ(o.port, 65535);
  EXPECT_EQ(o.passwordFile, "pw");
  EXPECT_TRUE(o.json && o.verbose && o.network());

  EXPECT_EQ(Parse(kSlot, {"--com", "0", "7"}, &o), "");
  EXPECT_EQ(o.com, 0u);
  EXPECT_EQ(o.slot, 7u);
  EXPECT_FALSE(o.network());

  EXPECT_EQ(Parse(kSlot, {"0", "--com", "9999"}, &o), "");
  EXPECT_EQ(o.com, 9999u);
  EXPECT_EQ(o.slot, 0u);

  EXPECT_EQ(Parse(kWrite, {"--serial", "/dev/pts/3", "new.tfw"}, &o), "");
  EXPECT_EQ(o.serialPath, "/dev/pts/3");
  EXPECT_EQ(o.file, "new.tfw");

  // A lone "-" is a name, as for most commands.
  EXPECT_EQ(Parse(kWrite, {"-", "--window", "512"}, &o), "");
  EXPECT_EQ(o.file, "-");
  EXPECT_EQ(o.window, 512u);
  EXPECT_EQ(Parse(kWrite, {"a.tfw", "--window", "8192"}, &o), "");
  EXPECT_EQ(o.window, 8192u);

  // Help stops the reading: what follows it is not looked at.
  EXPECT_EQ(Parse(kSlot, {"--help", "nine", "--bogus"}, &o), "");
  EXPECT_TRUE(o.help);
  EXPECT_EQ(Parse(kList, {"-h"}, &o), "");
  EXPECT_TRUE(o.help);
}

TEST(JobOptions, EachRefusal) {
  struct Case {
    Shape shape;
    std::vector<const char*> args;
    const char* error;
  };
  const Case cases[] = {
      {kSlot, {}, "SLOT is missing"},
      {kWrite, {}, "FILE.tfw is missing"},
      {kSlot, {"8"}, "SLOT must be a number from 0 to 7, not '8'"},
      {kSlot, {"+1"}, "SLOT must be a number from 0 to 7, not '+1'"},
      {kSlot, {"1", "2"}, "unexpected argument '2'"},
      {kList, {"1"}, "unexpected argument '1'"},
      {kWrite, {"a.tfw", "b.tfw"}, "unexpected argument 'b.tfw'"},
      {kList, {"--password", "123456"}, "unknown option or missing value: '--password'"},
      {kList, {"--ip"}, "unknown option or missing value: '--ip'"},
      {kList, {"--window", "2048"}, "unknown option or missing value: '--window'"},
      {kList, {"--ip", "127.0.0"}, "--ip needs an address A.B.C.D, not '127.0.0'"},
      {kList, {"--ip", "localhost"}, "--ip needs an address A.B.C.D, not 'localhost'"},
      {kList, {"--port", "0"}, "--port needs a number from 1 to 65535, not '0'"},
      {kList, {"--port", "65536"}, "--port needs a number from 1 to 65535, not '65536'"},
      {kList,
       {"--port", "99999999999999999999999"},
       "--port needs a number from 1 to 65535, not '99999999999999999999999'"},
      {kList, {"--port", " 80"}, "--port needs a number from 1 to 65535, not ' 80'"},
      {kList, {"--com", "10000"}, "--com needs a number from 0 to 9999, not '10000'"},
      {kList, {"--com", "-1"}, "--com needs a number from 0 to 9999, not '-1'"},
      {kList, {"--serial", ""}, "--serial needs a device path"},
      {kWrite, {"a.tfw", "--window", "511"}, "--window needs a number of bytes from 512 to 8192, not '511'"},
      {kWrite, {"a.tfw", "--window", "8193"}, "--window needs a number of bytes from 512 to 8192, not '8193'"},
      {kWrite, {"a.tfw", "--window", "2k"}, "--window needs a number of bytes from 512 to 8192, not '2k'"},
      {kList, {"--com", "1", "--serial", "/dev/null"}, "--com and --serial exclude each other"},
      {kList, {"--com", "1", "--ip", "127.0.0.1"}, "--ip and --port are for the network, not with --com or --serial"},
      {kList,
       {"--serial", "/dev/null", "--port", "3000"},
       "--ip and --port are for the network, not with --com or --serial"},
      {kWrite, {"a.tfw", "--com", "1", "--window", "1024"}, "--window is for the network, not with --com or --serial"},
  };
  for (const Case& c : cases) {
    JobOptions o;
    const std::string error = Parse(c.shape, c.args, &o);
    EXPECT_EQ(error, c.error) << (c.args.empty() ? "(none)" : c.args.back());
    EXPECT_FALSE(o.help);
  }
}

}  // namespace
