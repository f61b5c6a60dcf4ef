// The recorder jobs' options on their own: what each good line sets, the
// exact words of each refusal, and each job's help.
#include "tools/cli/job_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/boot_engine.h"

namespace {

using cli::JobOptions;

// What the jobs take besides the common options: nothing more, a slot, or a file with a window.
// Erase and boot share kSlot.
enum Shape { kList, kSlot, kWrite };

// Prepares the members that tell the parser which arguments and options belong to the job. An
// option outside the job's shape must be refused as unknown, as "--window" is for a list.
JobOptions For(Shape shape) {
  JobOptions o;
  o.name = shape == kList ? "list" : shape == kSlot ? "erase" : "write";
  o.takesSlot = shape == kSlot;
  o.takesFile = o.takesWindow = shape == kWrite;
  return o;
}

// Returns the refusal, or an empty text for a good line. The options are made anew on each call,
// so one object can serve many lines without a value from an earlier one showing through. The
// arguments start after the job's name.
std::string Parse(Shape shape, std::vector<const char*> args, JobOptions* o) {
  *o = For(shape);
  return cli::ParseJobOptions(static_cast<int>(args.size()), args.data(), o);
}

TEST(JobOptions, GoodLines) {
  JobOptions o;
  EXPECT_EQ(Parse(kList, {}, &o), "");
  EXPECT_TRUE(o.network());
  // With nothing given, these must all read as absent, and the network is the default way to the
  // recorder.
  EXPECT_FALSE(o.ip || o.port || o.com || o.serialPath || o.passwordFile || o.window || o.json || o.verbose || o.help);

  EXPECT_EQ(
      Parse(kList, {"--ip", "192.168.1.10", "--port", "65535", "--password-file", "pw", "--json", "--verbose"}, &o),
      "");
  // The first number of the address takes the highest byte: 192, 168, 1 and 10 are C0, A8, 01 and
  // 0A.
  EXPECT_EQ(o.ip, 0xC0A8010Au);
  EXPECT_EQ(o.port, 65535);
  EXPECT_EQ(o.passwordFile, "pw");
  EXPECT_TRUE(o.json && o.verbose && o.network());

  EXPECT_EQ(Parse(kSlot, {"--com", "0", "7"}, &o), "");
  // Zero is a real port number and must not be mistaken for "not given": the line still counts as
  // serial, as network() being false shows.
  EXPECT_EQ(o.com, 0u);
  EXPECT_EQ(o.slot, 7u);
  EXPECT_FALSE(o.network());

  // The slot may stand before the options or after them, and 9999 is the highest number that --com
  // takes.
  EXPECT_EQ(Parse(kSlot, {"0", "--com", "9999"}, &o), "");
  EXPECT_EQ(o.com, 9999u);
  EXPECT_EQ(o.slot, 0u);

  EXPECT_EQ(Parse(kWrite, {"--serial", "/dev/pts/3", "new.tfw"}, &o), "");
  EXPECT_EQ(o.serialPath, "/dev/pts/3");
  EXPECT_EQ(o.file, "new.tfw");
  // A repeated option takes one value each time: what follows it stays the job's.
  EXPECT_EQ(Parse(kWrite, {"--ip", "127.0.0.1", "new.tfw"}, &o), "");
  EXPECT_EQ(o.file, "new.tfw");
  // The address list took one value and left the file name alone.
  EXPECT_EQ(o.ips.size(), 1u);

  // A lone "-" is a name, as for most commands.
  EXPECT_EQ(Parse(kWrite, {"-", "--window", "512"}, &o), "");
  EXPECT_EQ(o.file, "-");
  EXPECT_EQ(o.window, 512u);
  EXPECT_EQ(Parse(kWrite, {"a.tfw", "--window", "8192"}, &o), "");
  EXPECT_EQ(o.window, 8192u);
  EXPECT_EQ(Parse(kWrite, {"a.tfw", "--window", "auto"}, &o), "");
  // Compared with the engine's constant rather than a number, so the test holds if that value is
  // changed.
  EXPECT_EQ(o.window, BootEngine::kAutoNetWindow);

  // "--opt=value" as well as "--opt value"; of an option given twice the last holds.
  EXPECT_EQ(Parse(kList, {"--ip=10.0.0.1", "--port=3001", "--ip", "10.0.0.2", "--password-file=pw"}, &o), "");
  EXPECT_EQ(o.ip, 0x0A000002u);
  EXPECT_EQ(o.port, 3001);
  EXPECT_EQ(o.passwordFile, "pw");
  EXPECT_EQ(Parse(kWrite, {"--window=4096", "a.tfw", "--quiet"}, &o), "");
  EXPECT_EQ(o.window, 4096u);
  EXPECT_TRUE(o.quiet);
  // After "--" a name that begins with '-' is the file.
  EXPECT_EQ(Parse(kWrite, {"--", "-new.tfw"}, &o), "");
  EXPECT_EQ(o.file, "-new.tfw");

  // The slot by its record instead of its number; versions written back plainly.
  EXPECT_EQ(Parse(kSlot, {"--program", "DSP1", "--yes", "--expect-version=01.2.0300"}, &o), "");
  EXPECT_EQ(o.program, "DSP1");
  // Each part is read as a number and written back without leading zeros, so "01.2.0300" becomes
  // "1.2.300". The slot number is stricter, and "010" is refused there.
  EXPECT_EQ(o.expectVersion, "1.2.300");
  EXPECT_FALSE(o.slotByNumber() || o.slotVersion || o.expectProgram);
  EXPECT_TRUE(o.yes);
  // These are the largest parts a version may have; 256 in the first place and 65536 in the last
  // are refused in the next test.
  EXPECT_EQ(Parse(kSlot, {"--slot-version=255.255.65535", "--expect-program", "DSP2"}, &o), "");
  EXPECT_EQ(o.slotVersion, "255.255.65535");
  EXPECT_EQ(o.expectProgram, "DSP2");
  // --version, the old name, is the same option: of the two names the last given holds.
  for (const auto& [args, held] : std::vector<std::pair<std::vector<const char*>, const char*>>{
           {{"--version", "01.1.7"}, "1.1.7"},
           {{"--version=2.0.16", "--slot-version", "1.1.7"}, "1.1.7"},
           {{"--slot-version", "1.1.7", "--version", "2.0.16"}, "2.0.16"}}) {
    JobOptions old = For(kSlot);
    EXPECT_EQ(Parse(kSlot, args, &old), "") << args.front();
    EXPECT_EQ(old.slotVersion, held) << args.front();
    EXPECT_FALSE(old.slotByNumber());
  }
  // An expectation does not choose a slot, so it may accompany a number. The version "0.0.0" is a
  // valid one and must not be taken for none.
  EXPECT_EQ(Parse(kSlot, {"3", "--expect-program", "DSP2", "--expect-version", "0.0.0"}, &o), "");
  EXPECT_TRUE(o.slotByNumber());
  EXPECT_EQ(o.slot, 3u);
  EXPECT_EQ(o.expectVersion, "0.0.0");

  // Help stops the reading: what follows it is not looked at.
  EXPECT_EQ(Parse(kSlot, {"--help", "nine", "--bogus"}, &o), "");
  EXPECT_TRUE(o.help);
  EXPECT_EQ(Parse(kList, {"-h"}, &o), "");
  EXPECT_TRUE(o.help);
}

// The texts are compared whole, because they are what the user reads. Each line is expected to
// give one refusal, so a change in the order of the parser's checks can show up here as a
// different message.
TEST(JobOptions, EachRefusal) {
  struct Case {
    Shape shape;
    std::vector<const char*> args;
    const char* error;
  };
  // Numbers must be plain digits: a sign, a blank, a leading zero or "0x" is refused though the C
  // library's conversions might accept it, and a number too long for any integer is refused rather
  // than wrapped. After "--ip=" the next argument is not borrowed as the value. "--bogus=value" is
  // reported without its value, and --version under its newer name. An expectation alone still
  // leaves SLOT missing.
  const Case cases[] = {
      {kSlot, {}, "SLOT is missing"},
      {kWrite, {}, "FILE.tfw is missing"},
      {kSlot, {"8"}, "SLOT: must be a number from 0 to 7, not '8'"},
      {kSlot, {"+1"}, "SLOT: must be a number from 0 to 7, not '+1'"},
      {kSlot, {"010"}, "SLOT: must be a number from 0 to 7, not '010'"},
      {kSlot, {"1", "2"}, "unexpected argument '2'"},
      {kList, {"1"}, "unexpected argument '1'"},
      {kWrite, {"a.tfw", "b.tfw"}, "unexpected argument 'b.tfw'"},
      {kList, {"--bogus"}, "unknown option '--bogus'"},
      {kList, {"--bogus=value"}, "unknown option '--bogus'"},
      {kList, {"-x"}, "unknown option '-x'"},
      {kList, {"-hx"}, "unknown option '-hx'"},
      {kList, {"--window", "2048"}, "unknown option '--window'"},
      {kList, {"--yes"}, "unknown option '--yes'"},
      {kSlot, {"1", "--json=1"}, "--json: takes no value"},
      {kList, {"--quiet="}, "--quiet: takes no value"},
      {kList, {"--program", "DSP1"}, "unknown option '--program'"},
      {kWrite, {"a.tfw", "--version", "1.0.0"}, "unknown option '--version'"},
      {kList, {"--ip"}, "--ip: 1 required A.B.C.D missing"},
      {kList, {"--ip=", "127.0.0.1"}, "--ip: needs a value after '='"},
      {kList, {"--ip", "127.0.0"}, "--ip: must be an address A.B.C.D, not '127.0.0'"},
      {kList, {"--ip=localhost"}, "--ip: must be an address A.B.C.D, not 'localhost'"},
      {kList, {"--port", "0"}, "--port: must be a number from 1 to 65535, not '0'"},
      {kList, {"--port", "65536"}, "--port: must be a number from 1 to 65535, not '65536'"},
      {kList,
       {"--port", "99999999999999999999999"},
       "--port: must be a number from 1 to 65535, not '99999999999999999999999'"},
      {kList, {"--port", " 80"}, "--port: must be a number from 1 to 65535, not ' 80'"},
      {kList, {"--port", "0x50"}, "--port: must be a number from 1 to 65535, not '0x50'"},
      {kList, {"--com", "10000"}, "--com: must be a number from 0 to 9999, not '10000'"},
      {kList, {"--com", "-1"}, "--com: must be a number from 0 to 9999, not '-1'"},
      {kList, {"--serial", ""}, "--serial: needs a device path"},
      {kWrite, {"a.tfw", "--window", "511"}, "--window: must be a number of bytes from 512 to 8192 or auto, not '511'"},
      {kWrite, {"a.tfw", "--window=8193"}, "--window: must be a number of bytes from 512 to 8192 or auto, not '8193'"},
      {kWrite, {"a.tfw", "--window", "2k"}, "--window: must be a number of bytes from 512 to 8192 or auto, not '2k'"},
      {kSlot, {"--slot-version", "1.2"}, "--slot-version: must be a version M.m.b, not '1.2'"},
      {kSlot, {"--version", "256.0.0"}, "--slot-version: must be a version M.m.b, not '256.0.0'"},
      {kSlot, {"1", "--expect-version", "1.2.65536"}, "--expect-version: must be a version M.m.b, not '1.2.65536'"},
      {kSlot, {"1", "--expect-version", "1.2.3."}, "--expect-version: must be a version M.m.b, not '1.2.3.'"},
      {kSlot, {"--program", ""}, "--program: needs a name"},
      {kSlot, {"1", "--expect-program="}, "--expect-program: needs a value after '='"},
      {kSlot, {"1", "--program", "DSP1"}, "choose the slot one way: SLOT, --program or --slot-version"},
      {kSlot,
       {"--version", "1.0.0", "--program", "DSP1"},
       "choose the slot one way: SLOT, --program or --slot-version"},
      {kSlot, {"2", "--slot-version", "1.0.0"}, "choose the slot one way: SLOT, --program or --slot-version"},
      {kSlot, {"--expect-program", "DSP1"}, "SLOT is missing"},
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
    // The last argument marks the failing row; a row with no arguments has no last element to ask
    // for.
    EXPECT_EQ(error, c.error) << (c.args.empty() ? "(none)" : c.args.back());
    EXPECT_FALSE(o.help);
  }
}

// A password on the command line is refused without a word of what follows
// it, in whichever form and place it comes, even where that would otherwise be
// read as SLOT or FILE.tfw and shown in their refusal.
TEST(JobOptions, PasswordNeverEchoed) {
  // The same digits are written out again in the "--password=" entry below; if the two differed,
  // the search for an echo would miss that form.
  const char* const kSecret = "654321";
  const std::vector<std::vector<const char*>> lines = {
      {"--password", kSecret},  {"--password=654321"}, {"--password-typo", kSecret},
      {"1", "--pass", kSecret}, {"--passwd", kSecret}, {"--password", kSecret, "--help"},
  };
  // A stray value meets different refusals in each shape: it may be unexpected, a bad SLOT or a
  // FILE.tfw, and those messages normally quote it.
  for (const Shape shape : {kList, kSlot, kWrite}) {
    for (const auto& args : lines) {
      JobOptions o;
      const std::string error = Parse(shape, args, &o);
      // Comes first because an accepted line gives an empty text, in which the secret would
      // trivially not be found.
      EXPECT_FALSE(error.empty()) << args.front();
      EXPECT_EQ(error.find(kSecret), std::string::npos) << error;
    }
  }
  JobOptions o;
  // The exact option gets advice on what to do instead, while a near miss such as "--passwd" is
  // just an unknown option, named without its value.
  EXPECT_EQ(Parse(kList, {"--password", kSecret}, &o),
            "the password is not taken on the command line; put it into a file for --password-file");
  EXPECT_EQ(Parse(kSlot, {"--passwd", kSecret}, &o), "unknown option '--passwd'");
}

// Each job's help names its own options and no other job's.
TEST(JobOptions, HelpPerJob) {
  struct Case {
    const char* name;
    Shape shape;
    // Plain substrings of the help, matched with their case.
    std::vector<const char*> has, hasNot;
  };
  const Case cases[] = {
      {"list",
       kList,
       {"bootkiv-cli list", "--ip", "--quiet", "Examples:", "Exit status"},
       {"--window", "--yes", "SLOT"}},
      {"erase", kSlot, {"bootkiv-cli erase", "SLOT", "--program", "--expect-version", "--yes"}, {"--window"}},
      {"boot", kSlot, {"bootkiv-cli boot", "SLOT", "--slot-version", "--expect-program"}, {"--yes", "--window"}},
      {"write", kWrite, {"bootkiv-cli write", "FILE.tfw", "--window", "512-8192"}, {"--yes", "--program"}},
  };
  for (const Case& c : cases) {
    JobOptions o = For(c.shape);
    // Replaces the name set by For. Erase and boot have the same shape, so the name is all that
    // tells JobHelp to show --yes for one and leave it out for the other.
    o.name = c.name;
    const std::string help = cli::JobHelp(o);
    for (const char* text : c.has) EXPECT_NE(help.find(text), std::string::npos) << c.name << ": " << text;
    for (const char* text : c.hasNot) EXPECT_EQ(help.find(text), std::string::npos) << c.name << ": " << text;
  }
}

}  // namespace
