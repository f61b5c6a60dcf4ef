#include "udpsend/rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace UdpSend {
namespace {

constexpr size_t kFirstPoints = 128;
constexpr double kTwo32 = 4294967296.0;
constexpr double kMinPeriodUs = 1.0;

// Time per packet between the first and the last send of a session.
double BurstSpacingUs(const TSendPcktSession& s) {
  // n sends have n - 1 gaps between them, so a single record gives no spacing.
  if (s.records.size() < 2) return 0.0;
  return (double(s.records.back().sentAt) - double(s.records.front().sentAt)) / double(s.records.size() - 1);
}

// Truncates v towards zero and takes it modulo 2^32, as unsigned 32-bit
// arithmetic would; never converts an out-of-range double directly.
uint32_t ModU32(double v) {
  // Infinity and NaN have no remainder to take. A negative value wraps: -1.5 truncates to -1 and
  // gives 4294967295.
  if (!std::isfinite(v)) return 0;
  double r = std::fmod(std::trunc(v), kTwo32);
  if (r < 0) r += kTwo32;
  return static_cast<uint32_t>(r);
}

int32_t ClampI32(double v) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

std::string Fixed6(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", v);
  return text;
}

}  // namespace

// speed_ is a divisor in SetFirstPeriod, so it must not start at 0.
TRateControl::TRateControl(uint32_t speed, TSendLog* log)
    : speed_(speed ? speed : 1), x_(kFirstPoints, 0.0), y_(kFirstPoints, 0.0), log_(log) {}

void TRateControl::SetFirstPeriod(uint32_t pcktSize) {
  pcktSize_ = pcktSize;
  // 256 bytes at 12000 bytes per second give about 21333.3 us per packet.
  a_ = double(pcktSize) / speed_ * 1000000.0;
}

uint32_t TRateControl::SessionTimerUs(uint32_t tryOutPckts) const { return ModU32(b_) + ModU32(a_) * tryOutPckts; }

uint32_t TRateControl::ResendWaitUs(uint32_t noRespMs, uint32_t place) const {
  return ModU32(1000.0 * noRespMs + 1.0 + double(place) * a_ + b_);
}

void TRateControl::CalcPacketTime(TSendPcktSession& s, uint32_t A, uint32_t M, uint32_t T, int64_t arrival, bool& found,
                                  TPacketStore& store) {
  if (pcktSize_ == 0) return;
  for (size_t i = s.records.size(); i-- > 0;) {
    TPacketRecord& r = s.records[i];
    if (!found && r.offset == T) {
      // A record that an earlier confirmation already acknowledged is timed
      // again but not counted twice, so outstanding cannot wrap around.
      const bool open = r.confirmedAt < 0;
      r.position = int32_t(i + 1);
      r.confirmedAt = ClampI32(double((arrival - s.startedAt) / 1000));
      if (open) {
        store.erase(T);
        if (s.outstanding) --s.outstanding;
      }
      found = true;
      if (log_ && log_->IsOpen())
        log_->Write("CalcPacketTime: sessid = " + std::to_string(s.number) + ", shift = " + std::to_string(T) +
                    ", point = " + std::to_string(i + 1));
    } else if (r.offset <= A && r.confirmedAt < 0) {
      const uint32_t k = (A - r.offset) / pcktSize_;
      if (k == 0 || k > 32 || !((M >> (k - 1)) & 1u)) {
        r.confirmedAt = 0;
        if (s.outstanding) --s.outstanding;
        store.erase(r.offset);
      }
    }
  }
}

void TRateControl::UpdateCoef(TSendPcktSession& s) {
  bool used = false, aChanged = false, bChanged = false;
  double slope = 0.0, intercept = 0.0;
  lastIntercept_ = -1;
  if (s.number > lastApplied_ && s.sent != 0) {
    uint32_t n = 0;
    for (const TPacketRecord& r : s.records) {
      if (r.position <= 0) continue;
      if (n == x_.size()) {
        x_.resize(x_.size() * 2, 0.0);
        y_.resize(y_.size() * 2, 0.0);
      }
      x_[n] = r.position;
      y_[n] = double(r.confirmedAt) - double(r.sentAt);
      ++n;
    }
    if (n >= 2) {
      used = true;
      lastApplied_ = s.number;
      FitLine(n, x_.data(), y_.data(), &slope, &intercept);
      const double r = a_;
      if (slope <= 0) {
        // The link took the burst faster than the burst left: nothing queued,
        // so the slope cannot show the link's time per packet. Fall to the
        // burst's own spacing, which the link kept up with; a positive slope
        // later pulls a back up.
        const double spacing = std::max(kMinPeriodUs, BurstSpacingUs(s));
        if (spacing < r) {
          a_ = spacing;
          aChanged = true;
        }
      } else if (slope > r) {
        a_ = (slope + r) * 0.5;
        aChanged = true;
      } else if (slope < 0.9 * r) {
        a_ = slope;
        aChanged = true;
      }
      if (aChanged) speed_ = double(pcktSize_) / a_ * 1000000.0;
      if (intercept < 0) intercept = 0;
      lastIntercept_ = intercept;
      const double q = b_;
      if (intercept > q) {
        b_ = (intercept + q) * 0.5;
        bChanged = true;
      } else if (intercept < 0.9 * q) {
        b_ = intercept;
        bChanged = true;
      }
    }
  }
  if (log_ && log_->IsOpen()) {
    if (used)
      log_->Write("New coef sessid = " + std::to_string(s.number) + ", a = " + Fixed6(aChanged ? a_ : slope) +
                  ", b = " + Fixed6(bChanged ? b_ : intercept) + ", speed = " + Fixed6(speed_));
    if (!used || (!aChanged && !bChanged)) log_->Write("Session not aplied sessid = " + std::to_string(s.number));
  }
  s.records.clear();
  s.records.shrink_to_fit();
}

int TRateControl::FitLine(uint32_t n, const double* x, const double* y, double* slope, double* intercept) {
  if (n < 2) return 1;
  if (!x) return 2;
  if (!y) return 3;
  if (!slope) return 4;
  if (!intercept) return 5;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (uint32_t i = 0; i < n; ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  // Zero when all x are equal, which would make the division fail. Points (1,10), (2,12), (3,14)
  // give den 6, slope 2 and intercept 8.
  const double den = n * sxx - sx * sx;
  *slope = den != 0 ? (n * sxy - sx * sy) / den : 0.0;
  *intercept = (sy - sx * *slope) / n;
  return 0;
}

int32_t TRateControl::GetSpeed() const { return ClampI32(speed_); }
int32_t TRateControl::GetCoefA() const { return ClampI32(a_); }
int32_t TRateControl::GetCoefB() const { return ClampI32(b_); }

}  // namespace UdpSend
