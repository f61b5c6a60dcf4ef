// One direction of the emulated link: seeded loss, a serialisation rate, a
// tail-drop queue and a fixed delay. No sockets and no clock of its own: the
// caller gives every datagram's arrival time and gets back when (and whether)
// it leaves the far end.
//
// Departures are in arrival order and the delay is fixed, so the due times of
// one direction never decrease: the caller can keep them in a FIFO.
#pragma once

#include <cstdint>
#include <random>

namespace uplink {

// Loss of one direction. burst <= 1: each datagram is lost on its own with
// probability p (Bernoulli). burst > 1: a two-state chain whose bad state
// loses everything; it leaves the bad state with probability 1 / burst (so
// bursts last burst datagrams on average) and enters it at the rate that
// makes the long-run loss p.
class LossModel {
 public:
  LossModel(double p, double burst, uint64_t seed) : p_(p), burst_(burst), random_(seed) {
    if (burst_ > 1 && p_ > 0 && p_ < 1) {
      leaveBad_ = 1.0 / burst_;
      enterBad_ = p_ / (burst_ * (1.0 - p_));
    }
  }

  bool Lost() {
    if (p_ <= 0) return false;
    if (p_ >= 1) return true;
    if (burst_ <= 1) return Draw() < p_;
    // The state decides this datagram; the step after it decides the next one.
    const bool lost = bad_;
    bad_ = bad_ ? Draw() >= leaveBad_ : Draw() < enterBad_;
    return lost;
  }

 private:
  double Draw() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }

  double p_;
  double burst_;
  double enterBad_ = 0, leaveBad_ = 1;
  bool bad_ = false;
  std::mt19937_64 random_;
};

struct DirectionConfig {
  double loss = 0;
  double burst = 1;
  uint64_t rateBitsPerSecond = 0;  // 0: no serialisation limit
  int64_t delayNs = 0;
  uint64_t queueLimitBytes = 0;  // 0: no limit
  uint32_t overheadBytes = 28;   // IPv4 and UDP headers, added to each datagram on the wire
};

struct DirectionStats {
  uint64_t in = 0;       // datagrams offered
  uint64_t lost = 0;     // taken by the loss model
  uint64_t dropped = 0;  // taken by the tail-drop queue
  uint64_t out = 0;      // delivered (counted by the caller)
  uint64_t bytesIn = 0;  // payload bytes offered
};

class Direction {
 public:
  static constexpr int64_t kRefused = -1;

  Direction(const DirectionConfig& config, uint64_t seed) : config_(config), loss_(config.loss, config.burst, seed) {}

  // A datagram of length payload bytes arrives at now: the instant it is due
  // at the far end, or kRefused when it is lost or the queue is full.
  int64_t Admit(size_t length, int64_t now) {
    ++stats_.in;
    stats_.bytesIn += length;
    if (loss_.Lost()) {
      ++stats_.lost;
      return kRefused;
    }
    const uint64_t wire = length + config_.overheadBytes;
    int64_t serialise = 0;
    if (config_.rateBitsPerSecond) {
      serialise =
          static_cast<int64_t>(static_cast<double>(wire) * 8e9 / static_cast<double>(config_.rateBitsPerSecond) + 0.5);
      if (config_.queueLimitBytes && busyUntil_ > now) {
        // What still waits to be put on the wire, in bytes at the link's rate.
        const double backlog =
            static_cast<double>(busyUntil_ - now) * static_cast<double>(config_.rateBitsPerSecond) / 8e9;
        if (backlog + static_cast<double>(wire) > static_cast<double>(config_.queueLimitBytes)) {
          ++stats_.dropped;
          return kRefused;
        }
      }
    }
    busyUntil_ = (busyUntil_ > now ? busyUntil_ : now) + serialise;
    return busyUntil_ + config_.delayNs;
  }

  void Delivered() { ++stats_.out; }
  const DirectionStats& Stats() const { return stats_; }

 private:
  DirectionConfig config_;
  LossModel loss_;
  int64_t busyUntil_ = 0;  // when the last admitted datagram has left
  DirectionStats stats_;
};

}  // namespace uplink
