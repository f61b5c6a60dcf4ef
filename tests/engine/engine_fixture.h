// A real engine and its two channels, driven the way a front end drives it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/boot_engine.h"
#include "engine/text_channel.h"
#include "ferro/com_port.h"
#include "ferro/udp_thread.h"
#include "tests/os_support.h"

class EngineFixture : public ::testing::Test {
 protected:
  EngineFixture() = default;
  // With links of the test's making, to watch them from outside the engine,
  // and the network upload's sender from the test's factory.
  EngineFixture(std::unique_ptr<ferro::TComPort> comPort, std::unique_ptr<ferro::TUDPThread> udp,
                UploadSenderFactory makeUploadSender = MakeUdpUploadSender)
      : engine(std::move(comPort), std::move(udp), std::move(makeUploadSender)) {}

  void Send(const std::string& command) { ASSERT_TRUE(PostText(engine.commandChannel(), command)); }

  // One step, then every line it wrote, in order.
  std::vector<std::string> Step() {
    engine.Proceed();
    return Drain();
  }

  // Waits until the open session's link has input for the next step: the UDP
  // thread has queued a datagram, or the serial device has a byte. The limit
  // is generous, for the sanitizers; false when it passed first.
  bool AwaitInput(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return testsupport::Signalled(engine.InputDescriptor(), limit);
  }

  std::vector<std::string> Drain() {
    std::vector<std::string> lines;
    reader.Drain(engine.outputChannel(), [&](const char* text, size_t n) { lines.emplace_back(text, n); });
    return lines;
  }

  BootEngine engine;
  LineReader reader;
};

// Deadlines on a clock the test moves. It takes over from the real clock's
// instant at set-up, since the engine was built (its status poll armed) on that.
class ClockedEngineFixture : public EngineFixture {
 protected:
  using EngineFixture::EngineFixture;
  void SetUp() override {
    now_ = engine_clock::NowNs();
    engine_clock::SetClockForTesting(&Now);
  }
  void TearDown() override { engine_clock::SetClockForTesting(nullptr); }
  void Advance(int ms) { now_ += int64_t(ms) * 1'000'000; }
  std::vector<std::string> AdvanceAndStep(int ms) {
    Advance(ms);
    return Step();
  }

 private:
  static int64_t Now() { return now_.load(); }
  static inline std::atomic<int64_t> now_{0};
};
