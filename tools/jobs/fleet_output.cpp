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

std::string FleetSummaryText(const std::vector<FleetResult>& results) {
  size_t width = 6;
  for (const FleetResult& r : results) width = std::max(width, r.target.size());
  std::string text = Padded("Target", width) + "Result  Reason\n";
  for (const FleetResult& r : results)
    text += Padded(r.target, width) +
            (!r.outcome.ok ? "failed  " + r.outcome.error
             : r.skipped   ? std::string("ok      skipped")
                           : std::string("ok      -")) +
            "\n";
  return text;
}

}  // namespace cli
