#include "tools/sim/link_impairment.h"

#include <algorithm>

namespace sim {

bool LinkImpairment::Draw(double probability) {
  if (probability <= 0.0) return false;
  // 53 random bits as a fraction in [0, 1): the same on every standard library.
  const double draw = static_cast<double>(random_() >> 11) * (1.0 / 9007199254740992.0);
  return draw < probability;
}

void LinkImpairment::Submit(Datagram datagram, int64_t now, bool spare) {
  if (!spare && Draw(options_.loss)) {
    ++counts_.lost;
    return;
  }
  const bool twice = Draw(options_.duplicate);
  if (held_.size() + (twice ? 2 : 1) > kMaxHeld) {
    ++counts_.dropped;
    return;
  }
  int64_t sent = now;
  if (options_.rate > 0) {
    // The link sends one datagram after the other: this one leaves when the
    // ones before it and its own bytes have gone.
    const int64_t start = std::max(now, linkFreeNs_);
    const int64_t wire = static_cast<int64_t>(datagram.size()) * 1'000'000'000 / options_.rate;
    if (start + wire - now > kMaxQueueNs) {
      ++counts_.dropped;
      return;
    }
    linkFreeNs_ = start + wire;
    sent = linkFreeNs_;
  }
  int64_t due = sent + options_.delayNs;
  if (Draw(options_.reorder)) {
    ++counts_.reordered;
    due += 1 + static_cast<int64_t>(random_() % static_cast<uint64_t>(kReorderMaxNs));
  }
  ++counts_.passed;
  if (twice) {
    ++counts_.duplicated;
    held_.emplace(due, datagram);
  }
  held_.emplace(due, std::move(datagram));
}

void LinkImpairment::TakeDue(int64_t now, std::vector<Datagram>* out) {
  while (!held_.empty() && held_.begin()->first <= now) {
    out->push_back(std::move(held_.begin()->second));
    held_.erase(held_.begin());
  }
}

}  // namespace sim
