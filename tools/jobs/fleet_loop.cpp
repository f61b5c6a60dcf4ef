#include "tools/jobs/fleet_loop.h"

#include <algorithm>
#include <exception>

#include "engine/command_encoder.h"
#include "engine/deadline.h"
#include "ferro/io_pool.h"
#include "front/login_secrets.h"
#include "front/settings_identity.h"
#include "tools/os/descriptors.h"
#include "tools/os/interrupt.h"
#include "tools/os/wait.h"

namespace cli {

FleetEngine::FleetEngine(ferro::TIoPool* pool) : engine_(new BootEngine(pool)), schedule_(engine_clock::NowNs()) {
  // The same secrets as the window: a site may keep other ones in the settings.
  const front::LoginSecrets secrets = front::ReadLoginSecrets(front::UserSettings());
  engine_->SetLoginSecrets(secrets.seed, secrets.restartPattern);
}

void FleetEngine::Post(const std::string& command) {
  PostText(engine_->commandChannel(), command);
  schedule_.Wake();
}

void FleetEngine::PostWrite(const CheckedFirmware& checked) {
  engine_->PostWrite(checked);
  schedule_.Wake();
}

class FleetLoop {
 public:
  struct Running {
    FleetTask* task;
    std::unique_ptr<FleetEngine> e;
    bool closing = false;
    std::shared_ptr<void> hold;  // released with the engine
  };

  // Sleeps until a step is due, a link has input, a bound passes or a signal.
  static void Wait(std::vector<Running>& running) {
    const int64_t now = engine_clock::NowNs();
    int64_t left = -1;
    for (Running& r : running) {
      if (ferro::NotEmpty(r.e->engine().commandChannel())) r.e->schedule_.Wake();
      const int64_t next = r.e->schedule_.NextNs(r.e->engine());
      if (next == StepSchedule::kNever) continue;
      const int64_t wait = std::max<int64_t>(0, next - now);
      if (left < 0 || wait < left) left = wait;
    }
    const auto clockNow = Clock::now();
    for (Running& r : running) {
      if (r.closing) continue;
      const int64_t bound = std::max<int64_t>(
          0, std::chrono::duration_cast<std::chrono::nanoseconds>(r.task->Until() - clockNow).count());
      if (left < 0 || bound < left) left = bound;
    }
    if (left == 0) return;
    std::vector<ferro::WaitHandle> handles;
    std::vector<FleetEngine*> owners;
    for (Running& r : running) {
      const ferro::WaitHandle handle =
          r.e->schedule_.WorkWaiting() ? ferro::kNoWaitHandle : r.e->engine().InputDescriptor();
      if (handle == ferro::kNoWaitHandle) continue;
      handles.push_back(handle);
      owners.push_back(r.e.get());
    }
    bool input = false;
    for (Running& r : running) input = input || (!r.closing && r.task->WantsInput());
    std::vector<bool> ready;
    os::InputState in = os::InputState::kQuiet;
    os::Wait(handles, left, &ready, input ? &in : nullptr);
    for (size_t i = 0; i < handles.size(); ++i)
      if (ready[i]) owners[i]->schedule_.Wake();
    if (in != os::InputState::kQuiet)
      for (Running& r : running)
        if (!r.closing && r.task->WantsInput()) r.task->InputReady();
  }

  // Steps every engine whose step is due; one whose close was stepped leaves.
  static void StepDue(std::vector<Running>& running) {
    // Closed engines are destroyed together after the round: each close asked
    // its UDP worker to stop, which it does at its next 50 ms tick, so their
    // joins overlap instead of taking 50 ms one after another.
    std::vector<std::unique_ptr<FleetEngine>> closed;
    for (Running& r : running) {
      FleetEngine& e = *r.e;
      const int64_t now = engine_clock::NowNs();
      if (now < e.schedule_.NextNs(e.engine())) continue;
      e.schedule_.Stepped(now);
      e.engine().Proceed();
      ++e.steps_;
      e.reader_.Drain(e.engine().outputChannel(),
                      [&r](const char* text, size_t length) { r.task->Line(text, length); });
      r.task->Stepped();
      if (r.closing) {
        closed.push_back(std::move(r.e));
        r.hold.reset();
      }
    }
    running.erase(std::remove_if(running.begin(), running.end(), [](const Running& r) { return !r.e; }), running.end());
  }
};

namespace {

// Whether one more session's descriptors are left: those open now, and what
// the sessions running may still open (each up to each), must stay within the
// cap, with room for the run's own files. Always where the system has no cap.
bool DescriptorsLeft(size_t running, size_t each, size_t* limit) {
  constexpr size_t kOwnFiles = 8;  // standard streams, the report, the copy, a password file
  const std::optional<os::Descriptors> d = os::CountDescriptors();
  if (!d) return true;
  *limit = d->limit;
  // The running sessions hold at least one each already (their lock or socket).
  const size_t more = running * (each - 1) + each;
  return d->open + more + kOwnFiles <= d->limit;
}

}  // namespace

void RunFleet(const std::vector<std::unique_ptr<FleetTask>>& tasks, size_t parallel, const std::function<void()>& woke,
              const FleetAdmission& admission) {
  parallel = std::min(std::max<size_t>(parallel, 1), os::MaxWaitHandles());
  const size_t each = std::max<size_t>(admission.descriptorsEach, 1);
  // One recorder keeps its link's thread and its sender's as the window does;
  // more share a few threads rather than two each. Declared before the
  // engines, which it outlives.
  std::unique_ptr<ferro::TIoPool> pool;
  try {
    if (tasks.size() > 1) pool = std::make_unique<ferro::TIoPool>();
  } catch (const std::exception&) {
    // No threads to be had: each engine tries its own, and a session whose
    // link cannot start fails as it would without the pool.
  }
  std::vector<FleetLoop::Running> running;
  size_t next = 0;
  for (;;) {
    bool starved = false;
    while (running.size() < parallel && next < tasks.size() && !Interrupted()) {
      FleetTask* task = tasks[next].get();
      size_t limit = 0;
      if (!DescriptorsLeft(running.size(), each, &limit)) {
        // The rest wait for a running session to close; with none running, no
        // wait would help.
        if (!running.empty()) {
          starved = true;
          break;
        }
        ++next;
        task->Refuse(
            Failed(error_code::kTooManyOpenFiles, "too many open files: no descriptors left for a session with " +
                                                      task->where() + " (the limit is " + std::to_string(limit) + ")"));
        continue;
      }
      std::shared_ptr<void> hold;
      if (admission.take) {
        const Outcome taken = admission.take(next, &hold);
        if (!taken.ok) {
          ++next;
          task->Refuse(taken);
          continue;
        }
      }
      ++next;
      FleetLoop::Running r{task, std::make_unique<FleetEngine>(pool.get()), false, std::move(hold)};
      r.task->Start(*r.e);
      running.push_back(std::move(r));
    }
    // Tasks never started end as interrupted too.
    while (Interrupted() && next < tasks.size()) tasks[next++]->Interrupt();
    const auto now = Clock::now();
    for (FleetLoop::Running& r : running) {
      if (r.closing) continue;
      if (Interrupted()) r.task->Interrupt();
      if (!Interrupted() && !r.task->Ended(*r.e, now)) continue;
      // Closing ends a network write at once; its lines still reach the task.
      r.e->Post(DisconnectCommand());
      r.closing = true;
    }
    if (running.empty() && next >= tasks.size()) return;
    if (!starved && running.size() < parallel && next < tasks.size()) continue;
    FleetLoop::Wait(running);
    FleetLoop::StepDue(running);
    if (woke) woke();
  }
}

}  // namespace cli
