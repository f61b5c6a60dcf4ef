// bootkiv-cli boot: the firmware in one slot started.
#include <algorithm>
#include <chrono>

#include "engine/command_encoder.h"
#include "tools/cli/cli_commands.h"
#include "tools/jobs/job_runner.h"

namespace {

using namespace cli;

// The engine never times out a boot over the network; this bound does.
constexpr auto kAnswerBound = std::chrono::milliseconds(2000);

Outcome Boot(Session& s, const JobOptions&, unsigned slot, Clock::time_point until) {
  const uint32_t boots = LastRun(s, EngineJob::kBoot);
  s.Post(BootCommand(slot));
  const auto answerBy = std::min(until, Clock::now() + kAnswerBound);
  return WaitForJob(s, EngineJob::kBoot, boots, answerBy, bound_text::kBoot);
}

}  // namespace

int BootMain(int argc, char** argv) {
  static const RecorderJob kBoot{"boot", true, Boot, true, false, false, false};
  return RunRecorderJob(kBoot, argc, argv);
}
