// The write command's progress display, time budget and check of the new list,
// on their own with a clock that the test sets; the words of the waits beside
// the bar.
#include "tools/jobs/write_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/jobs/wait_words.h"

namespace {

using cli::Clock;
using std::chrono::milliseconds;

const Clock::time_point kStart{};

Clock::time_point At(int ms) { return kStart + milliseconds(ms); }

// Shorter words blank what longer ones left, by characters (the Russian are
// two bytes each); the line is blanked once, as wide as it is.
TEST(WaitLineTest, RedrawsInPlaceAndBlanksWhatItShowed) {
  using cli::WaitStep;
  const std::string connecting = cli::WaitText(WaitStep::kConnecting, TableLanguage::kRussian, "127.0.0.1:3000", {});
  const std::string listing = cli::WaitText(WaitStep::kListing, TableLanguage::kRussian, "", {});
  EXPECT_EQ(connecting, "Подключение к 127.0.0.1:3000...");
  EXPECT_EQ(cli::WaitText(WaitStep::kErasing, TableLanguage::kEnglish, "", 3u), "Erasing slot 3...");
  cli::WaitLine line;
  EXPECT_EQ(line.Clear(), "");
  EXPECT_EQ(line.Show(connecting), "\r" + connecting);
  EXPECT_EQ(line.Show(connecting), "");
  EXPECT_EQ(line.Show(listing), "\r" + listing + std::string(31 - 25, ' '));
  EXPECT_EQ(line.Show("A longer line than the one before it"), "\rA longer line than the one before it");
  EXPECT_EQ(line.Show(listing), "\r" + listing + std::string(36 - 25, ' '));
  EXPECT_EQ(line.Clear(), "\r" + std::string(25, ' ') + "\r");
  EXPECT_FALSE(line.shown());
  EXPECT_EQ(line.Clear(), "");
  EXPECT_EQ(line.Show(listing), "\r" + listing);
}

TEST(WriteBudgetTest, GrowsWithTheSizeAndIsLongerOverTheNetwork) {
  EXPECT_EQ(cli::WriteBudget(0, false), milliseconds(30000));
  // 2000 bytes per second over COM: 1 MB takes 500 s more.
  EXPECT_EQ(cli::WriteBudget(1000000, false), milliseconds(530000));
  EXPECT_EQ(cli::WriteBudget(0xFFFFFFFFu, false), milliseconds(int64_t{30000} + 2147483647));
  for (uint32_t size : {0u, 2049u, 1000000u}) EXPECT_GT(cli::WriteBudget(size, true), cli::WriteBudget(size, false));
  // Far more than a COM write really needs: 256 bytes per 50 ms.
  EXPECT_GT(cli::WriteBudget(102400, false), milliseconds(102400 / 256 * 50 * 2));
}

TEST(WriteProgressTest, OneLinePerTenPercentWithoutATerminal) {
  cli::WriteProgress progress(10000, false, kStart);
  struct Step {
    uint32_t percent;
    int ms;
    std::string shown;
  };
  const std::vector<Step> steps = {
      {0, 100, ""},
      {5, 500, ""},
      {12, 1000, "12 % written (1200 of 10000 bytes), 1.2 kB/s, 0:07 left\n"},
      {12, 3000, ""},  // no new multiple of 10
      {19, 3500, ""},
      {20, 4000, "20 % written (2000 of 10000 bytes), 500 B/s, 0:16 left\n"},
      {15, 4500, ""},  // a smaller report never repeats a line
      {47, 5000, "47 % written (4700 of 10000 bytes), 940 B/s, 0:06 left\n"},
      {100, 10000, "100 % written (10000 of 10000 bytes), 1.0 kB/s\n"},
      {100, 10500, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.percent) + " % at " + std::to_string(s.ms) + " ms");
    EXPECT_EQ(progress.Update(s.percent, At(s.ms)), s.shown);
  }
  EXPECT_EQ(progress.Finish(), "");

  // A jump past several multiples gives one line, and a first report too early
  // for a rate gives none.
  cli::WriteProgress fast(2048, false, kStart);
  EXPECT_EQ(fast.Update(100, At(50)), "100 % written (2048 of 2048 bytes)\n");
}

// --json's progress record carries the same figures as the lines.
TEST(WriteProgressTest, RecordWithRateAndTimeLeft) {
  cli::WriteProgress progress(10000, false, kStart);
  EXPECT_EQ(cli::ProgressJson("write", progress.Figures(20, At(4000))).dump(),
            R"({"type":"progress","command":"write","percent":20,"bytes":2000,"totalBytes":10000,"rate":500.0,)"
            R"("secondsLeft":16.0})");
  // Too early for a rate: neither is known.
  EXPECT_EQ(cli::ProgressJson("write", progress.Figures(1, At(100))).dump(),
            R"({"type":"progress","command":"write","percent":1,"bytes":100,"totalBytes":10000,"rate":null,)"
            R"("secondsLeft":null})");
}

TEST(WriteProgressTest, BarWithRateAndTimeLeft) {
  cli::WriteProgress progress(10000, true, kStart);
  struct Case {
    const char* name;
    uint32_t percent;
    int ms;
    std::string bar;
  };
  const std::vector<Case> cases = {
      {"nothing yet", 0, 1000, "[------------------------------]   0 %  -- B/s  --:-- left"},
      {"too early for a rate", 10, 100, "[###---------------------------]  10 %  -- B/s  --:-- left"},
      {"half", 50, 1000, "[###############---------------]  50 %  5.0 kB/s  0:01 left"},
      {"slow", 1, 10000, "[------------------------------]   1 %  10 B/s  16:30 left"},
      {"hours", 1, 100000, "[------------------------------]   1 %  1 B/s  2:45:00 left"},
      {"done: no time left", 100, 2000, "[##############################] 100 %  5.0 kB/s"},
      {"over 100 shown as 100", 250, 2000, "[##############################] 100 %  5.0 kB/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(progress.BarText(c.percent, milliseconds(c.ms)), c.bar);
  }
  cli::WriteProgress big(4000000000u, true, kStart);
  EXPECT_EQ(big.BarText(50, milliseconds(1000)), "[###############---------------]  50 %  2000.0 MB/s  0:01 left");
}

TEST(WriteProgressTest, BarRedrawnInPlaceOverItsOldText) {
  cli::WriteProgress progress(10000, true, kStart);
  EXPECT_EQ(progress.Finish(), "");  // nothing drawn, nothing to end

  // Each drawing: a carriage return, the bar, and blanks over what a wider bar before it left.
  size_t width = 0;
  auto drawn = [&progress, &width](uint32_t percent, int ms) {
    std::string bar = progress.BarText(percent, milliseconds(ms));
    std::string text = "\r" + bar + (bar.size() < width ? std::string(width - bar.size(), ' ') : "");
    width = bar.size();
    return text;
  };
  EXPECT_EQ(progress.Update(0, At(100)), drawn(0, 100));
  // The same percentage within a second is not drawn again; after it, the rate and time left move on.
  EXPECT_EQ(progress.Update(0, At(900)), "");
  EXPECT_EQ(progress.Update(10, At(1000)), drawn(10, 1000));
  EXPECT_EQ(progress.Update(10, At(1500)), "");
  EXPECT_EQ(progress.Update(10, At(2000)), drawn(10, 2000));
  const std::string done = progress.Update(100, At(3000));
  EXPECT_EQ(done, drawn(100, 3000));
  EXPECT_NE(done.back(), 's') << "padded: the bar before was wider";

  EXPECT_EQ(progress.Finish(), "\n");
  EXPECT_EQ(progress.Finish(), "");
}

FirmwareRow Row(unsigned slot, const std::string& version, uint32_t size, const std::string& wdate) {
  FirmwareRow r{slot, version, {}, {}, {}, {}, size, {}};
  r.tags = {{"SYSTEM", "SAM3S4"}, {"VRS", version}, {"WDATE", wdate}};
  return r;
}

TEST(FindWrittenRecordTest, TheNewRecordOfTheFilesVersionAndSize) {
  const FirmwareRow oldCopy = Row(0, "2.1.5", 6144, "Mon Mar  2 14:05:10 2026");
  const FirmwareRow other = Row(1, "1.1.7", 96512, "Mon Mar  2 14:07:31 2026");
  const FirmwareRow written = Row(2, "2.1.5", 6144, "Tue Dec 22 02:28:13 2026");
  const FirmwareRow otherSize = Row(2, "2.1.5", 6145, "Tue Dec 22 02:28:13 2026");
  const FirmwareRow otherVersion = Row(2, "2.1.50", 6144, "Tue Dec 22 02:28:13 2026");
  struct Case {
    const char* name;
    std::vector<FirmwareRow> before, after;
    std::optional<size_t> found;
  };
  const std::vector<Case> cases = {
      {"added", {other}, {other, written}, 1},
      {"added before an older record", {other}, {written, other}, 0},
      {"the new one, not the older copy", {oldCopy, other}, {oldCopy, other, written}, 2},
      // A receiver that confirms an upload and stores nothing leaves only the older copy.
      {"only an older copy: not the write's", {oldCopy}, {oldCopy}, std::nullopt},
      {"an older copy moved to another row", {other, oldCopy}, {oldCopy, other}, std::nullopt},
      {"size differs", {other}, {other, otherSize}, std::nullopt},
      {"version differs", {other}, {other, otherVersion}, std::nullopt},
      {"empty list", {other}, {}, std::nullopt},
      // The same file written again within the same second: the same tags.
      {"a second copy of the same second", {oldCopy, other}, {oldCopy, other, oldCopy}, 2},
      {"a third copy", {oldCopy, oldCopy}, {oldCopy, oldCopy, oldCopy}, 2},
      {"as many copies as before", {oldCopy, oldCopy}, {oldCopy, other, oldCopy}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cli::FindWrittenRecord(c.after, "2.1.5", 6144, c.before), c.found);
  }
}

TEST(UploadFailureTextTest, TheReceiversCodeElseTheSendersOwnError) {
  EXPECT_EQ(cli::UploadFailureText(6, 0, ""),
            "The recorder refused the upload with error 6: no free slot: too many files on the recorder's disk.");
  EXPECT_EQ(cli::UploadFailureText(4, 3, "ignored"),
            "The recorder refused the upload with error 4: the header was refused: its tag block does not parse or "
            "its HCRC does not match.");
  EXPECT_EQ(cli::UploadFailureText(77, 0, ""),
            "The recorder refused the upload with error 77: a code unknown to this "
            "program.");
  EXPECT_EQ(cli::UploadFailureText(0, 3, "Timeout\x1b"), "The upload ended with the sender's error 3: Timeout\\x1b.");
  EXPECT_EQ(cli::UploadFailureText(0, 0, ""), "");
}

TEST(PrintableTextTest, ControlBytesEscaped) {
  EXPECT_EQ(cli::PrintableText("Error open file: /tmp/a\x1b[2Jb\n.tfw!"), "Error open file: /tmp/a\\x1b[2Jb\\x0a.tfw!");
  EXPECT_EQ(cli::PrintableText("/tmp/прошивка.tfw"), "/tmp/прошивка.tfw");  // UTF-8 left alone
  EXPECT_EQ(cli::PrintableText(std::string("a\0b\x7f", 4)), "a\\x00b\\x7f");
}

}  // namespace
