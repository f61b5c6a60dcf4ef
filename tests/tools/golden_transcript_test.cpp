// Each recorder job of bootkiv-cli on one recorder, run as a program against
// bootkiv-sim over loopback UDP, its standard output, standard error and exit
// status compared with a transcript kept in tests/tools/golden: in text and
// with --json, done and failed. The transcripts hold the jobs' output to the
// byte; only what differs from run to run is written as a mark:
//   <port>     the simulator's UDP port (and a closed one), the engine's local port
//   <tmp>      the test's private folder, and the random name of the write's
//              private copy's folder in it
//   <time>     a log or event record's time, a --verbose line's time of day
//   <rate> <left> <bytes>  a write's measured rate, time left and bytes so far
//   <date>     today's date, which the recorder stamps on a write (WDATE),
//   <crc>      and the header's CRC over it
// and a write's progress lines and records, whose number follows the link's
// pace, are kept as their first and last.
//
// BOOTKIV_UPDATE_GOLDEN=1 writes the transcripts anew instead of comparing.
#include <gtest/gtest.h>
#include <signal.h>

#include <QRegularExpression>
#include <QString>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/tools/cli_harness.h"

namespace {

using namespace clitest;

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string Regex(const std::string& text, const char* pattern, const char* to) {
  return QString::fromStdString(text).replace(QRegularExpression(QString::fromUtf8(pattern)), to).toStdString();
}

// Of the lines that match pattern and follow one another, the first and last.
std::string FirstAndLast(const std::string& text, const char* pattern) {
  const QRegularExpression re(QString::fromUtf8(pattern));
  std::vector<std::string> lines = Lines(text);
  std::string out;
  for (size_t k = 0; k < lines.size(); ++k) {
    const bool match = re.match(QString::fromStdString(lines[k])).hasMatch();
    const bool prev = k > 0 && re.match(QString::fromStdString(lines[k - 1])).hasMatch();
    const bool next = k + 1 < lines.size() && re.match(QString::fromStdString(lines[k + 1])).hasMatch();
    if (match && prev && next) continue;
    out += lines[k] + "\n";
  }
  if (!text.empty() && text.back() != '\n' && !out.empty()) out.pop_back();
  return out;
}

class GoldenTranscriptTest : public CliTest {
 protected:
  std::string Normalised(std::string text, const std::vector<std::string>& ports) {
    text = Replaced(text, folder_.path(), "<tmp>");
    text = Regex(text, "bootkiv-write-[A-Za-z0-9]{6}", "bootkiv-write-<tmp>");
    for (const std::string& port : ports) {
      text = Replaced(text, ":" + port, ":<port>");
      text = Replaced(text, "remote port " + port, "remote port <port>");
    }
    text = Regex(text, "local port [0-9]+", "local port <port>");
    text = Regex(text, "(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2} : ", "\\1<time> : ");
    text = Regex(text, "\"time\":\"[^\"]*\"", "\"time\":\"<time>\"");
    text = Regex(text, "\"rate\":[0-9.e+-]+", "\"rate\":<rate>");
    text = Regex(text, "\"secondsLeft\":[0-9.e+-]+", "\"secondsLeft\":<left>");
    text = Regex(text, "\"bytes\":[0-9]+", "\"bytes\":<bytes>");
    // The written record carries the time of the write: today's dates only,
    // the recorder's other records keep theirs.
    const std::time_t now = std::time(nullptr);
    char local[32], utc[32];
    std::strftime(local, sizeof local, "%a %b %e [0-9:]{8} %Y", std::localtime(&now));
    std::strftime(utc, sizeof utc, "%Y-%m-%dT[0-9:.]+Z", std::gmtime(&now));
    text = Regex(text, local, "<date>");
    text = Regex(text, utc, "<date>");
    // and so the header's CRC over it.
    text = Regex(text, "(\"WDATE\":\"<date>\"[^}]*\"HCRC\":\")[0-9a-f]+", "\\1<crc>");
    // The progress: its pace varies, its frame does not.
    text = FirstAndLast(text, "^\\{\"type\":\"progress\"");
    text = FirstAndLast(text, "^ *[0-9]+ %");
    text = Regex(text, "[0-9.]+ [kM]?B/s", "<rate>");
    text = Regex(text, "[0-9]+ s left", "<left> left");
    return text;
  }

  // Runs args and compares the transcript with golden/<name>.txt.
  void Check(const std::string& name, const std::vector<std::string>& args, const std::vector<std::string>& ports,
             const std::string& interrupt = "") {
    SCOPED_TRACE(name);
    // The write's private copy in the test's folder.
    const std::string tmp = folder_.path() + "/private";
    ::mkdir(tmp.c_str(), 0700);
    const ProgramRun run = Cli(args, {"TMPDIR=" + tmp}, kRunLimitMs, interrupt);
    const std::string transcript = "exit " + std::to_string(run.code) + "\n--- stdout\n" + Normalised(run.out, ports) +
                                   "--- stderr\n" + Normalised(run.err, ports);
    const std::string path = std::string(BOOTKIV_GOLDEN_DIR) + "/" + name + ".txt";
    if (std::getenv("BOOTKIV_UPDATE_GOLDEN")) {
      std::ofstream(path, std::ios::binary) << transcript;
      return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << path << " is missing; BOOTKIV_UPDATE_GOLDEN=1 writes it";
    const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(transcript, golden) << path;
  }

  // The job in text and with --json, each against a simulator of its own,
  // started with simArgs, so that every run meets the same recorder.
  void Both(const std::string& name, std::vector<std::string> job, const std::vector<std::string>& simArgs = {},
            const std::string& interrupt = "") {
    for (const bool json : {false, true}) {
      Simulator sim(simArgs);
      ASSERT_TRUE(sim.ready());
      std::vector<std::string> args = job;
      if (json) args.push_back("--json");
      Check(name + (json ? "-json" : "-text"), Udp(args, sim.port()), {sim.port()}, interrupt);
    }
  }
};

TEST_F(GoldenTranscriptTest, List) {
  Both("list", {"list"});
  Both("quiet-list", {"list", "--quiet"});
}

TEST_F(GoldenTranscriptTest, Erase) {
  Both("erase", {"erase", "1"});
  Both("erase-by-program", {"erase", "--program", "KIV interface unit", "--yes"});
}

TEST_F(GoldenTranscriptTest, Boot) { Both("boot", {"boot", "1"}); }

TEST_F(GoldenTranscriptTest, Reset) { Both("reset", {"reset"}); }

TEST_F(GoldenTranscriptTest, Write) { Both("write", {"write", PackFirmware(folder_, "new.tfw", 6000)}); }

TEST_F(GoldenTranscriptTest, WrongPassword) {
  const std::string wrong = folder_.Write("wrong", "654321\n");
  ::chmod(wrong.c_str(), 0600);
  for (const bool json : {false, true}) {
    Simulator sim;
    ASSERT_TRUE(sim.ready());
    std::vector<std::string> args = {"list", "--ip", "127.0.0.1", "--port", sim.port(), "--password-file", wrong};
    if (json) args.push_back("--json");
    Check(std::string("wrong-password-") + (json ? "json" : "text"), args, {sim.port()});
  }
}

TEST_F(GoldenTranscriptTest, NoRecorder) {
  // The simulator stopped, its port left closed.
  for (const bool json : {false, true}) {
    std::string port;
    {
      Simulator gone;
      ASSERT_TRUE(gone.ready());
      port = gone.port();
    }
    std::vector<std::string> args = {"reset"};
    if (json) args.push_back("--json");
    Check(std::string("no-recorder-") + (json ? "json" : "text"), Udp(args, port), {port});
  }
}

TEST_F(GoldenTranscriptTest, RefusedSlots) {
  Both("boot-refused", {"boot", "0"}, {"--refuse-boot", "42"});
  Both("erase-guard-refused", {"erase", "1", "--expect-program", "Nothing such"});
  Both("boot-missing-slot", {"boot", "7"});
}

TEST_F(GoldenTranscriptTest, UsageError) { Both("usage-error", {"boot"}); }

TEST_F(GoldenTranscriptTest, WriteFailures) {
  Both("write-refused-upload", {"write", PackFirmware(folder_, "new.tfw", 6000)}, {"--refuse-upload", "7"});
  Both("write-file-rejected", {"write", folder_.Write("bad.tfw", std::string(3000, 'x'))});
}

TEST_F(GoldenTranscriptTest, Interrupted) {
  // A recorder that answers nothing: the session is open, the login waits.
  Both("list-interrupted", {"list", "--verbose"}, {"--silent-after", "0"}, "@CONNECTED");
}

}  // namespace
