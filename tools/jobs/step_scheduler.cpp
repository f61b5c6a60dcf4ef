#include "tools/jobs/step_scheduler.h"

#include <vector>

#include "engine/boot_engine.h"
#include "engine/deadline.h"

namespace cli {

StepScheduler::StepScheduler() : schedule_(engine_clock::NowNs()) {}

void StepScheduler::Stepped() { schedule_.Stepped(engine_clock::NowNs()); }

bool StepScheduler::Wait(const BootEngine& engine, Clock::time_point until, os::InputState* input) {
  if (input) *input = os::InputState::kQuiet;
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

  std::vector<ferro::WaitHandle> links;
  const ferro::WaitHandle link = schedule_.WorkWaiting() ? ferro::kNoWaitHandle : engine.InputDescriptor();
  if (link != ferro::kNoWaitHandle) links.push_back(link);
  std::vector<bool> ready;
  // Nothing due and no bound: only a handle, input or an interrupt ends the wait.
  os::Wait(links, left, &ready, input);
  if (!ready.empty() && ready[0]) Wake();
  return engine_clock::NowNs() >= schedule_.NextNs(engine);
}

}  // namespace cli
