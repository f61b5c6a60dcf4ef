/*
 * Supplies the time that deadlines compare against: each call uses the installed test clock if
 * there is one, otherwise the steady clock.
 */
#include "engine/deadline.h"

#include <atomic>
#include <boost/chrono.hpp>

namespace engine_clock {
namespace {
std::atomic<int64_t (*)()> testClock{nullptr};
}

int64_t NowNs() {
  if (auto clock = testClock.load(std::memory_order_acquire)) return clock();
  return boost::chrono::duration_cast<boost::chrono::nanoseconds>(boost::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SetClockForTesting(int64_t (*now)()) { testClock.store(now, std::memory_order_release); }
}  // namespace engine_clock
