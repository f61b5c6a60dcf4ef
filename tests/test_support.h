// Waiting for a condition on the real clock, for tests of every folder.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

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

}  // namespace testsupport
