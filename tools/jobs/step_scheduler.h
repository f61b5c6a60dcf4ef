// When a command-line front end steps its BootEngine: only when a step has
// work (engine/step_schedule.h), the waits done by one system wait (tools/os/wait.h).
//
// Everything here runs on the one thread that owns the engine.
#pragma once

#include <chrono>

#include "engine/step_schedule.h"
#include "tools/os/wait.h"

namespace cli {

using Clock = std::chrono::steady_clock;

// The engine stepped only when a step has work, with the waits done by os::Wait:
// a held session wakes the process only for its own timers and traffic, and a
// deadline is met at its instant.
class StepScheduler {
 public:
  StepScheduler();

  // A command was posted, or the link has input: the next step takes it.
  void Wake() { schedule_.Wake(); }

  // Sleeps until the next step is due, until has passed, an interrupt came or
  // (input given) standard input is ready, which *input then says; the link's
  // input handle is watched too while no work waits, and its input makes work
  // waiting. True when the step is due now: the caller calls Stepped, then steps.
  bool Wait(const BootEngine& engine, Clock::time_point until, os::InputState* input = nullptr);

  // Just before Proceed.
  void Stepped();

 private:
  StepSchedule schedule_;
};

}  // namespace cli
