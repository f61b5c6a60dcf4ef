#include <windows.h>

#include "tools/os/process.h"

namespace cli::os {

unsigned long ProcessId() { return GetCurrentProcessId(); }

std::tm UtcTime(std::time_t when) {
  std::tm utc{};
  gmtime_s(&utc, &when);
  return utc;
}

}  // namespace cli::os
