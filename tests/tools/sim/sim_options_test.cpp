// bootkiv-sim's command line, password file and secrets file.
#include "tools/sim/sim_options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/login_secrets_default.h"

namespace {

using sim::SimOptions;

// Parses args as main would get them: the program name goes in front as argv[0], into this
// function's own copy of the vector. Only pointers are passed on, so a string built by a test must
// be a named object that outlives the call.
bool Parse(std::vector<const char*> args, SimOptions* out, std::string* error) {
  args.insert(args.begin(), "bootkiv-sim");
  return sim::LoadOptions(static_cast<int>(args.size()), args.data(), out, error);
}

// The stream is a temporary, destroyed at the end of its statement, so the contents are flushed
// and the file closed before the path is returned. Binary mode keeps "\r\n" as written. A second
// call with the same name replaces the file, so files needed at the same time need different
// names.
std::string WriteFile(const std::string& name, const std::string& contents) {
  std::string path = ::testing::TempDir() + "simcore_" + name;
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

TEST(SimOptions, DefaultsAreTheEnginesSecretsAndNoFaults) {
  SimOptions o;
  std::string error;
  ASSERT_TRUE(Parse({}, &o, &error)) << error;
  EXPECT_EQ(o.listen, "127.0.0.1");
  EXPECT_EQ(o.port, 3000);
  EXPECT_EQ(o.core.password, "123456");
  EXPECT_EQ(o.core.loginSeed, bootloader::kDefaultLoginSeed);
  // Compares as many bytes as the parsed pattern holds; the default array has to be at least that
  // long.
  EXPECT_TRUE(
      std::equal(o.core.restartPattern.begin(), o.core.restartPattern.end(), bootloader::kDefaultRestartPattern));
  EXPECT_FALSE(o.core.modules || o.core.refuseBoot || o.core.dropChunk || o.seedGiven);
  EXPECT_EQ(o.core.loss, 0.0);
  EXPECT_EQ(o.core.silentAfter, sim::BootloaderCore::kNeverSilent);
}

TEST(SimOptions, EveryOptionIsRead) {
  SimOptions o;
  std::string error;
  // The seed is 2^64 - 1, the largest value that fits, so a parser going through a signed or
  // floating type would lose it. The loss of 0.25 has an exact binary form, which lets it be
  // compared with EXPECT_EQ.
  ASSERT_TRUE(
      Parse({"--listen", "0.0.0.0", "--port", "0", "--serial-pty", "--verbose", "--modules", "--refuse-boot", "7",
             "--loss", "0.25", "--seed", "18446744073709551615", "--silent-after", "12", "--drop-chunk", "2:1"},
            &o, &error))
      << error;
  EXPECT_EQ(o.listen, "0.0.0.0");
  EXPECT_EQ(o.port, 0);
  EXPECT_TRUE(o.serialPty && o.verbose && o.core.modules && o.core.refuseBoot && o.core.dropChunk && o.seedGiven);
  EXPECT_EQ(o.core.refuseBootCode, 7);
  EXPECT_EQ(o.core.loss, 0.25);
  EXPECT_EQ(o.core.seed, UINT64_MAX);
  EXPECT_EQ(o.core.silentAfter, 12u);
  // "2:1" is split at the colon: record 2, chunk 1.
  EXPECT_EQ(o.core.dropRecord, 2);
  EXPECT_EQ(o.core.dropChunkIndex, 1);
}

TEST(SimOptions, FleetOptionsAreRead) {
  const std::string path = WriteFile("fleet_password", "654321\n");
  const std::string own = "2=" + path;
  SimOptions o;
  std::string error;
  // Recorders 2 and 4 are named before --count 5 makes them exist. Their range can therefore be
  // checked only once the whole line is read; against the default of one recorder both would be
  // refused.
  ASSERT_TRUE(
      Parse({"--password-for", own.c_str(), "--fault-target", "4", "--count", "5", "--listen-range"}, &o, &error))
      << error;
  EXPECT_EQ(o.count, 5u);
  EXPECT_TRUE(o.listenRange);
  EXPECT_EQ(o.faultTarget, 4);
  ASSERT_EQ(o.passwords.size(), 1u);
  EXPECT_EQ(o.passwords[2], "654321");
  // A recorder's own password leaves the common one at its default.
  EXPECT_EQ(o.core.password, "123456");
}

// "--opt=value" as well as "--opt value"; of an option given twice the last
// holds, and --password-for keeps each recorder's last.
TEST(SimOptions, ValuesAfterAnEqualsSignAndTheLastOneHolds) {
  const std::string one = WriteFile("fleet_one", "111111\n"), two = WriteFile("fleet_two", "222222\n");
  // Recorder 1 is given two files, of which the second must win. For recorder 0 the argument holds
  // two equals signs: the first ends the option's name, the second belongs to the value "0=path".
  const std::string first = "1=" + one, second = "1=" + two, other = "--password-for=0=" + one;
  SimOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"--port=4000", "--loss=0.5", "--listen=127.0.0.2", "--port", "4001", "--count=2", "--password-for",
                     first.c_str(), "--password-for", second.c_str(), other.c_str(), "--seed=9"},
                    &o, &error))
      << error;
  EXPECT_EQ(o.port, 4001);
  EXPECT_EQ(o.listen, "127.0.0.2");
  EXPECT_EQ(o.core.loss, 0.5);
  EXPECT_EQ(o.count, 2u);
  EXPECT_EQ(o.core.seed, 9u);
  // Three --password-for options leave two entries, since the repeated one for recorder 1 replaces
  // its earlier password.
  ASSERT_EQ(o.passwords.size(), 2u);
  EXPECT_EQ(o.passwords[0], "111111");
  EXPECT_EQ(o.passwords[1], "222222");

  SimOptions v;
  EXPECT_TRUE(Parse({"--version"}, &v, &error)) << error;
  EXPECT_TRUE(v.version && !v.help);
  EXPECT_TRUE(Parse({"-h"}, &v, &error)) << error;
  EXPECT_TRUE(v.help);
}

// The words of the refusals that CLI11 does not word itself.
TEST(SimOptions, RefusalTexts) {
  struct Case {
    std::vector<const char*> args;
    const char* error;
  };
  // The whole text is compared. "--store=" must not take the "/tmp" after it as its value, and
  // --help does not excuse a stray argument beside it. --password-for takes one value, so "2=b" is
  // left over; it is reported as '2', because an unknown argument is quoted only up to its equals
  // sign.
  const Case cases[] = {
      {{"--port", "65536"}, "--port: needs a number from 0 to 65535"},
      {{"--port=0x10"}, "--port: needs a number from 0 to 65535"},
      {{"--loss= 0.5"}, "--loss: needs a probability from 0 to 1"},
      {{"--drop-chunk=3"}, "--drop-chunk: needs RECORD:CHUNK, two numbers from 0 to 255"},
      {{"--store=", "/tmp"}, "--store: needs a value after '='"},
      {{"--store", ""}, "--store: needs a directory"},
      {{"--verbose="}, "--verbose: takes no value"},
      {{"--help=0"}, "--help: takes no value"},
      {{"--frobnicate=x"}, "unknown option '--frobnicate' (try --help)"},
      {{"-x"}, "unknown option '-x' (try --help)"},
      {{"stray=x"}, "unknown option 'stray' (try --help)"},
      {{"--help", "stray"}, "unknown option 'stray' (try --help)"},
      {{"--password-for", "1=a", "2=b"}, "unknown option '2' (try --help)"},
      {{"--fault-target", "1"}, "--fault-target 1: there is one recorder, 0 (--count)"},
      {{"--password", "x"}, "the password is not taken on the command line; put it into a file for --password-file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    SimOptions o;
    std::string error;
    EXPECT_FALSE(Parse(c.args, &o, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(SimOptions, BadValuesAreRefused) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
  };
  // Recorders count from 0, so with --count 3 the last is 2 and a fault target of 3 is one too
  // far. Each takes a port of its own: 65534 with three recorders would need 65536. "nan" is worth
  // a case because every ordered comparison with it is false, so a test for below 0 or above 1
  // would let it through.
  const Case cases[] = {
      {"port too large", {"--port", "65536"}},
      {"port missing", {"--port"}},
      {"negative seed", {"--seed", "-1"}},
      {"loss above 1", {"--loss", "1.5"}},
      {"loss not a number", {"--loss", "nan"}},
      {"refusal code too large", {"--refuse-boot", "256"}},
      {"drop-chunk without colon", {"--drop-chunk", "3"}},
      {"drop-chunk with a third number", {"--drop-chunk", "1:2:3"}},
      {"silent-after not a number", {"--silent-after", "x"}},
      {"unknown option", {"--frobnicate"}},
      {"no recorders", {"--count", "0"}},
      {"too many recorders", {"--count", "257"}},
      {"count missing", {"--count"}},
      {"fault target of a single recorder", {"--fault-target", "1"}},
      {"fault target one past the fleet", {"--fault-target", "3", "--count", "3"}},
      {"fault target not a number", {"--count", "3", "--fault-target", "-1"}},
      {"own password past the fleet", {"--count", "2", "--password-for", "2=/dev/null"}},
      {"own password without recorder", {"--count", "2", "--password-for", "=/dev/null"}},
      {"own password without file", {"--count", "2", "--password-for", "1="}},
      {"own password without '='", {"--count", "2", "--password-for", "1"}},
      {"own password file missing", {"--count", "2", "--password-for", "1=/nonexistent/password"}},
      {"ports past 65535", {"--port", "65534", "--count", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimOptions o;
    std::string error;
    EXPECT_FALSE(Parse(c.args, &o, &error));
    // The string starts empty, so text in it can only come from the refused call.
    EXPECT_FALSE(error.empty());
  }
}

TEST(SimOptions, PasswordIsNeverTakenOrRepeatedFromTheCommandLine) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
  };
  // 246810 has six digits like a real password and is also above 65535, so --port refuses it and
  // must do so without quoting it. "--password-fil" checks that a shortened option name is not
  // completed, and that the value left behind it stays out of the message.
  const Case cases[] = {
      {"--password VALUE", {"--password", "246810"}},
      {"--password=VALUE", {"--password=246810"}},
      {"--pw=VALUE", {"--pw=246810"}},
      {"--password-for=VALUE", {"--count", "2", "--password-for=246810"}},
      {"a value option given it", {"--port=246810"}},
      {"a flag given it", {"--verbose=246810"}},
      {"--password-file VALUE with VALUE left over", {"--password-fil", "246810"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimOptions o;
    std::string error;
    EXPECT_FALSE(Parse(c.args, &o, &error));
    EXPECT_EQ(error.find("246810"), std::string::npos) << error;
    // Even a refused command line leaves the default password in place.
    EXPECT_EQ(o.core.password, "123456");
  }
}

TEST(SimOptions, PasswordFileGivesItsFirstLine) {
  struct Case {
    const char* name;
    std::string contents;
    bool ok;
    std::string password;
  };
  // A password has exactly six characters, so five and seven are both refused. In the CRLF case
  // the '\r' has to go as well, or the first line would count seven.
  const Case cases[] = {
      {"line end", "246810\n", true, "246810"},
      {"no line end", "246810", true, "246810"},
      {"CRLF and more lines", "246810\r\nignored\n", true, "246810"},
      {"too short", "12345\n", false, ""},
      {"too long", "1234567\n", false, ""},
      {"empty", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile("password", c.contents);
    SimOptions o;
    std::string error;
    EXPECT_EQ(Parse({"--password-file", path.c_str()}, &o, &error), c.ok) << error;
    // The empty file is left out of the search below, as an empty string is found at position 0 of
    // any text.
    if (c.ok) {
      EXPECT_EQ(o.core.password, c.password);
    } else if (!c.contents.empty()) {
      // The error names the file, never what it holds.
      EXPECT_EQ(error.find(c.contents.substr(0, 5)), std::string::npos) << error;
    }
  }
  SimOptions o;
  std::string error;
  EXPECT_FALSE(Parse({"--password-file", "/nonexistent/password"}, &o, &error));
}

TEST(SimOptions, SecretsFileGivesSeedAndPattern) {
  struct Case {
    const char* name;
    std::string contents;
    bool ok;
  };
  // The first line is the seed in 8 hex digits, the second the pattern in 32, two for each of 16
  // bytes. The short ones have 7 and 30 digits. An empty line at the end is accepted, a third line
  // with text is not.
  const Case cases[] = {
      {"two lines", "0badf00d\n00112233445566778899aabbccddeeff\n", true},
      {"blanks, CRLF, upper case, trailing empty line", "  0BADF00D \r\n00112233445566778899AABBCCDDEEFF\r\n\n", true},
      {"seed too short", "badf00d\n00112233445566778899aabbccddeeff\n", false},
      {"pattern too short", "0badf00d\n00112233445566778899aabbccddee\n", false},
      {"not hex", "0badf00g\n00112233445566778899aabbccddeeff\n", false},
      {"one line", "0badf00d\n", false},
      {"three lines", "0badf00d\n00112233445566778899aabbccddeeff\n1\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile("secrets", c.contents);
    SimOptions o;
    std::string error;
    EXPECT_EQ(Parse({"--secrets-file", path.c_str()}, &o, &error), c.ok) << error;
    if (!c.ok) {
      // Every refused file has "f00" in its seed line, so a message quoting that line would be
      // caught.
      EXPECT_EQ(error.find("f00"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(o.core.loginSeed, 0x0BADF00Du);
    // The pattern's bytes rise in steps of 0x11: byte 1 is 0x11, byte 10 is 0xAA and byte 15 is
    // 0xFF, so a swapped or shifted byte shows up at its index.
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(o.core.restartPattern[i], uint8_t(i * 0x11)) << i;
  }
}

}  // namespace
