#include <unistd.h>

#include <cstdlib>

#include "tools/os/process.h"

namespace cli::os {

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

std::tm UtcTime(std::time_t when) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  return utc;
}

bool SetVariable(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

// A serial device is a path here (/dev/ttyUSB0, /dev/pts/4): the serial layer
// finds it in BOOTKIV_COM<n>.
bool SerialPortNumber(const std::string&, unsigned*) { return false; }

}  // namespace cli::os
