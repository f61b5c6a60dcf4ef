// What the engine's parts may ask of the engine around them, and nothing more:
// a line onto the output channel, a packet over the session's link, and the
// start and end of a job's run. BootEngine implements it; a part test can
// implement it with a recorder of lines and packets.
//
// Threads: the engine's step only. Ownership: the engine outlives its parts,
// so a part keeps the reference it was built with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/engine_outcome.h"

class EngineServices {
 public:
  // One log line or "@" event; both travel the output channel alike.
  virtual void Post(const std::string& line) = 0;
  // One bootloader packet, from its code on (the link adds the start byte and
  // any framing). Over a closed link it goes nowhere.
  virtual void Send(const uint8_t* payload, size_t length) = 0;

  // A run of job begins: its serial counts on, its state is kRunning.
  virtual void StartJob(EngineJob job) = 0;
  // Posts line (unless empty) and, when job is running, ends its run with it.
  virtual void EndJob(EngineJob job, OutcomeState state, OutcomeReason reason, const std::string& line,
                      uint32_t code = 0) = 0;
  // Posts line: the command for job was refused in the engine's state, a run
  // of its own that ends at once (kFailed, kNotAllowed).
  virtual void RefuseJob(EngineJob job, const std::string& line) = 0;

 protected:
  ~EngineServices() = default;
};
