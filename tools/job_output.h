// What a recorder job prints when it ends: text on standard output (errors on
// standard error), or with --json one JSON object on standard output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/firmware_table.h"
#include "tools/job_options.h"

namespace cli {

// Text to standard output, flushed at once.
void Print(const std::string& text);

// The failure on standard error, and with --json as {"ok":false,...}; returns
// the exit code. extraJson: further members, each with its leading comma.
int Fail(const JobOptions& o, const std::string& message, const std::string& extraJson = std::string());

// A job that ended well: the engine's line (none for list), the note that the
// restart was started (reset), the firmware list (list, erase).
struct JobDone {
  const std::string* message = nullptr;
  bool restartStarted = false;
  const std::vector<FirmwareRow>* firmwares = nullptr;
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

}  // namespace cli
