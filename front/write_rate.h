// The rate of a firmware write and the time it still needs, from what a front
// end sees of it: the engine's percentage, the file's size and the time since
// the write began. The engine reports whole percents only, so the bytes done
// are the size's share at that percent.
//
// Pure arithmetic: no clock is read here, the caller passes the time, so a
// test gives any instant it likes.
#pragma once

#include <cstdint>
#include <string>

namespace front {

struct WriteRate {
  bool known = false;         // false while too little is done or too little time has passed to tell
  double bytesPerSecond = 0;  // the average since the write began
  double secondsLeft = 0;     // the rest of the file at that rate; 0 at 100 %
};

// Before this much time a rate says nothing: the first percent may come within
// a few milliseconds of the start and would promise an absurd speed.
constexpr int64_t kMinRateNs = 200'000'000;

// percent (more than 100 counts as 100) of fileSize written elapsedNs after the start.
WriteRate WriteRateAt(uint32_t percent, uint32_t fileSize, int64_t elapsedNs);

// A time left as "0:04", "16:30" or "2:45:00" (seconds rounded to the nearest).
std::string DurationText(double seconds);

}  // namespace front
