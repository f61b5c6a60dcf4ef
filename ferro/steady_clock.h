// The steady clock as every layer reads it: signed 64-bit nanoseconds, whose
// differences alone mean anything (the engine's deadlines, the sender's and
// the simulator's timers).
#pragma once

#include <chrono>
#include <cstdint>

namespace ferro {

inline int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace ferro
