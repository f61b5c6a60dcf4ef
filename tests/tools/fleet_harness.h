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
    int outPipe[2];
    if (pipe2(outPipe, O_CLOEXEC)) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(outPipe[1], STDOUT_FILENO);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(outPipe[1]);
    out_ = fdopen(outPipe[0], "r");
    char line[512];
    while (targets_.size() < count && std::fgets(line, sizeof line, out_)) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      if (text.rfind("udp ", 0) == 0) targets_.push_back(text.substr(4));
    }
  }
  ~Fleet() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
  }
  const std::vector<std::string>& targets() const { return targets_; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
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
