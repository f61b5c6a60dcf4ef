// EngineServices for a part tested on its own: every line and packet kept in
// order, the outcomes on a real OutcomeBoard.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "engine/deadline.h"
#include "engine/engine_services.h"
#include "engine/outcome_board.h"
#include "link_peers.h"

class RecordingServices : public EngineServices {
 public:
  void Post(const std::string& line) override { lines.push_back(line); }
  void Send(const uint8_t* payload, size_t length) override { packets.emplace_back(payload, payload + length); }
  void StartJob(EngineJob job) override { board.Start(job); }
  void EndJob(EngineJob job, OutcomeState state, OutcomeReason reason, const std::string& line,
              uint32_t code = 0) override {
    if (!line.empty()) Post(line);
    board.End(job, state, reason, line, code);
  }
  void RefuseJob(EngineJob job, const std::string& line) override {
    Post(line);
    board.Refuse(job, line);
  }

  // What was sent and written since the last call.
  std::vector<Bytes> TakePackets() { return std::exchange(packets, {}); }
  std::vector<std::string> TakeLines() { return std::exchange(lines, {}); }

  std::vector<std::string> lines;
  std::vector<Bytes> packets;
  OutcomeBoard board;
};

// The engine clock, moved by the test for as long as this lives.
class ScopedTestClock {
 public:
  ScopedTestClock() {
    now_ = 1'000'000'000;
    engine_clock::SetClockForTesting(&Now);
  }
  ~ScopedTestClock() { engine_clock::SetClockForTesting(nullptr); }
  void AdvanceMs(int64_t ms) { now_ += ms * 1'000'000; }

 private:
  static int64_t Now() { return now_.load(); }
  static inline std::atomic<int64_t> now_{0};
};
