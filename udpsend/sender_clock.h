// The monotonic clock of the sender, in signed 64-bit nanoseconds.
#pragma once

#include <cstdint>

#include "ferro/steady_clock.h"

namespace UdpSend {

inline int64_t SenderNow() { return ferro::SteadyNowNs(); }

}  // namespace UdpSend
