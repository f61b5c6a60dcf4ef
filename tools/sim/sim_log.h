// The simulator's --verbose log on standard error, one line per event.
#pragma once

#include <cstdio>
#include <string>

namespace sim {

class SimLog {
 public:
  explicit SimLog(bool verbose) : verbose_(verbose) {}
  void operator()(const std::string& line) const {
    if (!verbose_) return;
    std::fprintf(stderr, "bootkiv-sim: %s\n", line.c_str());
    std::fflush(stderr);
  }

 private:
  bool verbose_;
};

}  // namespace sim
