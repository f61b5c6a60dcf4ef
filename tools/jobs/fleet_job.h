// A recorder job (list, erase, boot, reset, write), on one recorder or on
// several at once (--ip, --com or --serial given more than once, or --targets
// FILE): a task each (fleet_task.h), in one loop (fleet_loop.h), the results
// shown by fleet_board.h. One recorder without --report, --only-if-older or
// --retries shows itself as the job on one always has; several show each
// target's result as it ends, and the exit status is 0 only when every target
// succeeded.
#pragma once

#include "tools/cli/job_options.h"
#include "tools/jobs/fleet_task.h"

namespace cli {

// The job of that name ("list", "erase", "boot", "reset", "write").
FleetKind FleetKindOf(const char* name);

// The job, given the arguments after its name: its help when they ask for it,
// a usage error (with --json as a result record too), or the job; the exit status.
int RunRecorderJob(const JobSpec& job, int argc, char** argv);

// The job on each target of o (parsed); the exit status.
int RunFleetJob(const JobOptions& o, FleetKind kind);

}  // namespace cli
