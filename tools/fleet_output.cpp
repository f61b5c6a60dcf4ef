#include "tools/fleet_output.h"

#include <algorithm>
#include <cstdio>

#include "tools/engine_text.h"
#include "tools/exit_code.h"
#include "tools/job_output.h"

namespace cli {

using json = nlohmann::ordered_json;

namespace {

// Two blanks follow even a text that fills the width, so columns never touch: "COM3" at width 6
// gets four blanks.
std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text + "  " : text + std::string(width - text.size() + 2, ' ');
}

}  // namespace

void EmitFleetLine(const JobOptions& o, const std::string& target, const char* text, size_t length) {
  if (o.verbose) {
    const std::string out = target + ": " + FormatEngineLine(text, length) + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
  }
  EmitEngineLine(o, text, length, target);
}

std::string FleetSummaryText(const std::vector<FleetResult>& results) {
  size_t width = 6;
  for (const FleetResult& r : results) width = std::max(width, r.target.size());
  std::string text = Padded("Target", width) + "Result  Reason\n";
  for (const FleetResult& r : results)
    text += Padded(r.target, width) + (r.outcome.ok ? "ok      -" : "failed  " + r.outcome.error) + "\n";
  return text;
}

int PrintFleetResults(const JobOptions& o, const std::vector<FleetResult>& results) {
  bool allOk = true;
  for (const FleetResult& r : results) {
    allOk = allOk && r.outcome.ok;
    if (!r.outcome.ok)
      std::fprintf(stderr, "bootkiv-cli %s: %s: %s\n", o.name, r.target.c_str(), r.outcome.message.c_str());
    if (o.json) {
      json record = ResultRecord(o, r.outcome);
      if (r.hasRows) record["firmwares"] = FirmwareRowsJson(r.rows);
      record["target"] = r.target;
      EmitJson(record);
    } else if (r.hasRows) {
      Print(r.target + ":\n" + FirmwareTableText(r.rows) + "\n");
    }
  }
  if (!o.json) Print(FleetSummaryText(results));
  if (allOk) return kExitDone;
  std::string failed;
  for (const FleetResult& r : results)
    if (!r.outcome.ok) failed += " " + r.target;
  std::fprintf(stderr, "bootkiv-cli %s: failed on%s\n", o.name, failed.c_str());
  return kExitFailed;
}

}  // namespace cli
