// The process's own facts and its environment, one form per system
// (process_posix.cpp, process_win32.cpp).
#pragma once

#include <ctime>
#include <string>

namespace cli::os {

unsigned long ProcessId();

// The broken-down time of when in UTC (gmtime_r, gmtime_s); the local time is
// file_os::LocalTime.
std::tm UtcTime(std::time_t when);

}  // namespace cli::os
