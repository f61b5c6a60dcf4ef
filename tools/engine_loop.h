// Pieces shared by the command-line front ends that drive a BootEngine the way
// the window does: when to step it and the text of the engine's lines.
//
// Everything here runs on the one thread that owns the engine.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "engine/step_schedule.h"

namespace cli {

using Clock = std::chrono::steady_clock;

// Engine text (Windows-1251, up to the first zero byte or length bytes) as UTF-8.
std::string Utf8FromCp1251(const char* text, size_t length);

// One engine line as a terminal shows it, without a line end: a log line as
// "HH:mm:ss : text", an event ("@...") as it stands with CR and LF as \r and \n.
std::string FormatEngineLine(const char* text, size_t length);

// Control bytes (below 0x20, and 0x7F) as \xNN, so that text from a file or a
// recorder cannot send escape sequences to the terminal; UTF-8 is left alone.
std::string PrintableText(const std::string& text);

// The engine stepped only when a step has work (engine/step_schedule.h), with
// the waits done by ppoll: a held session wakes the process only for its own
// timers and traffic, and a deadline is met at its instant.
class StepScheduler {
 public:
  StepScheduler();

  // A command was posted, or the link has input: the next step takes it.
  void Wake() { schedule_.Wake(); }

  // Sleeps until the next step is due, until has passed, a signal came or one
  // of fds (count n, may be 0) is readable; the link's input descriptor is
  // watched too while no work waits, and its input makes work waiting. True
  // when the step is due now: the caller calls Stepped, then steps.
  bool Wait(const BootEngine& engine, Clock::time_point until, pollfd* fds = nullptr, nfds_t n = 0);

  // Just before Proceed.
  void Stepped();

 private:
  StepSchedule schedule_;
};

}  // namespace cli
