// bootkiv-cli write: a firmware file checked as the engine does, written from
// a private copy, and found in the list that the recorder publishes afterwards.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/boot_engine.h"
#include "engine/command_encoder.h"
#include "engine/engine_lines.h"
#include "engine/firmware_file.h"
#include "engine/strutil.h"
#include "front/net_window.h"
#include "front/settings_identity.h"
#include "tools/cli_commands.h"
#include "tools/connect_command.h"
#include "tools/engine_text.h"
#include "tools/exit_code.h"
#include "tools/firmware_table.h"
#include "tools/interrupt.h"
#include "tools/job_output.h"
#include "tools/job_runner.h"
#include "tools/session.h"
#include "tools/write_report.h"
#include "tools/write_snapshot.h"

namespace {

using namespace cli;
using std::chrono::milliseconds;

// After a write the engine asks for the list at once; its read ends 3 s later
// at the latest.
constexpr auto kRelistBound = milliseconds(8000);

// An engine line as the user sees it: it holds the path the engine was given,
// the private copy's, which is shown as the user's file.
std::string ShownEngineText(std::string line, const std::string& copy, const std::string& file) {
  // The engine's own ".temp" copy lies beside the private one: its path stays as it is.
  for (size_t at = 0; !copy.empty() && (at = line.find(copy, at)) != std::string::npos;) {
    if (IsUploadCopySuffix(line, at + copy.size())) {
      at += copy.size();
      continue;
    }
    line.replace(at, copy.size(), file);
    at += file.size();
  }
  if (line.find(file) != std::string::npos) return PrintableText(line);
  return Utf8FromCp1251(line.data(), line.size());
}

// The engine's own checks, before a password is asked for or a session opened:
// first of the file as named, for the engine's lines about it; then of the
// private copy that the engine is given, which is what it sends. False with
// *failure set when either fails.
bool CheckFile(const JobOptions& o, WriteSnapshot& snapshot, uint32_t* version, uint32_t* size, std::string* failure) {
  auto checked = std::make_unique<FirmwareHeader>();
  std::string error;
  if (!LoadFirmwareFile(o.file, std::time(nullptr), checked.get(), &error)) {
    *failure = ShownEngineText(error, snapshot.path(), o.file);
    return false;
  }
  checked->file.close();
  if (!snapshot.Take(o.file, &error)) {
    *failure = PrintableText(error);
    return false;
  }
  if (!LoadFirmwareFile(snapshot.path(), std::time(nullptr), checked.get(), &error)) {
    *failure = ShownEngineText(error, snapshot.path(), o.file);
    return false;
  }
  checked->file.close();
  *version = checked->version;
  *size = checked->fileSize;
  return true;
}

// The upload's window: the option, else the setting; a COM write has none.
uint32_t UploadWindow(const JobOptions& o) {
  if (o.window) return *o.window;
  if (!o.network()) return BootEngine::kDefaultNetWindow;
  const NetWindowSetting stored = ReadNetWindow(front::UserSettings());
  if (stored.ignored)
    std::fprintf(stderr,
                 "bootkiv-cli write: the setting NetWindow is not a number of bytes from %u to %u: ignored, the "
                 "window is %u bytes\n",
                 static_cast<unsigned>(BootEngine::kMinNetWindow), static_cast<unsigned>(BootEngine::kMaxNetWindow),
                 static_cast<unsigned>(stored.bytes));
  return stored.bytes;
}

// The file sender's results, for a network upload that failed: words after the
// engine's line, and the members that --json adds for them.
void AddUploadFailure(const BootEngine::UploadFailure& upload, Outcome* failure) {
  const std::string reason = UploadFailureText(upload.remoteError, upload.ownError, upload.ownErrorText);
  if (!reason.empty()) failure->message += " " + reason;
  if (upload.remoteError)
    failure->extra["receiverError"] = {{"code", upload.remoteError},
                                       {"meaning", ReceiverErrorMeaning(upload.remoteError)}};
  else if (upload.ownError)
    failure->extra["senderError"] = {{"code", upload.ownError}, {"text", PrintableText(upload.ownErrorText)}};
}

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
  if (int code = ParseOrExplain(argc, argv, &o)) return code;
  if (o.help) return kExitDone;
  if (o.file.size() > kMaxFwWritePath) {
    std::fprintf(stderr, "bootkiv-cli write: the path is too long for the engine (at most %zu bytes)\n",
                 kMaxFwWritePath);
    return kExitUsage;
  }
  // From here on an interrupt ends the job through its normal end, so the
  // private copy below is always removed.
  CatchInterrupts();

  WriteSnapshot snapshot;
  uint32_t checkedVersion = 0;
  uint32_t size = 0;
  std::string failure;
  if (!CheckFile(o, snapshot, &checkedVersion, &size, &failure))
    return Fail(o, Failed(error_code::kFileRejected, failure));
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
  WriteProgress progress(size, !o.verbose && isatty(STDERR_FILENO), started);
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
    Outcome failure;
    // A file refused at the start, or a second write: no upload ran, so none has results.
    const bool refused =
        ended() && (result.reason == OutcomeReason::kFileRejected || result.reason == OutcomeReason::kNotAllowed);
    if (!ended()) {
      failure =
          Interrupted()
              ? Failed(error_code::kInterrupted, "interrupted")
              : Failed(error_code::kTimeout,
                       "the write did not end within " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(budget).count()) + " s");
    } else {
      failure = s.FailureOf(result);
      failure.extra.erase("receiverError");
      failure.extra.erase("senderError");
      if (result.reason != OutcomeReason::kSessionClosed)
        failure.message = ShownEngineText(result.line.empty() ? std::string(engine_lines::kWriteFailed) : result.line,
                                          snapshot.path(), o.file);
    }
    // The engine's line says no more than that; the file sender's results say why.
    if (ended() && !refused) AddUploadFailure(s.engine().uploadFailure(), &failure);
    // Closing a network session ends its write at once, the copy deleted with it.
    s.Close();
    return Fail(o, failure);
  }
  const std::string written = Utf8FromCp1251(result.line.data(), result.line.size());

  const Outcome relisted = WaitForJob(s, EngineJob::kList, lists, Clock::now() + kRelistBound,
                                      "no new firmware list within the time allowed");
  const std::vector<FirmwareRow> rows = PublishedFirmwareRows(s.engine());
  s.Close();
  if (!relisted.ok) {
    if (relisted.error == error_code::kInterrupted) return Fail(o, relisted);
    Outcome failure = Failed(error_code::kUnverified, written + " But the new list was not read: " + relisted.message);
    failure.extra["cause"] = relisted.error;
    return Fail(o, failure);
  }
  // The record to find is the one of what the engine announced, which must be what was checked.
  if (s.engine().writeVersion() != checkedVersion || s.engine().writeFileSize() != size)
    return Fail(o, Failed(error_code::kUnverified,
                          written + " But the engine announced version " + versionToString(s.engine().writeVersion()) +
                              " and size " + std::to_string(s.engine().writeFileSize()) + ", not the checked file's " +
                              version + " and " + std::to_string(size) + "."));
  std::optional<size_t> record = FindWrittenRecord(rows, version, size, before);
  if (!record)
    return Fail(o, Failed(error_code::kUnverified, written + " But the new list holds no new record of version " +
                                                       version + " and size " + std::to_string(size) + "."));

  PrintWritten(o, {written, version, size, rows[*record].slot, &rows});
  return kExitDone;
}
