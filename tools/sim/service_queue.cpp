#include "tools/sim/service_queue.h"

#include <algorithm>

namespace sim {

ServiceQueue::ServiceQueue(const Options& options) : options_(options) {
  options_.serviceNs = std::clamp<int64_t>(options_.serviceNs, 0, kMaxServiceNs);
  options_.buffer = std::clamp<size_t>(options_.buffer, 1, kMaxBuffer);
}

bool ServiceQueue::Submit(Datagram datagram, int64_t now) {
  // Those whose service has begun by now take no place; they come first, as
  // each one begins when the one before it is done.
  const auto waiting = std::partition_point(held_.begin(), held_.end(),
                                            [&](const Entry& e) { return e.done - options_.serviceNs <= now; });
  if (static_cast<size_t>(held_.end() - waiting) >= options_.buffer) {
    ++counts_.lost;
    return false;
  }
  freeAt_ = std::max(freeAt_, now) + options_.serviceNs;
  held_.push_back({freeAt_, std::move(datagram)});
  return true;
}

void ServiceQueue::TakeDone(int64_t now, std::vector<Datagram>* out) {
  while (!held_.empty() && held_.front().done <= now) {
    out->push_back(std::move(held_.front().datagram));
    held_.pop_front();
    ++counts_.served;
  }
}

void ServiceQueue::Clear() {
  held_.clear();
  freeAt_ = INT64_MIN;
}

}  // namespace sim
