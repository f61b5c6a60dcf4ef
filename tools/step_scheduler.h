// When a command-line front end steps its BootEngine: only when a step has
// work (engine/step_schedule.h), the waits done by ppoll.
//
// Everything here runs on the one thread that owns the engine.
#pragma once

#include <poll.h>

#include <chrono>

#include "engine/step_schedule.h"

namespace cli {

using Clock = std::chrono::steady_clock;

// The engine stepped only when a step has work, with the waits done by ppoll:
// a held session wakes the process only for its own timers and traffic, and a
// deadline is met at its instant.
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
