#include "tools/step_scheduler.h"

#include <poll.h>

#include <vector>

#include "engine/boot_engine.h"
#include "engine/deadline.h"

namespace cli {

StepScheduler::StepScheduler() : schedule_(engine_clock::NowNs()) {}

void StepScheduler::Stepped() { schedule_.Stepped(engine_clock::NowNs()); }

bool StepScheduler::Wait(const BootEngine& engine, Clock::time_point until, pollfd* fds, nfds_t n) {
  for (nfds_t i = 0; i < n; ++i) fds[i].revents = 0;
  const int64_t next = schedule_.NextNs(engine);
  const int64_t now = engine_clock::NowNs();
  if (now >= next) return true;
  // Nanoseconds to wait, -1 for no limit; the bound is on another clock, so
  // only its distance from now is taken.
  int64_t left = next == StepSchedule::kNever ? -1 : next - now;
  if (until != Clock::time_point::max()) {
    const int64_t bound = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now()).count();
    if (bound <= 0) return false;
    if (left < 0 || bound < left) left = bound;
  }

  std::vector<pollfd> all(fds, fds + n);
  const ferro::WaitHandle link = schedule_.WorkWaiting() ? ferro::kNoWaitHandle : engine.InputDescriptor();
  if (link >= 0) all.push_back({static_cast<int>(link), POLLIN, 0});
  const timespec wait{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
  // Nothing due and no bound: only a descriptor or a signal ends the wait.
  if (ppoll(all.data(), all.size(), left < 0 ? nullptr : &wait, nullptr) > 0) {
    for (nfds_t i = 0; i < n; ++i) fds[i].revents = all[i].revents;
    if (link >= 0 && (all.back().revents & (POLLIN | POLLHUP | POLLERR))) Wake();
  }
  return engine_clock::NowNs() >= schedule_.NextNs(engine);
}

}  // namespace cli
