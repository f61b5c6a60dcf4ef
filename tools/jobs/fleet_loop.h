// Several recorders' jobs in one process and one thread: an engine each,
// stepped together by one loop that sleeps (os::Wait) until the earliest step
// due of all of them or input on any link; at most `parallel` run at once,
// the rest wait their turn, as they wait while the process's descriptors would
// not do for one more session. A task that fails ends alone; the others go on.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/boot_engine.h"
#include "engine/step_schedule.h"
#include "engine/text_channel.h"
#include "tools/jobs/job_failure.h"
#include "tools/jobs/step_scheduler.h"

namespace cli {

// One recorder's engine, as the loop steps it; pool, when given, runs its
// link's and upload's I/O (a run over more than one recorder).
class FleetEngine {
 public:
  explicit FleetEngine(ferro::TIoPool* pool = nullptr);
  BootEngine& engine() { return *engine_; }
  const BootEngine& engine() const { return *engine_; }
  void Post(const std::string& command);
  // The write of a file checked already (BootEngine::PostWrite).
  void PostWrite(const CheckedFirmware& checked);
  // Steps taken so far: the first one takes the connect command.
  unsigned steps() const { return steps_; }

 private:
  friend class FleetLoop;
  std::unique_ptr<BootEngine> engine_;
  StepSchedule schedule_;
  LineReader reader_;
  unsigned steps_ = 0;
};

// One recorder's job, driven by the loop: it posts commands and reads the
// engine's outcomes, never waits itself.
class FleetTask {
 public:
  virtual ~FleetTask() = default;
  // The task's turn came: its engine is new; it posts its first command.
  virtual void Start(FleetEngine& e) = 0;
  // An engine line, as each step writes it (the session's close included).
  virtual void Line(const char* text, size_t length) = 0;
  // A step's lines were all given to Line.
  virtual void Stepped() {}
  // The task waits for standard input (a question on the terminal); the loop
  // watches it meanwhile and calls InputReady once it can be read.
  virtual bool WantsInput() const { return false; }
  virtual void InputReady() {}
  // Asked after every wake: true once the task ended (its outcome is set); the
  // loop then closes its session. now is past Until() at the latest wake.
  virtual bool Ended(FleetEngine& e, Clock::time_point now) = 0;
  // The instant by which the task ends whatever happens.
  virtual Clock::time_point Until() const = 0;
  // SIGINT or SIGTERM came: the task ends as interrupted.
  virtual void Interrupt() = 0;
  // Its turn came and its session cannot open (why): it ends so, never started.
  virtual void Refuse(const Outcome& why) = 0;
  // The recorder's name in the failures' texts.
  virtual const std::string& where() const = 0;
};

namespace error_code {
constexpr char kTooManyOpenFiles[] = "too-many-open-files";  // no descriptors left for a session
}  // namespace error_code

// What a run admits a task with, besides its turn.
struct FleetAdmission {
  // The descriptors a session holds at most (about 5 for a list, 9 for a
  // write, one more for the recorder's lock): a task waits while the process
  // has not that many left besides those the running sessions may still take.
  size_t descriptorsEach = 10;
  // Called as task index's turn comes: ok with *hold kept until its session
  // closes (the recorder's lock), else why it cannot start.
  std::function<Outcome(size_t index, std::shared_ptr<void>* hold)> take;
};

// Runs every task to its end, at most parallel (at least 1, at most as many as
// one system wait watches: os::MaxWaitHandles) at once, in order;
// woke, when given, is called after every wake (a live display redraws there).
// The process's descriptors bound how many run at once too (admission).
void RunFleet(const std::vector<std::unique_ptr<FleetTask>>& tasks, size_t parallel,
              const std::function<void()>& woke = {}, const FleetAdmission& admission = {});

}  // namespace cli
