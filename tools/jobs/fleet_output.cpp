#include "tools/jobs/fleet_output.h"

#include <algorithm>
#include <cstdio>

#include "tools/text/engine_text.h"
#include "tools/text/job_output.h"

namespace cli {

using json = nlohmann::ordered_json;

namespace {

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

namespace {

// A failure's code; an interrupt's with the stage it found ("interrupted
// (writing 35 %)").
std::string Reason(const Outcome& o) {
  if (o.error != error_code::kInterrupted || !o.extra.contains("stage")) return o.error;
  std::string stage = o.extra["stage"].get<std::string>();
  if (o.extra.contains("percent")) stage += " " + std::to_string(o.extra["percent"].get<uint32_t>()) + " %";
  return o.error + " (" + stage + ")";
}

}  // namespace

std::string FleetSummaryText(const std::vector<FleetResult>& results) {
  size_t width = 6;
  for (const FleetResult& r : results) width = std::max(width, r.target.size());
  std::string text = Padded("Target", width) + "Result  Reason\n";
  for (const FleetResult& r : results)
    text += Padded(r.target, width) +
            (!r.outcome.ok ? "failed  " + Reason(r.outcome)
             : r.skipped   ? std::string("ok      skipped")
                           : std::string("ok      -")) +
            "\n";
  return text;
}

}  // namespace cli
