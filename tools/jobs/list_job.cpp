// bootkiv-cli list: the firmware list that every session reads first.
#include "tools/cli/cli_commands.h"
#include "tools/jobs/job_runner.h"

namespace {

cli::Outcome Nothing(cli::Session&, const cli::JobOptions&, unsigned, cli::Clock::time_point) {
  return cli::Succeeded("");
}

}  // namespace

int ListMain(int argc, char** argv) {
  static const cli::RecorderJob kList{"list", false, Nothing, false, false, true, false};
  return cli::RunRecorderJob(kList, argc, argv);
}
