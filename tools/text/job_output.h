// What a recorder job prints: text on standard output (errors on standard
// error), or with --json JSON Lines on standard output: the engine's log lines
// and events and the progress as they come, then one result record. The
// records are described in docs/cli-json.md; --quiet leaves only the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/cli/job_options.h"
#include "tools/jobs/job_failure.h"
#include "tools/text/firmware_table.h"
#include "tools/text/json_lines.h"

namespace cli {

// Text to standard output, flushed at once.
void Print(const std::string& text);

// One record as one line (JsonLine) on standard output, flushed.
void EmitJson(const nlohmann::ordered_json& record);

// The result record: type, ok, command, error (null when ok), message, then
// the outcome's extra members.
nlohmann::ordered_json ResultRecord(const JobOptions& o, const Outcome& outcome);

// The failure on standard error, and with --json as the result record; returns
// the exit code: 2 for a usage error, 130 or 143 for an interrupt (the
// signal's, exit_code.h), else 1.
int Fail(const JobOptions& o, const Outcome& failure);

// For a connect that could not be prepared (no password, no connect command;
// the reason already on standard error): the result record with --json, usage
// for kExitUsage and else interrupted (the password prompt's); returns code.
int PrepareFailed(const JobOptions& o, int code);

// An engine line (Windows-1251) as a "log" or "event" record, with --json and
// without --quiet; "@PROGRESS" is left to the progress records. A target, when
// given, names the recorder of a run over several.
void EmitEngineLine(const JobOptions& o, const char* text, size_t length, const std::string& target = std::string());

// A job that ended well: its line (none for list), the note that the restart
// was started (reset), the firmware list (list, erase), the slot it acted on.
struct JobDone {
  const std::string* message = nullptr;
  std::string resultMessage;  // --json's "message": the job's line, for list the list's
  bool restartStarted = false;
  const std::vector<FirmwareRow>* firmwares = nullptr;
  const FirmwareRow* record = nullptr;  // erase, boot: the record the slot held
  int slot = -1;
};
void PrintDone(const JobOptions& o, const JobDone& done);

// A write that ended well and whose record the new list holds in slot.
struct WriteDone {
  std::string message;
  std::string version;
  uint32_t size = 0;
  unsigned slot = 0;
  const std::vector<FirmwareRow>* firmwares = nullptr;
};
void PrintWritten(const JobOptions& o, const WriteDone& done);

// "The new list holds it in slot N: version M.m.b, S bytes.", what a write
// that ended well says after its line.
std::string WhereWritten(unsigned slot, const std::string& version, uint32_t size);

}  // namespace cli
