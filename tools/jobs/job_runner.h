// The frame of every recorder job but write: the options, the password, one
// session up to its firmware list, the slot chosen and guarded (erase, boot),
// the question on a terminal (erase), the job's own part, the session closed
// and the outcome printed.
#pragma once

#include "tools/cli/job_options.h"
#include "tools/jobs/session.h"

namespace cli {

// Parses the job's arguments: 0 with the options read, or with o->help set once
// the help is printed; otherwise the exit code, the usage error reported (with
// --json as a result record too).
int ParseOrExplain(int argc, char** argv, JobOptions* o);

struct RecorderJob {
  const char* name;
  bool takesSlot;
  // The job's own part, once the list is read, on the chosen slot (erase,
  // boot); until is the run's bound.
  Outcome (*run)(Session& s, const JobOptions& o, unsigned slot, Clock::time_point until);
  // What a success prints besides its line (none for list).
  bool printsMessage;
  bool restartNote;
  bool printsList;
  // Asks before it acts when standard input is a terminal, unless --yes.
  bool asks;
};

int RunRecorderJob(const RecorderJob& job, int argc, char** argv);

}  // namespace cli
