// When a front end steps the engine next, so that a held session costs nothing
// between its own timers and traffic, and paced work keeps its pace.
//
// The engine's step is meant for every 10 ms; a step with nothing to do changes
// nothing, so a front end may skip it. The rules:
// - work that came (a command posted, input on the link) is taken by a step
//   10 ms after the last one, or at once when that has passed: steps that take
//   commands and input still come at most every 10 ms;
// - a deadline of the engine (BootEngine::NextDueNs) is met by a step at its
//   instant, so that the COM write's block every 50 ms leaves 50 ms after the
//   one before rather than at the first 10 ms step after that;
// - a deadline that the last step left expired without acting on it counts as
//   work of the first kind, so nothing can make a front end spin.
// Nothing waiting and no deadline: no step at all, until work comes.
//
// Instants are nanoseconds of the engine's clock (engine_clock::NowNs). No I/O:
// the front end waits (poll, a toolkit timer) and tells what came.
#pragma once

#include <cstdint>

class BootEngine;

class StepSchedule {
 public:
  static constexpr int64_t kStepNs = 10'000'000;
  static constexpr int64_t kNever = INT64_MAX;

  explicit StepSchedule(int64_t nowNs) : lastNs_(nowNs) {}

  // A command was posted, or the link has input: the next step takes it.
  void Wake() { waiting_ = true; }
  bool WorkWaiting() const { return waiting_; }

  // A step began at atNs (taken before Proceed).
  void Stepped(int64_t atNs) {
    lastNs_ = atNs;
    waiting_ = false;
  }

  // When the next step is due; kNever when nothing is.
  int64_t NextNs(const BootEngine& engine) const;

 private:
  int64_t lastNs_;
  bool waiting_ = false;
};
