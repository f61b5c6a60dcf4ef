// bootkiv-cli reset: the recorder's DSP1 restarted. The restart has no answer,
// so success only means that it was started and no failure followed.
#include <chrono>

#include "engine/command_encoder.h"
#include "engine/engine_lines.h"
#include "tools/cli/cli_commands.h"
#include "tools/jobs/job_runner.h"
#include "tools/os/interrupt.h"

namespace {

using namespace cli;

// A failure would show within this time.
constexpr auto kResetSettle = std::chrono::milliseconds(1000);

Outcome Reset(Session& s, const JobOptions&, unsigned, Clock::time_point until) {
  const uint32_t restarts = LastRun(s, EngineJob::kRestart);
  s.Post(ResetDsp1Command());
  Outcome outcome =
      WaitForStart(s, EngineJob::kRestart, restarts, engine_lines::kResetting, until, bound_text::kRestart);
  if (outcome.ok) {
    // No answer comes; a close of the session within the settling time is the only failure to see.
    const Outcome after = WaitForClose(s, Clock::now() + kResetSettle);
    if (!after.ok) outcome = after;
    if (Interrupted()) outcome = Failed(error_code::kInterrupted, "interrupted");
  }
  return outcome;
}

}  // namespace

int ResetMain(int argc, char** argv) {
  static const RecorderJob kReset{"reset", false, Reset, true, true, false, false};
  return RunRecorderJob(kReset, argc, argv);
}
