// A real engine and its two channels, driven the way a front end drives it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/boot_engine.h"
#include "engine/text_channel.h"

class EngineFixture : public ::testing::Test {
 protected:
  void Send(const std::string& command) { ASSERT_TRUE(PostMessage(engine.commandChannel(), command)); }

  // One step, then every line it wrote, in order.
  std::vector<std::string> Step() {
    engine.Proceed();
    return Drain();
  }

  std::vector<std::string> Drain() {
    std::vector<std::string> lines;
    reader.Drain(engine.outputChannel(), [&](const char* text, size_t n) { lines.emplace_back(text, n); });
    return lines;
  }

  BootEngine engine;
  LineReader reader;
};
