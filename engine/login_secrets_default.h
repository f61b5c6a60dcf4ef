// The login's built-in shared secrets with the recorder: the seed of the
// challenge's response and the DSP1 restart's pattern. The recorder holds the
// same values (the simulator takes them from here); the front ends may replace
// them from their settings. Never logged.
#pragma once

#include <cstdint>

namespace bootloader {

constexpr uint32_t kDefaultLoginSeed = 0x3A5C96E1;
inline constexpr uint8_t kDefaultRestartPattern[16] = {0x52, 0x53, 0x54, 0x44, 0x53, 0x50, 0x31, 0x00,
                                                       0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0x0F, 0xF0};

}  // namespace bootloader
