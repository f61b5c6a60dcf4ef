// The monotonic clock of the sender, in signed 64-bit nanoseconds.
#pragma once

#include <chrono>
#include <cstdint>

namespace UdpSend {

inline int64_t SenderNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace UdpSend
