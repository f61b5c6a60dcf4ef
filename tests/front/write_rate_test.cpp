// A write's rate and time left from the engine's percentage: the bytes done are
// the size's share at the percent, the rate their average since the start.
#include "front/write_rate.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kSecond = 1'000'000'000;

TEST(WriteRate, FromPercentSizeAndTime) {
  struct Case {
    const char* name;
    uint32_t percent;
    uint32_t size;
    int64_t elapsedNs;
    bool known;
    double rate;
    double left;
  };
  const Case cases[] = {
      {"a quarter in 5 s", 25, 100'000, 5 * kSecond, true, 5000, 15},
      {"done: nothing left", 100, 100'000, 10 * kSecond, true, 10'000, 0},
      {"more than 100 counts as 100", 250, 100'000, 10 * kSecond, true, 10'000, 0},
      {"the size's share is cut to whole bytes", 33, 1000, kSecond, true, 330, 670.0 / 330},
      {"nothing done yet", 0, 100'000, 5 * kSecond, false, 0, 0},
      {"a percent of a tiny file is no byte", 1, 99, 5 * kSecond, false, 0, 0},
      {"too soon to tell", 50, 100'000, front::kMinRateNs - 1, false, 0, 0},
      {"just long enough", 50, 100'000, front::kMinRateNs, true, 250'000, 0.2},
      {"the largest file at 99 %", 99, 0xFFFFFFFFu, 100 * kSecond, true, 0xFFFFFFFFull * 99 / 100 / 100.0,
       (0xFFFFFFFFull - 0xFFFFFFFFull * 99 / 100) / (0xFFFFFFFFull * 99 / 100 / 100.0)},
  };
  for (const Case& c : cases) {
    const front::WriteRate r = front::WriteRateAt(c.percent, c.size, c.elapsedNs);
    EXPECT_EQ(r.known, c.known) << c.name;
    EXPECT_NEAR(r.bytesPerSecond, c.rate, 1e-6 * c.rate) << c.name;
    EXPECT_NEAR(r.secondsLeft, c.left, 1e-9 + 1e-9 * c.left) << c.name;
  }
}

TEST(WriteRate, DurationText) {
  struct Case {
    double seconds;
    const char* text;
  };
  const Case cases[] = {{0, "0:00"},       {4.4, "0:04"},     {4.5, "0:05"},     {59.6, "1:00"}, {990, "16:30"},
                        {3599.4, "59:59"}, {3600, "1:00:00"}, {9900, "2:45:00"}, {-3, "0:00"},   {360000, "100:00:00"}};
  for (const Case& c : cases) EXPECT_EQ(front::DurationText(c.seconds), c.text) << c.seconds;
}

}  // namespace
