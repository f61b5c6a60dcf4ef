// The pieces of what a job on several recorders prints (fleet_board.h puts
// them together). With --json every record is the single job's
// (docs/cli-json.md) with "target": "ADDRESS:PORT" added.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/cli/job_options.h"
#include "tools/jobs/job_failure.h"
#include "tools/text/firmware_table.h"

namespace cli {

// An engine line of one target: a record with --json (not --quiet), a line on
// standard error with --verbose.
void EmitFleetLine(const JobOptions& o, const std::string& target, const char* text, size_t length);

struct FleetResult {
  std::string target;
  Outcome outcome;
  bool skipped = false;  // write --only-if-older: the version was there already
};

// The summary table's text: a row per target, "ok" or "failed" and the reason
// (the error code, for an interrupt with its stage: "interrupted (writing 35
// %)"; "skipped" for a write that was not needed).
std::string FleetSummaryText(const std::vector<FleetResult>& results);

}  // namespace cli
