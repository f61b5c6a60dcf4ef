// A simulated fleet in one bootkiv-sim, and the checks that runs of bootkiv-cli
// on many recorders share.
#pragma once

#include "tests/tools/cli_harness.h"

namespace clitest {

// bootkiv-sim --count N --port 0: a free port each, one "udp ADDRESS:PORT" line each.
class Fleet {
 public:
  Fleet(unsigned count, std::vector<std::string> extra) {
    std::vector<std::string> args = {BOOTKIV_SIM, "--count", std::to_string(count), "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    process_ = std::make_unique<ChildProcess>(args, "");
    while (targets_.size() < count) {
      const std::optional<std::string> text = process_->NextLine();
      if (!text) break;
      if (text->rfind("udp ", 0) == 0) targets_.push_back(text->substr(4));
    }
  }
  const std::vector<std::string>& targets() const { return targets_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::vector<std::string> targets_;
};

class FleetTest : public CliTest {
 protected:
  // The summary's row of a target: its result and reason.
  static std::string SummaryRow(const std::string& out, const std::string& target) {
    for (const std::string& line : Lines(out))
      if (line.rfind(target + " ", 0) == 0) {
        std::istringstream fields(line.substr(target.size()));
        std::string result, reason;
        fields >> result >> reason;
        return result + " " + reason;
      }
    return "(none)";
  }

  std::string SchemaErrors(const std::string& lines) { return clitest::SchemaErrors(folder_, lines); }
};

}  // namespace clitest
