// The auto window's decisions, event by event: no socket, no clock.
#include "udpsend/window_control.h"

#include <gtest/gtest.h>

namespace {

using UdpSend::TWindowControl;

// Drives the control as the transfer core does: each session begins with the
// burst and, unless lost, ends clean with the given round trip.
struct Driver {
  TWindowControl w{4, 16};
  uint32_t session = 0;

  uint32_t Clean(double roundTripUs = 500) {
    w.OnSessionStart(++session);
    w.OnSessionDone(session, true, roundTripUs);
    return w.Burst();
  }
  // The session loses its packets from place on (0: only its last), or with
  // inside only the one at place; the loss is seen while the next one has begun.
  uint32_t Lossy(uint32_t place = 0, bool inside = false) {
    const uint32_t burst = w.Burst();
    if (!place) place = burst;
    w.OnSessionStart(++session);
    const uint32_t lossy = session;
    w.OnSessionStart(++session);
    w.OnLoss(session, place, inside ? 0 : place, burst);
    w.OnSessionDone(lossy, true, 500);
    w.OnSessionDone(session, true, 500);
    return w.Burst();
  }
};

TEST(WindowControl, FixedWindowNeverMoves) {
  for (TWindowControl w : {TWindowControl(4, 4), TWindowControl(4, 2), TWindowControl(0, 16)}) {
    EXPECT_FALSE(w.Auto());
    const uint32_t burst = w.Burst();
    w.OnSessionStart(1);
    w.OnSessionDone(1, true, 500);
    w.OnLoss(1);
    w.OnSessionDone(1, true, 50000);
    EXPECT_EQ(w.Burst(), burst);
    EXPECT_EQ(w.Fallbacks(), 0u);
  }
}

TEST(WindowControl, GrowsByOnePerCleanSessionUpToTheLargest) {
  Driver d;
  EXPECT_EQ(d.w.Burst(), 4u);
  for (uint32_t want = 5; want <= 16; ++want) EXPECT_EQ(d.Clean(), want);
  EXPECT_EQ(d.Clean(), 16u);
}

TEST(WindowControl, OnlySessionsSentWithThePresentBurstCount) {
  TWindowControl w(4, 16);
  w.OnSessionStart(1);
  w.OnSessionStart(2);  // begun before session 1 ended: sent with 4 as well
  w.OnSessionDone(1, true, 500);
  EXPECT_EQ(w.Burst(), 5u);
  w.OnSessionDone(2, true, 500);
  EXPECT_EQ(w.Burst(), 5u) << "session 2 tells nothing about a burst of 5";
  w.OnSessionStart(3);
  w.OnSessionDone(3, false, 500);
  EXPECT_EQ(w.Burst(), 5u) << "a session cut short at the end of the file proves nothing";
  w.OnSessionStart(4);
  w.OnSessionDone(4, true, 500);
  EXPECT_EQ(w.Burst(), 6u);
}

TEST(WindowControl, LossFallsBackBelowTheBurstAndProbesItRarelyAfter) {
  Driver d;
  while (d.w.Burst() < 10) d.Clean();
  // A buffer that holds 9: every burst of 10 loses.
  EXPECT_EQ(d.Lossy(), 9u);
  EXPECT_EQ(d.w.Ceiling(), 9u);
  EXPECT_EQ(d.w.Fallbacks(), 1u) << "one overflow seen twice is one fallback";
  uint32_t probeRun = TWindowControl::kFirstProbeRun;
  for (int probe = 0; probe < 5; ++probe) {
    for (uint32_t i = 1; i < probeRun; ++i) EXPECT_EQ(d.Clean(), 9u);
    EXPECT_EQ(d.Clean(), 10u) << "probed after " << probeRun << " clean sessions";
    EXPECT_EQ(d.Lossy(), 9u);
    probeRun = std::min(2 * probeRun, TWindowControl::kLongestProbeRun);
    EXPECT_EQ(d.w.ProbeRun(), probeRun) << "the same limit found again: probed half as often";
  }
}

TEST(WindowControl, ProbeThatPassesRaisesTheCeiling) {
  Driver d;
  while (d.w.Burst() < 10) d.Clean();
  d.Lossy();  // ceiling 9
  for (uint32_t i = 0; i < TWindowControl::kFirstProbeRun; ++i) d.Clean();
  ASSERT_EQ(d.w.Burst(), 10u);
  d.Clean();
  EXPECT_EQ(d.w.Ceiling(), 10u);
  EXPECT_EQ(d.w.ProbeRun(), TWindowControl::kFirstProbeRun);
}

TEST(WindowControl, LossInsideABurstCostsOnePacketUntilTheNextCleanSession) {
  Driver d;
  while (d.w.Burst() < 16) d.Clean();
  EXPECT_EQ(d.Lossy(3, true), 15u) << "a lossy link, not too large a burst";
  EXPECT_EQ(d.w.Ceiling(), 16u);
  EXPECT_EQ(d.Clean(), 16u);
  EXPECT_EQ(d.Lossy(), 15u) << "the last packet lost: the burst itself is too large";
  EXPECT_EQ(d.w.Ceiling(), 15u);
  for (uint32_t i = 0; i < TWindowControl::kFirstProbeRun; ++i) d.Clean();
  EXPECT_EQ(d.Lossy(12), 11u) << "its end lost from place 12 on: the ceiling goes below that place";
  EXPECT_EQ(d.w.Ceiling(), 11u);
  EXPECT_EQ(d.w.Fallbacks(), 3u);
}

TEST(WindowControl, RewindCountsAsTheLossOfTheBurstsLastPacketAndTheFloorHolds) {
  Driver d;
  while (d.w.Burst() < 8) d.Clean();
  d.w.OnSessionStart(++d.session);
  d.w.OnSessionStart(++d.session);
  d.w.OnLoss(d.session);  // a rewind: no place known
  EXPECT_EQ(d.w.Ceiling(), 7u);
  EXPECT_EQ(d.w.Burst(), 7u);
  for (int i = 0; i < 20; ++i) d.Lossy();
  EXPECT_EQ(d.w.Burst(), 4u) << "never below the smallest";
}

TEST(WindowControl, GrowingRoundTripFallsBackLikeALoss) {
  Driver d;
  for (int i = 0; i < 6; ++i) d.Clean(500);
  ASSERT_EQ(d.w.Burst(), 10u);
  EXPECT_EQ(d.Clean(1700), 11u) << "within half as much again plus a millisecond";
  EXPECT_EQ(d.Clean(1800), 10u) << "grown beyond it";
  EXPECT_EQ(d.Clean(-1), 10u) << "a session without a fit says nothing of the round trip";
  EXPECT_EQ(d.w.Fallbacks(), 1u);
}

}  // namespace
