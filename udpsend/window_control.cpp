#include "udpsend/window_control.h"

#include <algorithm>

namespace UdpSend {

namespace {

// A round trip counts as grown beyond half as much again as the least one
// seen, plus a millisecond for a scheduler's jitter.
constexpr double kGrownFactor = 1.5;
constexpr double kGrownSlackUs = 1000.0;

}  // namespace

TWindowControl::TWindowControl(uint32_t minPackets, uint32_t maxPackets)
    : min_(minPackets),
      max_(minPackets ? std::max(minPackets, maxPackets) : minPackets),
      burst_(minPackets),
      ceiling_(max_) {}

void TWindowControl::OnSessionStart(uint32_t number) {
  newest_ = std::max(newest_, number);
  // The first session of the present burst has gone and the next one with it:
  // losses seen from now on can be the present burst's.
  if (newest_ > firstAtBurst_) settled_ = true;
}

void TWindowControl::OnLoss(uint32_t current, uint32_t place, uint32_t endFrom, uint32_t burst) {
  if (!Auto()) return;
  lastLossSession_ = std::max(lastLossSession_, current);
  // One overflow is seen several times (its mask, the next burst's, a
  // rewind); only the burst sent after a fallback can show it is still too large.
  if (!settled_) return;
  if (place == 0 || burst == 0) {
    place = endFrom = burst_;
    burst = burst_;
  }
  if (endFrom || place > ceiling_) {
    FallBack(place);
    return;
  }
  // Lost inside its burst: the link's loss, not too large a burst.
  if (burst_ > min_) --burst_;
  cleanRun_ = 0;
  firstAtBurst_ = newest_ + 1;
  settled_ = false;
  ++fallbacks_;
}

void TWindowControl::FallBack(uint32_t firstLostPlace) {
  const uint32_t sent = std::max(burst_, firstLostPlace);
  const uint32_t oldCeiling = ceiling_;
  ceiling_ = std::max(min_, std::min(sent, firstLostPlace) - 1);
  // Lost again just above the ceiling: the same limit found again, probe it
  // less often. Below it: the limit has come down; start the runs afresh.
  if (firstLostPlace > oldCeiling)
    probeRun_ = std::min(kLongestProbeRun, probeRun_ * 2);
  else
    probeRun_ = kFirstProbeRun;
  burst_ = std::min(burst_, ceiling_);
  cleanRun_ = 0;
  firstAtBurst_ = newest_ + 1;
  settled_ = false;
  ++fallbacks_;
}

void TWindowControl::OnSessionDone(uint32_t number, bool full, double roundTripUs) {
  if (!Auto() || number < firstAtBurst_) return;  // sent with an earlier burst: says nothing of this one
  settled_ = true;
  if (roundTripUs >= 0) {
    if (leastRoundTripUs_ >= 0 && roundTripUs > kGrownFactor * leastRoundTripUs_ + kGrownSlackUs) {
      if (burst_ > min_) FallBack(burst_);
      return;
    }
    if (leastRoundTripUs_ < 0 || roundTripUs < leastRoundTripUs_) leastRoundTripUs_ = roundTripUs;
  }
  if (!full || number <= lastLossSession_) return;
  if (burst_ > ceiling_) {
    // A probe above the ceiling passed: the limit lies higher.
    ceiling_ = burst_;
    probeRun_ = kFirstProbeRun;
  }
  ++cleanRun_;
  const uint32_t needed = burst_ < ceiling_ ? 1 : probeRun_;
  if (cleanRun_ < needed || burst_ >= max_) return;
  ++burst_;
  cleanRun_ = 0;
  firstAtBurst_ = newest_ + 1;
}

}  // namespace UdpSend
