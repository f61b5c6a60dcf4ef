#include "engine/step_schedule.h"

#include "engine/boot_engine.h"

int64_t StepSchedule::NextNs(const BootEngine& engine) const {
  int64_t next = waiting_ ? lastNs_ + kStepNs : kNever;
  const int64_t due = engine.NextDueNs();
  if (due != kNever) {
    // Due by the last step and still pending: that step did not act on it.
    const int64_t at = due > lastNs_ ? due : lastNs_ + kStepNs;
    if (at < next) next = at;
  }
  return next;
}
