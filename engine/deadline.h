// A time-out tested in the engine's step: a start instant and a period, both in
// signed 64-bit nanoseconds of the monotonic clock.
#pragma once

#include <cstdint>

namespace engine_clock {
// Nanoseconds of the steady clock, or of the clock a test installed.
int64_t NowNs();
// Tests replace the clock so that long deadlines pass in microseconds; nullptr
// restores the steady clock. Call only while no engine is stepping.
void SetClockForTesting(int64_t (*now)());
}  // namespace engine_clock

struct Deadline {
  int64_t start = 0;
  int64_t period = 0;

  void Arm(int64_t periodNs) {
    start = engine_clock::NowNs();
    period = periodNs;
  }
  void ArmMs(int64_t ms) { Arm(ms * 1000000); }
  void Disarm() { period = 0; }
  bool Armed() const { return period != 0; }
  // The first instant at which Expired() holds; meaningful while armed.
  int64_t ExpiresAt() const { return start + period + 1; }
  // Stays true until re-armed or disarmed.
  bool Expired() const { return period != 0 && start + period < engine_clock::NowNs(); }
};
