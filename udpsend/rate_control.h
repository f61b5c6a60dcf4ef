// Rate control of the data phase: the packet period a and the fixed delay b
// (both microseconds) that pace the send sessions and the resends, and the link
// speed estimate that follows from a.
//
// Each data confirmation times one packet (CalcPacketTime); when a session has
// nothing outstanding, a straight line is fitted through its timings, delay
// against place in the burst (UpdateCoef): the slope moves a, the intercept b.
// a rises half way towards a larger slope but falls at once to a clearly
// smaller one, so the estimate backs off slowly and recovers fast. A slope of
// 0 or less says the link kept up with the burst: a falls to the burst's own
// spacing (at least 1 us), since waiting on the first guess would pace a fast
// link at the speed given to the constructor for ever.
//
// Owned by one UdpSender and used on its thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "udpsend/send_log.h"
#include "udpsend/send_session.h"

namespace UdpSend {

class TRateControl {
 public:
  // speed: first estimate in bytes per second (0 is taken as 1). log may be
  // null; it must outlive this object.
  explicit TRateControl(uint32_t speed, TSendLog* log = nullptr);

  // At the start confirmation: a = pcktSize / speed * 1 000 000.
  void SetFirstPeriod(uint32_t pcktSize);

  // A session's timer: (b truncated) + (a truncated) * tryOutPckts, modulo 2^32.
  uint32_t SessionTimerUs(uint32_t tryOutPckts) const;
  // Wait before a resent packet may go again: 1000 * noRespMs + 1 + place * a + b,
  // truncated, modulo 2^32; place is the packet's 1-based place in its session.
  uint32_t ResendWaitUs(uint32_t noRespMs, uint32_t place) const;

  // Marks the packets of s that a confirmation acknowledges (newest acknowledged
  // offset A, missing mask M) and times the packet at offset T, unless found is
  // already set; acknowledged offsets leave store. found is shared by the calls
  // for one confirmation: the newest copy of T is timed, older copies are only
  // acknowledged.
  void CalcPacketTime(TSendPcktSession& s, uint32_t A, uint32_t M, uint32_t T, int64_t arrival, bool& found,
                      TPacketStore& store);

  // Fits the timings of a finished session and moves a, b and speed; then
  // releases the session's records (and so its datagrams) in every case.
  void UpdateCoef(TSendPcktSession& s);

  // Least-squares line through n points. Returns 0 on success, 1 when n is below
  // 2, 2 to 5 when x, y, slope or intercept is null (checked in that order).
  // Points that all share one x give slope 0 and the mean of y.
  static int FitLine(uint32_t n, const double* x, const double* y, double* slope, double* intercept);

  // Truncated towards zero to 32 bits (clamped).
  int32_t GetSpeed() const;
  int32_t GetCoefA() const;
  int32_t GetCoefB() const;

  double Speed() const { return speed_; }
  double CoefA() const { return a_; }
  double CoefB() const { return b_; }
  // The intercept of the last UpdateCoef's own fit (raised to 0), in
  // microseconds; -1 when that session was not used.
  double LastIntercept() const { return lastIntercept_; }
  uint32_t LastApplied() const { return lastApplied_; }

 private:
  double speed_;
  double a_ = 0.0;
  double b_ = 0.0;
  uint32_t pcktSize_ = 0;
  uint32_t lastApplied_ = 0;
  double lastIntercept_ = -1;
  std::vector<double> x_, y_;  // fit scratch, grown by doubling
  TSendLog* log_;
};

}  // namespace UdpSend
