// A recorder job on several recorders at once (--ip, --com or --serial given
// more than once, or --targets FILE), and on one with --report or
// --only-if-older: the single job on each, in one loop (fleet_loop.h), each
// target's result shown as it ends (fleet_board.h). Exit status 0 only when
// every target succeeded.
#pragma once

#include "tools/cli/job_options.h"
#include "tools/jobs/fleet_task.h"

namespace cli {

// The job of that name ("list", "erase", "boot", "reset", "write").
FleetKind FleetKindOf(const char* name);

// The job on each target of o (parsed); the exit status.
int RunFleetJob(const JobOptions& o, FleetKind kind);

}  // namespace cli
