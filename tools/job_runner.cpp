#include "tools/job_runner.h"

#include <cstdio>
#include <vector>

#include "tools/connect_command.h"
#include "tools/exit_code.h"
#include "tools/firmware_table.h"
#include "tools/job_output.h"

namespace cli {

int ParseOrExplain(int argc, char** argv, JobOptions* o) {
  const std::string error = ParseJobOptions(argc, argv, o);
  if (!error.empty()) {
    std::fprintf(stderr, "bootkiv-cli %s: %s (try --help)\n", o->name, error.c_str());
    return kExitUsage;
  }
  if (o->help) std::fputs(kJobHelp, stdout);
  return 0;
}

int RunRecorderJob(const RecorderJob& job, int argc, char** argv) {
  JobOptions o;
  o.name = job.name;
  o.takesSlot = job.takesSlot;
  if (int code = ParseOrExplain(argc, argv, &o)) return code;
  if (o.help) return kExitDone;

  std::string command;
  if (int code = PrepareConnect(o, &command)) return code;

  const auto until = Clock::now() + kOverallBound;
  Session s(o.verbose);
  std::string failure;
  bool listed = ConnectAndList(s, o, command, until, &failure);
  command.assign(command.size(), '\0');
  if (!listed) {
    s.Close();
    return Fail(o, failure);
  }

  const Outcome outcome = job.run(s, o, until);
  const std::vector<FirmwareRow> records = PublishedFirmwareRows(s.engine());
  s.Close();
  if (!outcome.ok) return Fail(o, outcome.message);

  JobDone done;
  if (job.printsMessage) done.message = &outcome.message;
  done.restartStarted = job.restartNote;
  if (job.printsList) done.firmwares = &records;
  PrintDone(o, done);
  return kExitDone;
}

}  // namespace cli
