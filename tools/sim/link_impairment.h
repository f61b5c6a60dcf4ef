// One direction of a faulty link, without sockets: a datagram goes in with the
// time it was sent and comes out when it is due, unless it was lost. On the way
// it may be queued behind a limited rate, delayed, held back so that later ones
// overtake it, or doubled. All draws come from one seeded generator, so the
// same datagrams at the same times meet the same fate.
//
// Bounds: at most kMaxHeld datagrams are in flight and a datagram that would
// wait longer than kMaxQueueNs behind the rate is dropped, as a full router
// queue would; so memory stays bounded whatever arrives.
// Not thread-safe: the link's thread drives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace sim {

class LinkImpairment {
 public:
  using Datagram = std::vector<uint8_t>;

  static constexpr int64_t kNever = INT64_MAX;
  static constexpr size_t kMaxHeld = 4096;
  static constexpr int64_t kMaxQueueNs = 1'000'000'000;
  // A datagram held back waits this much longer than the others, at most.
  static constexpr int64_t kReorderMaxNs = 4'000'000;

  struct Options {
    double loss = 0.0;       // probability that a datagram is lost
    int64_t delayNs = 0;     // every datagram takes this long
    uint32_t rate = 0;       // bytes per second; 0: no limit
    double reorder = 0.0;    // probability that it is held back by up to kReorderMaxNs more
    double duplicate = 0.0;  // probability that it arrives twice
    bool Any() const { return loss > 0 || delayNs > 0 || rate > 0 || reorder > 0 || duplicate > 0; }
  };

  struct Counts {
    uint64_t passed = 0, lost = 0, dropped = 0, reordered = 0, duplicated = 0;
  };

  LinkImpairment(const Options& options, uint64_t seed) : options_(options), random_(seed) {}

  // A datagram sent at now. spare: never lost (for a datagram that its sender
  // never repeats); it is still delayed, queued and may be doubled.
  void Submit(Datagram datagram, int64_t now, bool spare = false);
  // Appends every datagram due by now to out, in the order they fall due
  // (those due together in the order they came).
  void TakeDue(int64_t now, std::vector<Datagram>* out);
  // When the next one falls due; kNever when none is in flight.
  int64_t NextDue() const { return held_.empty() ? kNever : held_.begin()->first; }
  size_t InFlight() const { return held_.size(); }
  const Counts& Tally() const { return counts_; }

 private:
  bool Draw(double probability);

  Options options_;
  std::mt19937_64 random_;
  std::multimap<int64_t, Datagram> held_;
  int64_t linkFreeNs_ = 0;  // when the rate-limited link has sent what it holds
  Counts counts_;
};

}  // namespace sim
