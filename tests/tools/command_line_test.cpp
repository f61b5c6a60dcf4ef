// Both programs' command lines as a user meets them: --version, each command's
// own help, "--opt=value", and a password typed on the command line never
// shown back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bootkiv_version.h"
#include "tests/tools/cli_harness.h"

namespace {

using namespace clitest;

// Runs the built bootkiv-cli and bootkiv-sim as child processes and judges them only by exit code,
// stdout and stderr. The Cli helper, the running simulator and the password file come from the
// CliTest base, while Sim starts the second program the same way. Bad usage is expected to exit
// with 2, and help and version requests with 0. The tests share no results, so each can run alone.
class CommandLineTest : public CliTest {
 protected:
  ProgramRun Sim(std::vector<std::string> args) {
    args.insert(args.begin(), BOOTKIV_SIM);
    return Spawn(args, {});
  }
};

// One line: the name and the version (which from a changed checkout carries
// the build's time, so the programs' own may be newer than this test's).
void ExpectVersionLine(const ProgramRun& run, const std::string& name) {
  EXPECT_EQ(run.code, 0) << run.err;
  // rfind with start position 0 can match only at the beginning, so this is a prefix test that
  // leaves room for a longer version after it.
  EXPECT_EQ(run.out.rfind(name + " " + kBootKivProjectVersion, 0), 0u) << run.out;
  // The first newline must also be the last character, which rules out a second line. Empty output
  // would pass here, since both sides become npos, and it is the prefix check above that catches
  // it.
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
}

TEST_F(CommandLineTest, VersionNamesTheProgram) {
  for (const char* form : {"--version", "version"}) {
    SCOPED_TRACE(form);
    ExpectVersionLine(Cli({form}), "bootkiv-cli");
  }
  ExpectVersionLine(Sim({"--version"}), "bootkiv-sim");
  // The top-level one takes no value.
  EXPECT_EQ(Cli({"--version", "1.2.3"}).code, 2);
}

// Each command's help is its own, and fits a terminal of 40 rows (a recorder
// job's 80 columns too): the details are the manual page's.
TEST_F(CommandLineTest, EachCommandHasItsOwnHelp) {
  struct Case {
    const char* command;
    std::vector<const char*> has, hasNot;
    bool fits80 = true;
  };
  const Case cases[] = {
      {"list", {"bootkiv-cli list", "--ip", "--quiet", "--targets", "--retries", "Examples:"}, {"--window", "--yes"}},
      {"erase",
       {"bootkiv-cli erase", "SLOT", "--program", "--slot-version", "--expect-version", "--yes", "old name: --version"},
       {"--window"}},
      {"boot", {"bootkiv-cli boot", "SLOT", "--slot-version", "--expect-program"}, {"--yes", "--window"}},
      {"reset", {"bootkiv-cli reset", "--ip", "--report"}, {"--yes", "--program", "--window"}},
      {"write", {"bootkiv-cli write", "FILE.tfw", "--window", "--only-if-older", "--parallel"}, {"--yes"}},
      {"console", {"--linger-ms", "NETCONNECT", "CONNECTXXXX", "FWWRITE", "RESETDSP1"}, {"--ip"}, false},
      {"inspect", {"bootkiv-cli inspect", "FILE.tfw"}, {"--ip"}, false},
      {"pack", {"--image", "--output", "--force"}, {"--ip"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const ProgramRun help = Cli({"help", c.command});
    EXPECT_EQ(help.code, 0) << help.err;
    for (const char* text : c.has) EXPECT_TRUE(Contains(help.out, text)) << text << " in\n" << help.out;
    for (const char* text : c.hasNot) EXPECT_FALSE(Contains(help.out, text)) << text << " in\n" << help.out;
    size_t lines = 0, widest = 0;
    for (size_t at = 0; at < help.out.size(); ++lines) {
      const size_t end = std::min(help.out.find('\n', at), help.out.size());
      // Columns: UTF-8 characters, not their bytes.
      size_t columns = 0;
      for (size_t i = at; i < end; ++i) columns += (static_cast<unsigned char>(help.out[i]) & 0xC0) != 0x80;
      widest = std::max(widest, columns);
      at = end + 1;
    }
    EXPECT_LT(lines, 40u) << help.out;
    if (c.fits80) {
      EXPECT_LE(widest, 80u) << help.out;
    }
    const ProgramRun asked = Cli({c.command, "--help"});
    EXPECT_EQ(asked.code, 0) << asked.err;
    EXPECT_EQ(asked.out, help.out);
  }
  const ProgramRun top = Cli({"--help"});
  EXPECT_EQ(top.code, 0);
  for (const char* text : {"console", "inspect", "pack", "list", "erase", "boot", "reset", "write", "help",
                           "Exit status: 0 done; 1", "2 a usage error"})
    EXPECT_TRUE(Contains(top.out, text)) << text;
  EXPECT_EQ(Cli({"help", "frobnicate"}).code, 2);
  EXPECT_EQ(Cli({}).code, 2);
}

TEST_F(CommandLineTest, OptionsTakeTheirValueAfterAnEqualsSign) {
  // Success needs a real listing from the simulator, so exit 0 with "ok":true shows that the
  // address, port and password file all arrived intact.
  const ProgramRun run =
      Cli({"list", "--ip=127.0.0.1", "--port=" + sim_.port(), "--password-file=" + passwordFile_, "--json"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "\"ok\":true")) << run.out;
  // 0 is just below the accepted range, and the message must quote the refused value.
  const ProgramRun bad = Cli({"list", "--port=0"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_TRUE(Contains(bad.err, "--port: must be a number from 1 to 65535, not '0'")) << bad.err;
}

TEST_F(CommandLineTest, PasswordOnTheCommandLineIsNeverShown) {
  const std::string secret = "654321";
  // The secret is tried as a separate argument, glued on with an equals sign, under the shorter
  // spellings --passwd and --pass, and before the command name, since each can end up in a
  // different error message.
  const std::vector<std::vector<std::string>> cli = {
      {"list", "--password", secret},         {"list", "--password=" + secret}, {"erase", "--passwd", secret},
      {"write", "--pass=" + secret, "a.tfw"}, {"--password=" + secret, "list"}, {"console", "--password", secret},
  };
  for (const auto& args : cli) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const ProgramRun run = Cli(args);
    EXPECT_EQ(run.code, 2) << run.err;
    // Both streams are joined so that a single search covers them.
    EXPECT_FALSE(Contains(run.err + run.out, secret)) << run.err;
  }
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--password", secret}, {"--password=" + secret}, {"--pw=" + secret}}) {
    SCOPED_TRACE(args[0]);
    const ProgramRun run = Sim(args);
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_FALSE(Contains(run.err + run.out, secret)) << run.err;
  }
}

// A NETCONNECT whose local port is 0000 can get no answer: the console says so
// at once, without the line (it holds the password); other ports get no word.
TEST_F(CommandLineTest, ConsoleSaysWhyLocalPortZeroGetsNoAnswer) {
  const std::string warning = "local port 0000";
  // Only the first element names its type; the second pair of braces takes it from there. Port
  // 1204 is the control case: it shows that the warning depends on the port and not on NETCONNECT
  // itself.
  for (const auto& [port, warned] : {std::pair<std::string, bool>{"0000", true}, {"1204", false}}) {
    SCOPED_TRACE(port);
    const std::string secret = "Zq7Wx9";
    // The shell feeds the console's standard input. printf turns each \n into a line end, so the
    // console reads two commands and then end of input.
    const ProgramRun run = Spawn({"/bin/sh", "-c",
                                  "printf 'NETCONNECT 0100007f b80b " + port + " " + secret + "\\nDISCONNECT\\n' | " +
                                      BOOTKIV_CLI + " console --linger-ms 200"},
                                 {});
    EXPECT_EQ(run.err.find(warning) != std::string::npos, warned) << run.err;
    EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
  }
}

}  // namespace
