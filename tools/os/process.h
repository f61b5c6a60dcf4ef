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

// Sets an environment variable for this process and its children.
bool SetVariable(const std::string& name, const std::string& value);

// The port number of a serial device named by its system name (on Windows
// "COM5" or "\\.\COM12", any case), for --serial. False when the name is a
// path to be handed to the serial layer as it is (every name on POSIX).
bool SerialPortNumber(const std::string& device, unsigned* number);

}  // namespace cli::os
