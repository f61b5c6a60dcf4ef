#include <unistd.h>

#include "tools/os/process.h"

namespace cli::os {

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

std::tm UtcTime(std::time_t when) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  return utc;
}

}  // namespace cli::os
