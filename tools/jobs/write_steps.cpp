#include "tools/jobs/write_steps.h"

#include <algorithm>
#include <cstdio>

#include "engine/engine_lines.h"
#include "engine/firmware_file.h"
#include "engine/strutil.h"
#include "front/net_window.h"
#include "front/settings_identity.h"
#include "tools/jobs/write_report.h"
#include "tools/text/engine_text.h"

namespace cli {

Outcome FileRefused(const FileRefusal& refusal, const std::string& path) {
  const std::string shown = PrintableText(path);
  const std::string reason = PrintableText(refusal.reason);
  using Kind = FileRefusal::Kind;
  switch (refusal.kind) {
    case Kind::kMissing:
      return Failed(error_code::kFileMissing,
                    FileFaultLine(FileFault::kCannotOpen, shown) + " It does not exist (" + reason + ").");
    case Kind::kPermission:
      return Failed(error_code::kFilePermission,
                    FileFaultLine(FileFault::kCannotOpen, shown) + " This user may not read it (" + reason + ").");
    case Kind::kUnreadable:
      return Failed(error_code::kFileUnreadable,
                    FileFaultLine(FileFault::kCannotOpen, shown) + " It cannot be read (" + reason + ").");
    case Kind::kFolder:
      return Failed(error_code::kFileIsFolder, "Error firmware file: " + shown + " is a folder, not a regular file!");
    case Kind::kNotRegular:
      return Failed(error_code::kFileNotRegular, FileFaultLine(FileFault::kNotRegular, shown));
    case Kind::kNoRoom:
      return Failed(error_code::kFileNoRoom, "no room for the copy (needs " + std::to_string(refusal.needed) +
                                                 " bytes in " + PrintableText(refusal.folder) + "): " + reason);
    case Kind::kCopyFailed:
      return Failed(error_code::kFileRejected, PrintableText(refusal.text));
    case Kind::kChecks:
    case Kind::kNone:
      break;
  }
  const std::string line = FileFaultLine(refusal.fault, shown);
  if (refusal.fault == FileFault::kShortHeader)
    return Failed(error_code::kFileNotFirmware,
                  line + " It is not a firmware file: it is shorter than the 2048-byte header of a *.tfw file (" +
                      "bootkiv-cli inspect shows what a file holds).");
  if (refusal.fault == FileFault::kNotTagBlock)
    return Failed(error_code::kFileNotFirmware,
                  line + " It is not a firmware file: its first 2048 bytes are not a *.tfw file's tag header (" +
                      "bootkiv-cli inspect shows what a file holds).");
  return Failed(error_code::kFileRejected, line);
}

Outcome ProcessorGuard(const JobOptions& o, const CheckedFile& file, const std::vector<FirmwareRow>& rows) {
  if (o.anyProcessor) return Succeeded("");
  std::vector<std::string> processors;
  for (const FirmwareRow& row : rows)
    if (row.system && std::find(processors.begin(), processors.end(), *row.system) == processors.end())
      processors.push_back(*row.system);
  // A list that names no processor gives nothing to compare with.
  if (processors.empty() || std::find(processors.begin(), processors.end(), file.system) != processors.end())
    return Succeeded("");
  std::string held;
  for (const std::string& p : processors) held += (held.empty() ? "" : ", ") + PrintableText(p);
  return Failed(error_code::kProcessorMismatch, "the file is for processor " + PrintableText(file.system) +
                                                    ", and the recorder's list holds images for " + held +
                                                    " only; nothing was sent to the recorder (--any-processor "
                                                    "writes it all the same)");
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

Outcome WriteFailed(Outcome failure, const EngineOutcome& result, const BootEngine& engine, const std::string& file) {
  failure.extra.erase("receiverError");
  failure.extra.erase("senderError");
  if (result.reason == OutcomeReason::kFileRejected) {
    // The engine checked the copy it was given; the user chose file.
    FileRefusal refusal;
    refusal.kind = FileRefusal::Kind::kChecks;
    refusal.fault = static_cast<FileFault>(result.code);
    if (!FileFaultLine(refusal.fault, file).empty()) return FileRefused(refusal, file);
  }
  if (result.reason != OutcomeReason::kSessionClosed)
    failure.message = result.line.empty() ? std::string(engine_lines::kWriteFailed)
                                          : Utf8FromCp1251(result.line.data(), result.line.size());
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
