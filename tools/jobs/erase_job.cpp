// bootkiv-cli erase: one slot erased, then the list that the recorder
// publishes afterwards.
#include "engine/command_encoder.h"
#include "tools/cli/cli_commands.h"
#include "tools/jobs/job_runner.h"

namespace {

using namespace cli;

Outcome Erase(Session& s, const JobOptions&, unsigned slot, Clock::time_point until) {
  const uint32_t erases = LastRun(s, EngineJob::kErase);
  // The engine asks for the new list as it reports the erase.
  const uint32_t lists = LastRun(s, EngineJob::kList);
  s.Post(EraseCommand(slot));
  Outcome outcome = WaitForJob(s, EngineJob::kErase, erases, until, bound_text::kErase);
  if (outcome.ok) {
    const Outcome relisted = WaitForJob(s, EngineJob::kList, lists, until, bound_text::kRelist);
    if (!relisted.ok)
      outcome = relisted.error == error_code::kInterrupted ? relisted : NotRelisted(outcome.message, relisted);
  }
  return outcome;
}

}  // namespace

int EraseMain(int argc, char** argv) {
  static const RecorderJob kErase{"erase", true, Erase, true, false, true, true};
  return RunRecorderJob(kErase, argc, argv);
}
