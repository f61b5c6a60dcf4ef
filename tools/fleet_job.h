// A recorder job on several recorders at once (--ip given more than once, or
// --targets FILE): today's job on each, in one loop (fleet_loop.h). Every
// --json record names its recorder ("target"); text mode ends with a summary
// table. Exit status 0 only when every target succeeded.
#pragma once

#include "tools/job_options.h"

namespace cli {

// list on each target of o (parsed, several targets); the exit status.
int RunFleetList(const JobOptions& o);

}  // namespace cli
