// The steps of `bootkiv-cli write` that one recorder and several share: a
// refused file worded with the user's path (the file is taken and checked in
// write_snapshot.h), the upload's window, the upload's failure explained,
// and the --only-if-older test on a recorder's list.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/boot_engine.h"
#include "tools/cli/job_options.h"
#include "tools/jobs/job_failure.h"
#include "tools/jobs/write_snapshot.h"
#include "tools/text/firmware_table.h"

namespace cli {

// After a write the engine asks for the list at once; its read ends 3 s later
// at the latest.
constexpr auto kRelistBound = std::chrono::milliseconds(8000);

// A refusal of the file at path (the user's), in words and with its code.
Outcome FileRefused(const FileRefusal& refusal, const std::string& path);

// The upload's window: the option, else the setting; a COM write has none.
uint32_t UploadWindow(const JobOptions& o);

// The file sender's results, for a network upload that failed: words after the
// engine's line, and the members that --json adds for them.
void AddUploadFailure(const BootEngine::UploadFailure& upload, Outcome* failure);

// Why a write that ended without success failed. failure is the session's
// reading of result (JobFailure); a file the engine refused is worded from
// its fault with the user's path (file), and the file sender's results follow
// the engine's line unless no upload ran (a file refused at the start, a
// second write).
Outcome WriteFailed(Outcome failure, const EngineOutcome& result, const BootEngine& engine, const std::string& file);

// Unless --any-processor: a refusal (processor-mismatch) when no row of the
// recorder's list (rows) is for the file's processor, its SYSTEM tag; ok
// otherwise, and for a list without any SYSTEM at all.
Outcome ProcessorGuard(const JobOptions& o, const CheckedFile& file, const std::vector<FirmwareRow>& rows);

// A write that did not end within its budget (WriteBudget).
Outcome WriteTimedOut(uint32_t fileSize, bool network);

// A write that succeeded (written: its line, UTF-8) checked against the list
// published after it (rows; before: the list before the write): ok with *slot
// set to the new record's, else unverified, saying why.
Outcome VerifyWritten(const BootEngine& engine, const CheckedFile& checked, const std::string& written,
                      const std::vector<FirmwareRow>& rows, const std::vector<FirmwareRow>& before, unsigned* slot);

// For --only-if-older: the row of rows that holds an image of program at
// version or newer (the first such), nothing when none does. A file without a
// program tag matches no row.
std::optional<size_t> SameOrNewerImage(const std::vector<FirmwareRow>& rows, const std::string& program,
                                       uint32_t version);

}  // namespace cli
