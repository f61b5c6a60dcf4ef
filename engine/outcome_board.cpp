/*
 * Keeps one outcome per job and lets a run end once.
 */
#include "engine/outcome_board.h"

void OutcomeBoard::Start(EngineJob job) {
  EngineOutcome& o = outcomes_[Index(job)];
  // The serial is carried over the reset, so each run of a job gets the next number.
  const uint32_t serial = o.serial + 1;
  o = EngineOutcome();
  o.state = OutcomeState::kRunning;
  o.serial = serial;
}

bool OutcomeBoard::End(EngineJob job, OutcomeState state, OutcomeReason reason, const std::string& line,
                       uint32_t code) {
  EngineOutcome& o = outcomes_[Index(job)];
  if (o.state != OutcomeState::kRunning) return false;
  o.state = state;
  o.reason = reason;
  o.code = code;
  o.line = line;
  return true;
}

void OutcomeBoard::Refuse(EngineJob job, const std::string& line) {
  // End ignores a job that is not running, so the refusal needs a start of its own first.
  Start(job);
  End(job, OutcomeState::kFailed, OutcomeReason::kNotAllowed, line);
}

void OutcomeBoard::EndAllRunning(OutcomeReason reason, const std::string& line) {
  for (unsigned i = 0; i < kEngineJobCount; ++i) End(static_cast<EngineJob>(i), OutcomeState::kFailed, reason, line);
}
