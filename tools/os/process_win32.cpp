#include <windows.h>

#include <cctype>
#include <cstdlib>

#include "tools/os/process.h"
#include "tools/os/wide_win32.h"

namespace cli::os {

unsigned long ProcessId() { return GetCurrentProcessId(); }

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  localtime_s(&local, &when);
  return local;
}

std::tm UtcTime(std::time_t when) {
  std::tm utc{};
  gmtime_s(&utc, &when);
  return utc;
}

bool SetVariable(const std::string& name, const std::string& value) {
  // The C runtime's copy is what getenv reads; SetEnvironmentVariable alone would not change it.
  return _wputenv_s(Wide(name).c_str(), Wide(value).c_str()) == 0;
}

bool SerialPortNumber(const std::string& device, unsigned* number) {
  std::string name = device;
  if (name.size() > 4 && (name.compare(0, 4, "\\\\.\\") == 0 || name.compare(0, 4, "//./") == 0)) name.erase(0, 4);
  if (name.size() < 4 || name.size() > 5) return false;
  for (size_t i = 0; i < 3; ++i) name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  if (name.compare(0, 3, "COM") != 0) return false;
  unsigned n = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    n = n * 10 + static_cast<unsigned>(name[i] - '0');
  }
  // The serial layer names ports 1 to 99 (\\.\COM1 .. \\.\COM99); no leading zeros.
  if (n < 1 || n > 99 || name[3] == '0') return false;
  *number = n;
  return true;
}

}  // namespace cli::os
