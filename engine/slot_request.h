// One request on a firmware slot that the recorder answers ("ERASE X" or
// "BOOT X"): the request sent, the slot's answer awaited until a deadline.
// Owns the pending flag, the slot and the deadline; the engine writes the
// lines, since erase and boot differ in what follows.
#pragma once

#include <cstdint>

#include "engine/deadline.h"
#include "engine/engine_outcome.h"

class EngineServices;

class SlotRequest {
 public:
  SlotRequest(EngineServices& services, EngineJob job, uint8_t code, int64_t answerMs);

  // Starts job's run, sends the request for slot and arms the deadline.
  void Start(unsigned slot);
  // True when an answer for the pending slot came; it is no longer pending.
  bool TakeAnswer(uint8_t slot);
  // True when the pending request's deadline passed; it is no longer pending.
  bool TakeExpiry();

  bool pending() const { return pending_; }
  const Deadline& deadline() const { return deadline_; }

 private:
  EngineServices& services_;
  const EngineJob job_;
  const uint8_t code_;
  const int64_t answerMs_;
  bool pending_ = false;
  unsigned slot_ = 0;
  Deadline deadline_;
};
