// The links' clock for the cores: nanoseconds of the steady clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace sim {

inline int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// How often the links give the bootloader core its Tick.
constexpr std::chrono::milliseconds kTickPeriod{100};

}  // namespace sim
