// How many packets a send session may carry: fixed, or ("auto") found while
// sending, as a congestion window is.
//
// Auto starts at the smallest burst. Each session that ends with every packet
// confirmed, no loss seen since it began and its fitted round trip not grown
// lets the burst grow by one packet, up to the largest. A loss falls back:
//   - the last packets of a burst lost (a recorder's buffer, or a queue on
//     the way, that holds fewer than the burst), or a rewind, or a round trip
//     that has grown: a ceiling is set one packet below the first packet lost
//     and the burst falls back to it. Above its ceiling the burst grows only
//     after a run of clean sessions, and a probe that is lost again doubles
//     that run (up to a limit), so a small buffer is found once and then only
//     rarely overrun;
//   - a packet lost inside a burst (a lossy link): one packet less, grown
//     back by the next clean session.
//
// No socket and no clock: the transfer core tells it what happened. Used on
// the sender's thread only.
#pragma once

#include <cstdint>

namespace UdpSend {

class TWindowControl {
 public:
  static constexpr uint32_t kFirstProbeRun = 8;  // clean sessions before a burst above the ceiling
  static constexpr uint32_t kLongestProbeRun = 128;

  // Bursts from minPackets to maxPackets; fixed when they are equal, when max
  // is below min, or when min is 0.
  TWindowControl(uint32_t minPackets, uint32_t maxPackets);

  bool Auto() const { return max_ > min_; }
  // Packets for the next session.
  uint32_t Burst() const { return burst_; }
  uint32_t Ceiling() const { return ceiling_; }
  uint32_t ProbeRun() const { return probeRun_; }
  uint32_t Fallbacks() const { return fallbacks_; }

  // A session begins with Burst() packets; number counts from 1.
  void OnSessionStart(uint32_t number);
  // A packet was found lost while session `current` was the newest: the
  // packet at place (1-based) of a session that began with burst packets.
  // endFrom: not 0 when every packet from that place to the session's last
  // was lost too (as a full buffer loses them), 0 when the end arrived.
  // place 0: not known (a rewind), taken as the end of the present burst.
  void OnLoss(uint32_t current, uint32_t place = 0, uint32_t endFrom = 0, uint32_t burst = 0);
  // Session number ended with every packet confirmed; full when it carried the
  // burst it began with; roundTripUs its own fitted fixed delay, below 0 when
  // it had too few timings.
  void OnSessionDone(uint32_t number, bool full, double roundTripUs);

 private:
  void FallBack(uint32_t firstLostPlace);

  uint32_t min_, max_;
  uint32_t burst_;
  uint32_t ceiling_;                    // highest burst believed to pass; max_ until a loss
  uint32_t probeRun_ = kFirstProbeRun;  // clean sessions needed to go above the ceiling
  uint32_t cleanRun_ = 0;               // clean sessions at the present burst
  uint32_t newest_ = 0;                 // newest session begun
  uint32_t firstAtBurst_ = 1;           // first session begun with the present burst
  uint32_t lastLossSession_ = 0;        // newest session when a loss was last seen
  bool settled_ = true;                 // a session at the present burst has ended since the last fallback
  double leastRoundTripUs_ = -1;        // least fitted round trip seen; -1 none yet
  uint32_t fallbacks_ = 0;
};

}  // namespace UdpSend
