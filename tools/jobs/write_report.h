// What `bootkiv-cli write` shows and decides around the engine's write: the
// progress display, the time a write may take, and the check that the new
// firmware list holds the image that was written. Nothing here talks to the
// recorder or the engine; the job feeds these from the engine's lines and its
// published list.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "front/write_rate.h"
#include "tools/jobs/step_scheduler.h"
#include "tools/text/engine_text.h"
#include "tools/text/firmware_table.h"

namespace cli {

// How long one write may run before the command gives up: a fixed allowance
// plus the size at a rate well below what each link manages. A COM write sends
// at most one 256-byte block every 50 ms (about 5 kB/s), so 2000 B/s leaves more
// than double; the network sender runs far faster, and ends a stalled upload on
// its own, so its budget only guards against a write that never ends.
std::chrono::milliseconds WriteBudget(uint32_t fileSize, bool network);

// Where a write stands: the engine's percentage, the bytes it stands for, and
// once there is enough to tell, the rate so far and the time left at it.
struct ProgressFigures {
  uint32_t percent = 0;
  uint64_t bytes = 0;
  uint32_t totalBytes = 0;
  std::optional<double> rate;         // bytes per second
  std::optional<double> secondsLeft;  // at that rate
};

// A rate in the words of the progress display: "512 B/s", "12.3 kB/s", "1.5 MB/s".
std::string RateText(double bytesPerSecond);

// A time left as the progress display shows it: "0:04", "16:30", "2:45:00",
// as the window shows it beside its bar.
using front::DurationText;

// The "progress" record of --json (docs/cli-json.md).
nlohmann::ordered_json ProgressJson(const char* command, const ProgressFigures& figures);

// The progress of one write of fileSize bytes, started at start. On a terminal
// a bar redrawn in place: "[#####-----]  50 %  12.3 kB/s  0:04 left"; otherwise
// one line each time the percentage reaches a new multiple of 10:
// "50 % written (1000 of 2000 bytes), 12.3 kB/s, 0:04 left".
class WriteProgress {
 public:
  WriteProgress(uint32_t fileSize, bool terminal, Clock::time_point start);

  // The text to print for a report of percent (the engine's 0-100) at now;
  // empty when nothing changed enough to show.
  std::string Update(uint32_t percent, Clock::time_point now);

  // Ends the display: the line end behind a bar that was drawn, else nothing.
  std::string Finish();

  // The figures for percent at now.
  ProgressFigures Figures(uint32_t percent, Clock::time_point now) const;

  // The bar's text (no carriage return) for percent at elapsed time; exposed
  // for the tests.
  std::string BarText(uint32_t percent, std::chrono::nanoseconds elapsed) const;

 private:
  ProgressFigures FiguresAt(uint32_t percent, std::chrono::nanoseconds elapsed) const;

  uint32_t fileSize_;
  bool terminal_;
  Clock::time_point start_;
  Clock::time_point lastDraw_{};
  uint32_t shown_ = 0;  // the last percentage shown
  bool drawn_ = false;
  size_t lastWidth_ = 0;
};

// The record of rows that holds the written image: the first of the version
// text (M.m.b) and size the write announced whose tags no record of before had,
// or else one more copy of tags that before held fewer times (the same file
// written twice within one second carries the same write date). An older copy
// of the same image does not count: it is there whether or not the write
// stored anything. Nothing when no new record matches.
std::optional<size_t> FindWrittenRecord(const std::vector<FirmwareRow>& rows, const std::string& version, uint32_t size,
                                        const std::vector<FirmwareRow>& before);

// What the recorder's file receiver means by the error code of its report, as
// a phrase ("no free slot ..."); the codes are those of its write refusals.
// A code without a known meaning says so.
std::string ReceiverErrorMeaning(uint32_t code);

// The text that follows "Error writing firmware!" for an upload that failed:
// the receiver's code and its meaning, else the file sender's own error and
// its text; empty when neither is known.
std::string UploadFailureText(uint32_t remoteError, uint32_t ownError, const std::string& ownErrorText);

}  // namespace cli
