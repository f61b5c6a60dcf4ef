#include "engine/deadline.h"

#include <atomic>

#include "ferro/steady_clock.h"

namespace engine_clock {
namespace {
std::atomic<int64_t (*)()> testClock{nullptr};
}

int64_t NowNs() {
  if (auto clock = testClock.load(std::memory_order_acquire)) return clock();
  return ferro::SteadyNowNs();
}

void SetClockForTesting(int64_t (*now)()) { testClock.store(now, std::memory_order_release); }
}  // namespace engine_clock
