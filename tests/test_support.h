// Small helpers that tests of every folder use: waiting for a condition on
// the real clock, and bytes as hexadecimal text for readable expectations.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Polls condition every millisecond until it holds (true) or limit passes (false).
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// "0A FF 10": each byte as two upper-case digits, a blank between.
inline std::string Hex(const std::vector<uint8_t>& b) {
  std::string s;
  char cell[4];
  for (uint8_t v : b) {
    std::snprintf(cell, sizeof cell, s.empty() ? "%02X" : " %02X", v);
    s += cell;
  }
  return s;
}

}  // namespace testsupport
