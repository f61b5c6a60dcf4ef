// The outcome of each job's last run (engine_outcome.h), kept for the front
// ends. A run is started, then ended once: an end for a job that is not running
// (its session already closed it, say) is ignored, so the first end stands. A
// refused command is a run of its own that ends at once; a run it was refused
// beside goes on in the engine, its outcome no longer tracked.
#pragma once

#include <string>

#include "engine/engine_outcome.h"

class OutcomeBoard {
 public:
  const EngineOutcome& Get(EngineJob job) const { return outcomes_[Index(job)]; }
  bool Running(EngineJob job) const { return Get(job).state == OutcomeState::kRunning; }

  void Start(EngineJob job);
  // False when job was not running (nothing changes then).
  bool End(EngineJob job, OutcomeState state, OutcomeReason reason, const std::string& line, uint32_t code = 0);
  void Refuse(EngineJob job, const std::string& line);
  // Ends every running job as failed for reason, with line.
  void EndAllRunning(OutcomeReason reason, const std::string& line);

 private:
  static unsigned Index(EngineJob job) { return static_cast<unsigned>(job); }
  EngineOutcome outcomes_[kEngineJobCount];
};
