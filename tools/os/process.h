// The process's own facts and its environment, one form per system
// (process_posix.cpp, process_win32.cpp).
#pragma once

#include <ctime>
#include <string>

namespace cli::os {

unsigned long ProcessId();

// The broken-down time of when, in this machine's zone and in UTC (the
// thread-safe forms: localtime_r, localtime_s and their kin).
std::tm LocalTime(std::time_t when);
std::tm UtcTime(std::time_t when);

}  // namespace cli::os
