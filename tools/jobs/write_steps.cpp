#include "tools/jobs/write_steps.h"

#include <cstring>
#include <ctime>
#include <memory>

#include "engine/engine_lines.h"
#include "engine/firmware_file.h"
#include "engine/strutil.h"
#include "front/net_window.h"
#include "front/settings_identity.h"
#include "tools/jobs/write_report.h"
#include "tools/text/engine_text.h"

namespace cli {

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

bool CheckFile(const JobOptions& o, WriteSnapshot& snapshot, CheckedFile* found, std::string* failure) {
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
  found->version = checked->version;
  found->size = checked->fileSize;
  const char* program = checked->sentTags.Value("PROGRAM");
  if (!program) program = checked->fileTags.Value("PROGRAM");
  found->program = program ? Utf8FromCp1251(program, std::strlen(program)) : std::string();
  return true;
}

uint32_t UploadWindow(const JobOptions& o) {
  if (o.window) return *o.window;
  if (!o.network()) return BootEngine::kDefaultNetWindow;
  const front::NetWindowSetting stored = front::ReadNetWindow(front::UserSettings());
  if (stored.ignored)
    std::fprintf(stderr,
                 "bootkiv-cli write: the setting NetWindow is not a number of bytes from %u to %u nor auto: "
                 "ignored, the window is %u bytes\n",
                 static_cast<unsigned>(BootEngine::kMinNetWindow), static_cast<unsigned>(BootEngine::kMaxNetWindow),
                 static_cast<unsigned>(stored.bytes));
  return stored.bytes;
}

void AddUploadFailure(const BootEngine::UploadFailure& upload, Outcome* failure) {
  const std::string reason = UploadFailureText(upload.remoteError, upload.ownError, upload.ownErrorText);
  if (!reason.empty()) failure->message += " " + reason;
  if (upload.remoteError)
    failure->extra["receiverError"] = {{"code", upload.remoteError},
                                       {"meaning", ReceiverErrorMeaning(upload.remoteError)}};
  else if (upload.ownError)
    failure->extra["senderError"] = {{"code", upload.ownError}, {"text", PrintableText(upload.ownErrorText)}};
}

Outcome WriteFailed(Outcome failure, const EngineOutcome& result, const BootEngine& engine, const std::string& copy,
                    const std::string& file) {
  failure.extra.erase("receiverError");
  failure.extra.erase("senderError");
  if (result.reason != OutcomeReason::kSessionClosed)
    failure.message =
        ShownEngineText(result.line.empty() ? std::string(engine_lines::kWriteFailed) : result.line, copy, file);
  // A file refused at the start, or a second write: no upload ran, so none has results.
  const bool refused = result.reason == OutcomeReason::kFileRejected || result.reason == OutcomeReason::kNotAllowed;
  // The engine's line says no more than that; the file sender's results say why.
  if (!refused) AddUploadFailure(engine.uploadFailure(), &failure);
  return failure;
}

Outcome WriteTimedOut(uint32_t fileSize, bool network) {
  const auto budget = WriteBudget(fileSize, network);
  return Failed(error_code::kTimeout,
                "the write did not end within " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(budget).count()) + " s");
}

Outcome VerifyWritten(const BootEngine& engine, const CheckedFile& checked, const std::string& written,
                      const std::vector<FirmwareRow>& rows, const std::vector<FirmwareRow>& before, unsigned* slot) {
  const std::string version = versionToString(checked.version);
  const uint32_t size = checked.size;
  // The record to find is the one of what the engine announced, which must be what was checked.
  if (engine.writeVersion() != checked.version || engine.writeFileSize() != size)
    return Failed(error_code::kUnverified, written + " But the engine announced version " +
                                               versionToString(engine.writeVersion()) + " and size " +
                                               std::to_string(engine.writeFileSize()) + ", not the checked file's " +
                                               version + " and " + std::to_string(size) + ".");
  const std::optional<size_t> record = FindWrittenRecord(rows, version, size, before);
  if (!record)
    return Failed(error_code::kUnverified, written + " But the new list holds no new record of version " + version +
                                               " and size " + std::to_string(size) + ".");
  *slot = rows[*record].slot;
  return Succeeded(written);
}

std::optional<size_t> SameOrNewerImage(const std::vector<FirmwareRow>& rows, const std::string& program,
                                       uint32_t version) {
  if (program.empty()) return std::nullopt;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].program != program) continue;
    const std::optional<uint32_t> held = versionFromString(rows[i].version);
    if (held && *held >= version) return i;
  }
  return std::nullopt;
}

}  // namespace cli
