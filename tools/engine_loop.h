// Pieces shared by the command-line front ends that drive a BootEngine the way
// the window does: the 10 ms step clock and the text of the engine's lines.
//
// Everything here runs on the one thread that owns the engine.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace cli {

using Clock = std::chrono::steady_clock;
constexpr auto kStep = std::chrono::milliseconds(10);

// Engine text (Windows-1251, up to the first zero byte or length bytes) as UTF-8.
std::string Utf8FromCp1251(const char* text, size_t length);

// One engine line as a terminal shows it, without a line end: a log line as
// "HH:mm:ss : text", an event ("@...") as it stands with CR and LF as \r and \n.
std::string FormatEngineLine(const char* text, size_t length);

// Control bytes (below 0x20, and 0x7F) as \xNN, so that text from a file or a
// recorder cannot send escape sequences to the terminal; UTF-8 is left alone.
std::string PrintableText(const std::string& text);

// When the next step of the engine is due: every 10 ms from construction, and
// after a stall on from then rather than in a burst of late steps.
class StepTimer {
 public:
  StepTimer() : next_(Clock::now() + kStep) {}

  // What poll() should wait for the step: milliseconds, rounded up; 0 when due.
  int MsUntilStep() const;

  // True when the step is due at now; the next one is then scheduled.
  bool Due(Clock::time_point now);

  // Sleeps until the step is due (poll with no descriptors: no busy waiting)
  // and schedules the next one.
  void WaitForStep();

 private:
  Clock::time_point next_;
};

}  // namespace cli
