#include "front/write_rate.h"

#include <cstdio>

namespace front {

WriteRate WriteRateAt(uint32_t percent, uint32_t fileSize, int64_t elapsedNs) {
  WriteRate r;
  if (percent > 100) percent = 100;
  const uint64_t done = uint64_t{fileSize} * percent / 100;
  if (done == 0 || elapsedNs < kMinRateNs) return r;
  r.known = true;
  r.bytesPerSecond = static_cast<double>(done) / (static_cast<double>(elapsedNs) / 1e9);
  r.secondsLeft = static_cast<double>(fileSize - done) / r.bytesPerSecond;
  return r;
}

std::string DurationText(double seconds) {
  const auto s = static_cast<unsigned long long>(seconds < 0 ? 0 : seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%llu:%02llu", s / 60, s % 60);
  return text;
}

}  // namespace front
