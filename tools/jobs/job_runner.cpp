#include "tools/jobs/job_runner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/cli/exit_code.h"
#include "tools/jobs/connect_command.h"
#include "tools/jobs/fleet_job.h"
#include "tools/jobs/slot_choice.h"
#include "tools/os/interrupt.h"
#include "tools/os/wait.h"
#include "tools/text/firmware_table.h"
#include "tools/text/job_output.h"

namespace cli {

namespace {

// A person answering the question: after this the answer counts as no.
constexpr auto kAnswerBound = std::chrono::seconds(120);
// Once the answer is yes, the job gets this long, as after a list read at once.
constexpr auto kJobAfterAnswer = std::chrono::milliseconds(7000);

// --json asked for, told from the raw arguments when they did not parse.
bool JsonAsked(int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    if (!std::strcmp(argv[i], "--json")) return true;
  return false;
}

// The question on standard error and the answer from standard input, the
// session kept alive meanwhile: ok for yes.
Outcome Ask(Session& s, const std::string& question) {
  std::fputs(question.c_str(), stderr);
  std::fflush(stderr);
  const auto until = Clock::now() + kAnswerBound;
  std::string answer;
  for (;;) {
    if (s.disconnected()) return s.Closed();
    if (Interrupted()) return Failed(error_code::kInterrupted, "interrupted");
    if (Clock::now() >= until) return Failed(error_code::kDeclined, "no answer: nothing was erased");
    os::InputState in = os::InputState::kQuiet;
    s.StepWatching(&in, until);
    while (s.TakeLine()) {
    }
    if (in == os::InputState::kReady && ReadAnswer(&answer)) break;
  }
  return Answered(answer);
}

}  // namespace

int ParseOrExplain(int argc, char** argv, JobOptions* o) {
  const std::string error = ParseJobOptions(argc, argv, o);
  if (!error.empty()) {
    std::fprintf(stderr, "bootkiv-cli %s: %s (try --help)\n", o->name, error.c_str());
    if (o->json || JsonAsked(argc, argv)) EmitJson(ResultRecord(*o, Failed(error_code::kUsage, error)));
    return kExitUsage;
  }
  if (o->help) std::fputs(JobHelp(*o).c_str(), stdout);
  return 0;
}

int RunRecorderJob(const RecorderJob& job, int argc, char** argv) {
  JobOptions o;
  o.name = job.name;
  o.takesSlot = job.takesSlot;
  o.takesTargets = true;
  if (int code = ParseOrExplain(argc, argv, &o)) return code;
  if (o.help) return kExitDone;
  if (o.severalTargets() || o.reportFile || o.retries.value_or(0) > 0) return RunFleetJob(o, FleetKindOf(job.name));

  std::string command;
  if (int code = PrepareConnect(o, &command)) return PrepareFailed(o, code);

  auto until = Clock::now() + kOverallBound;
  Session s(o, LinkName(o));
  Outcome listed = ConnectAndList(s, o, command, until);
  command.assign(command.size(), '\0');
  if (!listed.ok) {
    s.Close();
    return Fail(o, listed);
  }

  unsigned slot = 0;
  const FirmwareRow* record = nullptr;
  const std::vector<FirmwareRow> before = PublishedFirmwareRows(s.engine());
  std::optional<FirmwareRow> acted;
  if (job.takesSlot) {
    Outcome chosen = ChooseSlot(o, before, &slot, &record);
    if (chosen.ok && job.asks && !o.yes && os::IsTerminal(0)) {
      chosen = Ask(s, EraseQuestion(slot, record));
      until = std::max(until, Clock::now() + kJobAfterAnswer);
    }
    if (!chosen.ok) {
      s.Close();
      return Fail(o, chosen);
    }
    if (record) acted = *record;
  }

  const Outcome outcome = job.run(s, o, slot, until);
  const std::vector<FirmwareRow> records = PublishedFirmwareRows(s.engine());
  s.Close();
  if (!outcome.ok) return Fail(o, outcome);

  JobDone done;
  if (job.printsMessage) done.message = &outcome.message;
  done.resultMessage = outcome.message.empty() ? listed.message : outcome.message;
  done.restartStarted = job.restartNote;
  if (job.printsList) done.firmwares = &records;
  if (job.takesSlot) {
    done.slot = static_cast<int>(slot);
    done.record = acted ? &*acted : nullptr;
  }
  PrintDone(o, done);
  return kExitDone;
}

}  // namespace cli
