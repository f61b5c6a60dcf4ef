// The steps of `bootkiv-cli write` that one recorder and several share: the
// file checked (as named, then its private copy), the upload's window, the
// engine's lines shown with the user's path, the upload's failure explained,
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

// An engine line as the user sees it: it holds the path the engine was given,
// the private copy's, which is shown as the user's file.
std::string ShownEngineText(std::string line, const std::string& copy, const std::string& file);

// What the checks found in the file.
struct CheckedFile {
  uint32_t version = 0;
  uint32_t size = 0;
  std::string program;  // its PROGRAM tag (UTF-8), empty when it has none
};

// The engine's own checks, before a password is asked for or a session opened:
// first of the file as named, for the engine's lines about it; then of the
// private copy that the engine is given, which is what it sends. False with
// *failure set when either fails.
bool CheckFile(const JobOptions& o, WriteSnapshot& snapshot, CheckedFile* checked, std::string* failure);

// The upload's window: the option, else the setting; a COM write has none.
uint32_t UploadWindow(const JobOptions& o);

// The file sender's results, for a network upload that failed: words after the
// engine's line, and the members that --json adds for them.
void AddUploadFailure(const BootEngine::UploadFailure& upload, Outcome* failure);

// Why a write that ended without success failed. failure is the session's
// reading of result (JobFailure); the engine's line is shown with the user's
// path, and the file sender's results follow it unless no upload ran (a file
// refused at the start, a second write).
Outcome WriteFailed(Outcome failure, const EngineOutcome& result, const BootEngine& engine, const std::string& copy,
                    const std::string& file);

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
