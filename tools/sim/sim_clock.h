// The links' clock for the cores: nanoseconds of the steady clock.
#pragma once

#include <chrono>
#include <cstdint>

#include "ferro/steady_clock.h"

namespace sim {

using ferro::SteadyNowNs;

// How often the links give the bootloader core its Tick.
constexpr std::chrono::milliseconds kTickPeriod{100};

}  // namespace sim
