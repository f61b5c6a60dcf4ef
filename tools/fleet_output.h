// What a job on several recorders prints. With --json every record is the
// single job's (docs/cli-json.md) with "target": "ADDRESS:PORT" added. In text
// each target's result under its name, then a summary table on standard
// output (target, result, reason) and the failed targets on standard error.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/firmware_table.h"
#include "tools/job_failure.h"
#include "tools/job_options.h"

namespace cli {

// An engine line of one target: a record with --json (not --quiet), a line on
// standard error with --verbose.
void EmitFleetLine(const JobOptions& o, const std::string& target, const char* text, size_t length);

struct FleetResult {
  std::string target;
  Outcome outcome;
  bool hasRows = false;
  std::vector<FirmwareRow> rows;
};

// The summary table's text: a row per target, "ok" or "failed" and the reason.
std::string FleetSummaryText(const std::vector<FleetResult>& results);

// Every target's result, then the summary; the exit status: 0 when every
// target succeeded, else 1.
int PrintFleetResults(const JobOptions& o, const std::vector<FleetResult>& results);

}  // namespace cli
