// The file commands of bootkiv-cli. Each takes the arguments after its own name
// and returns the process's exit code: 0 done, 1 the job failed, 2 a usage error.
#pragma once

int ConsoleMain(int argc, char** argv);
int InspectMain(int argc, char** argv);
int PackMain(int argc, char** argv);

// The recorder jobs (list, erase, boot, reset, write): tools/jobs/fleet_job.h.
