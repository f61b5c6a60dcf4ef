// bootkiv-cli write: a firmware file checked as the engine does, written from
// a private copy, and found in the list that the recorder publishes afterwards.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/boot_engine.h"
#include "engine/command_encoder.h"
#include "engine/engine_lines.h"
#include "engine/strutil.h"
#include "tools/cli/cli_commands.h"
#include "tools/cli/exit_code.h"
#include "tools/jobs/connect_command.h"
#include "tools/jobs/fleet_job.h"
#include "tools/jobs/job_runner.h"
#include "tools/jobs/session.h"
#include "tools/jobs/write_report.h"
#include "tools/jobs/write_snapshot.h"
#include "tools/jobs/write_steps.h"
#include "tools/os/interrupt.h"
#include "tools/os/wait.h"
#include "tools/text/engine_text.h"
#include "tools/text/firmware_table.h"
#include "tools/text/job_output.h"

namespace {

using namespace cli;
using std::chrono::milliseconds;

void PrintProgress(const std::string& text) {
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

int WriteMain(int argc, char** argv) {
  JobOptions o;
  o.name = "write";
  o.takesFile = true;
  o.takesWindow = true;
  o.takesTargets = true;
  if (int code = ParseOrExplain(argc, argv, &o)) return code;
  if (o.help) return kExitDone;
  if (o.file.size() > kMaxFwWritePath) {
    std::fprintf(stderr, "bootkiv-cli write: the path is too long for the engine (at most %zu bytes)\n",
                 kMaxFwWritePath);
    return kExitUsage;
  }
  if (o.severalTargets() || o.reportFile || o.onlyIfOlder || o.retries.value_or(0) > 0)
    return RunFleetJob(o, FleetKind::kWrite);
  // From here on an interrupt ends the job through its normal end, so the
  // private copy below is always removed.
  CatchInterrupts();

  WriteSnapshot snapshot;
  CheckedFile checked;
  Outcome failure;
  if (!CheckFile(o, snapshot, &checked, &failure)) return Fail(o, failure);
  const uint32_t checkedVersion = checked.version;
  const uint32_t size = checked.size;
  const std::string version = versionToString(checkedVersion);
  const std::string writeCommand = FwWriteCommand(snapshot.path());
  const uint32_t window = UploadWindow(o);

  std::string command;
  if (int code = PrepareConnect(o, &command)) return PrepareFailed(o, code);
  if (Interrupted()) return Fail(o, Failed(error_code::kInterrupted, "interrupted"));

  Session s(o, LinkName(o));
  s.engine().SetNetWindow(window);
  const Outcome listed = ConnectAndList(s, o, command, Clock::now() + kOverallBound);
  command.assign(command.size(), '\0');
  if (!listed.ok) {
    s.Close();
    return Fail(o, listed);
  }
  const std::vector<FirmwareRow> before = PublishedFirmwareRows(s.engine());
  const Outcome guarded = ProcessorGuard(o, checked, before);
  if (!guarded.ok) {
    s.Close();
    return Fail(o, guarded);
  }

  if (!o.quiet)
    std::fprintf(stderr, "Writing %s: version %s, %u bytes\n", PrintableText(o.file).c_str(), version.c_str(),
                 static_cast<unsigned>(size));
  const uint32_t writes = LastRun(s, EngineJob::kWrite);
  // The engine asks for the new list as it ends a write that succeeded.
  const uint32_t lists = LastRun(s, EngineJob::kList);
  s.Post(writeCommand);
  const auto started = Clock::now();
  const auto budget = WriteBudget(size, o.network());
  const auto endBy = started + budget;
  WriteProgress progress(size, !o.verbose && os::IsTerminal(2), started);
  // With --json the records go to standard output in place of the text; --quiet shows neither.
  const bool showText = !o.quiet && !o.json;
  const bool showRecords = !o.quiet && o.json;
  std::optional<uint32_t> recorded;
  const EngineOutcome& result = s.engine().outcome(EngineJob::kWrite);
  auto ended = [&] { return result.serial != writes && result.state != OutcomeState::kRunning; };
  for (;;) {
    while (auto line = s.TakeLine()) {
      if (*line != engine_lines::kProgress) continue;
      const uint32_t percent = s.engine().progress;
      if (showText) PrintProgress(progress.Update(percent, Clock::now()));
      if (showRecords && recorded != percent) {
        EmitJson(ProgressJson(o.name, progress.Figures(percent, Clock::now())));
        recorded = percent;
      }
    }
    if (ended() || Interrupted() || Clock::now() >= endBy) break;
    s.Step(endBy);
  }
  PrintProgress(progress.Finish());
  if (!ended() || result.state != OutcomeState::kSucceeded) {
    const Outcome failure =
        !ended() ? Interrupted() ? Failed(error_code::kInterrupted, "interrupted") : WriteTimedOut(size, o.network())
                 : WriteFailed(s.FailureOf(result), result, s.engine(), o.file);
    // Closing a network session ends its write at once, the copy deleted with it.
    s.Close();
    return Fail(o, failure);
  }
  const std::string written = Utf8FromCp1251(result.line.data(), result.line.size());

  const Outcome relisted = WaitForJob(s, EngineJob::kList, lists, Clock::now() + kRelistBound, bound_text::kRelist);
  const std::vector<FirmwareRow> rows = PublishedFirmwareRows(s.engine());
  s.Close();
  if (!relisted.ok)
    return Fail(o, relisted.error == error_code::kInterrupted ? relisted : NotRelisted(written, relisted));
  unsigned slot = 0;
  const Outcome verified = VerifyWritten(s.engine(), checked, written, rows, before, &slot);
  if (!verified.ok) return Fail(o, verified);

  PrintWritten(o, {written, version, size, slot, &rows});
  return kExitDone;
}
