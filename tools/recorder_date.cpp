#include "tools/recorder_date.h"

#include <ctime>

namespace cli {

std::optional<std::string> IsoDateUtc(const std::string& ctimeText) {
  std::tm local{};
  const char* end = strptime(ctimeText.c_str(), "%a %b %d %H:%M:%S %Y", &local);
  if (!end) return std::nullopt;
  while (*end == ' ' || *end == '\n' || *end == '\r') ++end;
  if (*end) return std::nullopt;
  local.tm_isdst = -1;  // the zone's rules decide, as they did when the text was written
  const std::time_t when = std::mktime(&local);
  if (when == static_cast<std::time_t>(-1)) return std::nullopt;
  std::tm utc{};
  if (!gmtime_r(&when, &utc)) return std::nullopt;
  char text[32];
  if (!std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc)) return std::nullopt;
  return std::string(text);
}

}  // namespace cli
