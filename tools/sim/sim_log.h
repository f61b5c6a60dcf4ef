// The simulator's --verbose log on standard error, one line per event; a
// recorder of a fleet puts its prefix ("[K] ") before each of its lines.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

namespace sim {

class SimLog {
 public:
  explicit SimLog(bool verbose, std::string prefix = std::string()) : verbose_(verbose), prefix_(std::move(prefix)) {}
  void operator()(const std::string& line) const {
    if (!verbose_) return;
    std::fprintf(stderr, "bootkiv-sim: %s%s\n", prefix_.c_str(), line.c_str());
    std::fflush(stderr);
  }

 private:
  bool verbose_;
  std::string prefix_;
};

}  // namespace sim
