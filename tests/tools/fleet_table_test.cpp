// The live table of a run over several recorders: its text at a width, and
// its redrawing in place on a clock that the test sets.
#include "tools/jobs/fleet_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using cli::Clock;
using cli::FleetRowView;
using std::chrono::milliseconds;

const Clock::time_point kStart{};

Clock::time_point At(int ms) { return kStart + milliseconds(ms); }

FleetRowView Row(const std::string& target, const std::string& state, const std::string& reason = "") {
  FleetRowView row;
  row.target = target;
  row.state = state;
  row.reason = reason;
  return row;
}

FleetRowView Writing(const std::string& target, uint32_t percent, double rate, double secondsLeft) {
  FleetRowView row = Row(target, "writing");
  row.percent = percent;
  row.rate = rate;
  row.secondsLeft = secondsLeft;
  return row;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(start, text.size()) << "text after the last line end";
  return lines;
}

// Code points of text, or npos when it is not well-formed UTF-8 (a cut inside
// a sequence shows as a lead byte without its continuation bytes).
size_t CodePoints(const std::string& text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || text.size() - i < length) return std::string::npos;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return std::string::npos;
    i += length;
  }
  return count;
}

TEST(FleetTableTextTest, AlignedColumnsCutAtTheWidth) {
  const FleetRowView failed = Row("127.0.0.1:3002", "failed", "E5 no answer from the bootloader within 3 s");
  const FleetRowView cyrillic = Row("COM3", "failed", "E7 Ошибка записи прошивки");
  FleetRowView done = Row("/dev/serial/by-id/usb-FTDI_FT232R-if00", "done", "slot 2");
  done.percent = 100;
  struct Case {
    const char* name;
    std::vector<FleetRowView> rows;
    size_t width;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no rows: the header alone", {}, 80, "Target  State  %  Rate  Left  Reason\n"},
      {"short and long targets, figures present and absent",
       {Writing("127.0.0.1:3001", 42, 12345.0, 4.2), Row("COM3", "waiting"), done},
       200,
       "Target                                  State      %       Rate  Left  Reason\n"
       "127.0.0.1:3001                          writing   42  12.3 kB/s  0:04\n"
       "COM3                                    waiting    -          -     -\n"
       "/dev/serial/by-id/usb-FTDI_FT232R-if00  done     100          -     -  slot 2\n"},
      {"a failed row's reason cut at the width",
       {Writing("127.0.0.1:3001", 7, 512.0, 3725.0), failed},
       60,
       "Target          State    %     Rate     Left  Reason\n"
       "127.0.0.1:3001  writing  7  512 B/s  1:02:05\n"
       "127.0.0.1:3002  failed   -        -        -  E5 no answer f\n"},
      {"a Cyrillic reason cut between code points, not inside one",
       {cyrillic},
       42,
       "Target  State   %  Rate  Left  Reason\n"
       "COM3    failed  -     -     -  E7 Ошибка з\n"},
      {"control bytes, C1 controls and malformed UTF-8 shown, and counted, as \\xNN",
       {Row("bad\x1b[2Jname", "failed",
            "E1 \xc2\x9b"
            "31m \xff\xd0 end\r\n")},
       200,
       "Target          State   %  Rate  Left  Reason\n"
       "bad\\x1b[2Jname  failed  -     -     -  E1 \\xc2\\x9b31m \\xff\\xd0 end\\x0d\\x0a\n"},
      {"figures that say nothing shown as unknown",
       {Writing("h", 250, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()),
        Writing("i", 0, -1.0, -1.0)},
       80,
       "Target  State      %  Rate  Left  Reason\n"
       "h       writing  100     -     -\n"
       "i       writing    0     -     -\n"},
      {"width 0: every line empty", {failed}, 0, "\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cli::FleetTableText(c.rows, c.width), c.text);
  }
}

// At every width each line is the start of the full line, well-formed UTF-8
// of at most that many code points.
TEST(FleetTableTextTest, EveryWidthCutsOnACodePoint) {
  const std::vector<FleetRowView> rows = {Writing("127.0.0.1:3001", 42, 12345.0, 4.2),
                                          Row("COM3", "failed", "E7 Ошибка записи €𝄞 прошивки")};
  const std::vector<std::string> full = Lines(cli::FleetTableText(rows, 1000));
  for (size_t width = 0; width <= 90; ++width) {
    SCOPED_TRACE("width " + std::to_string(width));
    const std::vector<std::string> cut = Lines(cli::FleetTableText(rows, width));
    ASSERT_EQ(cut.size(), full.size());
    for (size_t i = 0; i < cut.size(); ++i) {
      const size_t points = CodePoints(cut[i]);
      ASSERT_NE(points, std::string::npos) << cut[i];
      EXPECT_EQ(points, std::min(width, CodePoints(full[i])));
      EXPECT_EQ(full[i].compare(0, cut[i].size(), cut[i]), 0) << cut[i];
    }
  }
}

// The table as the terminal gets it: each line cleared to its end.
std::string Cleared(const std::string& table) {
  std::string out;
  for (const std::string& line : Lines(table)) out += line + "\x1b[K\n";
  return out;
}

TEST(FleetTableTest, RedrawnInPlaceOverThePreviousLines) {
  const std::vector<FleetRowView> two = {Row("127.0.0.1:3001", "connecting"), Row("127.0.0.1:3002", "waiting")};
  const std::vector<FleetRowView> writing = {Writing("127.0.0.1:3001", 10, 2000.0, 4.5),
                                             Row("127.0.0.1:3002", "connecting")};
  const std::vector<FleetRowView> three = {Writing("127.0.0.1:3001", 60, 2000.0, 2.0), Row("127.0.0.1:3002", "listing"),
                                           Row("127.0.0.1:3003", "waiting")};
  const std::vector<FleetRowView> one = {Row("127.0.0.1:3001", "done")};
  // The live lines stop one column short of the edge (width 80: 79).
  auto table = [](const std::vector<FleetRowView>& rows) { return Cleared(cli::FleetTableText(rows, 79)); };

  cli::FleetTable live(80);
  EXPECT_EQ(live.Finish(two, At(0)), "") << "nothing drawn, nothing to end";

  // The first draw has nothing to move up over, however early.
  EXPECT_EQ(live.Draw(two, At(0)), table(two));
  // Within 200 ms of the last draw only a forced draw comes out.
  EXPECT_EQ(live.Draw(writing, At(199)), "");
  EXPECT_EQ(live.Draw(writing, At(150), true), "\r\x1b[3A" + table(writing));
  EXPECT_EQ(live.Draw(writing, At(349)), "") << "the forced draw counts as the last";
  // More rows: up over the three lines before, the fourth line added below.
  EXPECT_EQ(live.Draw(three, At(350)), "\r\x1b[3A" + table(three));
  // Fewer rows: the lines left below the new table are cleared.
  EXPECT_EQ(live.Draw(one, At(600)), "\r\x1b[4A" + table(one) + "\x1b[J");
  EXPECT_EQ(live.Draw(one, At(800)), "\r\x1b[2A" + table(one));

  // Finish draws the last state at once and leaves the cursor below it.
  EXPECT_EQ(live.Finish(one, At(850)), "\r\x1b[2A" + table(one));
  EXPECT_EQ(live.Finish(one, At(900)), "");
  // A draw after it starts a new table below the finished one.
  EXPECT_EQ(live.Draw(two, At(950)), table(two));
}

TEST(FleetTableTest, LinesStopShortOfTheTerminalsLastColumn) {
  const std::vector<FleetRowView> rows = {Row("127.0.0.1:3002", "failed", "E5 no answer from the bootloader")};
  cli::FleetTable live(30);
  for (const std::string& line : Lines(live.Draw(rows, At(0)))) {
    ASSERT_GE(line.size(), 3u);
    EXPECT_EQ(line.substr(line.size() - 3), "\x1b[K");
    EXPECT_EQ(CodePoints(line.substr(0, line.size() - 3)), 29u) << line;
  }
  cli::FleetTable none(0);
  EXPECT_EQ(none.Draw(rows, At(0)), "\x1b[K\n\x1b[K\n");
}

TEST(TerminalWidthTest, ThePtysColumnsElse80) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int pty = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(pty, 0);
  winsize size{};
  size.ws_row = 40;
  size.ws_col = 132;
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
  EXPECT_EQ(cli::TerminalWidth(pty), 132u);
  size.ws_col = 0;  // a terminal that does not say
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
  EXPECT_EQ(cli::TerminalWidth(pty), 80u);
  close(pty);
  close(master);

  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  EXPECT_EQ(cli::TerminalWidth(pipe[1]), 80u);
  close(pipe[0]);
  close(pipe[1]);
  EXPECT_EQ(cli::TerminalWidth(-1), 80u);
}

}  // namespace
