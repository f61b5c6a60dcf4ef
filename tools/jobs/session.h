// One recorder job's session: the engine stepped when it has work, its lines
// queued for the job to read, and the waits for the lines that end a step of
// the job.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/boot_engine.h"
#include "engine/text_channel.h"
#include "front/recorder_lock.h"
#include "tools/cli/job_options.h"
#include "tools/jobs/job_failure.h"
#include "tools/jobs/step_scheduler.h"

namespace cli {

namespace error_code {
constexpr char kBusy[] = "busy";  // another BootKiv process of this user holds a session with the recorder
}  // namespace error_code

// Nothing a command does takes longer: the list is published 3 s after the
// open, and an erase waits for a second list.
constexpr auto kOverallBound = std::chrono::milliseconds(10000);

class Session {
 public:
  // The login's secrets from the settings, as the window takes them. With
  // --verbose every engine line goes to standard error as well, with --json
  // (not --quiet) to standard output as a record. where names the link in the
  // failures' texts ("127.0.0.1:3000", "COM3").
  Session(const JobOptions& o, std::string where);

  void Post(const std::string& command);

  // The next engine line already written, without stepping; nothing when every
  // line so far was taken.
  std::optional<std::string> TakeLine();

  // The next engine line, stepping as needed; nothing once until has passed or
  // on an interrupt.
  std::optional<std::string> NextLine(Clock::time_point until);

  // The next step that has work (a command posted is work), waiting for it at
  // most until until; no step when that passes first or on a signal.
  void Step(Clock::time_point until = Clock::time_point::max());

  // Closes the session as "DISCONNECT" does; its lines only go to --verbose.
  void Close();

  BootEngine& engine() { return engine_; }
  // The session's close was among the lines taken.
  bool disconnected() const { return disconnected_; }
  // Why a job that the session's end cut short failed.
  Outcome Closed() const;
  // Why a job that ended failed, from its outcome.
  Outcome FailureOf(const EngineOutcome& job) const;
  const std::string& where() const { return where_; }

  // As Step, with standard input watched too: *input says whether it is ready.
  void StepWatching(os::InputState* input, Clock::time_point until);

  // Takes the recorder's lock for the session (front/recorder_lock.h): ok, or
  // busy with the holder named. The lock goes with the session's close.
  Outcome Lock();

 private:
  const JobOptions& options_;
  std::string where_;
  BootEngine engine_;
  LineReader reader_;
  StepScheduler steps_;
  std::deque<std::string> lines_;
  bool disconnected_ = false;
  std::unique_ptr<front::RecorderLock> lock_;
};

// The run of job after the one whose serial was since: the engine's outcome of
// it once it ended, read when every line written before is taken. A close of
// the session, the bound (timeoutText) and an interrupt end the wait as
// failures too. started: a run that has begun is enough (its line, when it
// has none yet, is startedLine).
Outcome WaitForJob(Session& s, EngineJob job, uint32_t since, Clock::time_point until, const char* timeoutText);
Outcome WaitForStart(Session& s, EngineJob job, uint32_t since, const char* startedLine, Clock::time_point until,
                     const char* timeoutText);

// Takes lines until the session closes (false, why) or until passes (true).
Outcome WaitForClose(Session& s, Clock::time_point until);

// The serial of the job's last run, to wait for the next one.
uint32_t LastRun(Session& s, EngineJob job);

// The serials of a connect's jobs before it, so that its own runs are told
// from earlier ones.
struct ConnectRuns {
  ConnectRuns() = default;
  explicit ConnectRuns(const BootEngine& engine);
  uint32_t opens = 0, logins = 0, lists = 0;
};

// Why a connect failed that started at runs: the session did not open, it
// closed, or the list did not come (ConnectFailure of this connect's runs).
Outcome ConnectFailed(const BootEngine& engine, const ConnectRuns& runs, bool network, const std::string& where);

// Takes the recorder's lock, posts the connect command and waits up to the
// published list: ok with the session open and the list read, else why not
// (job_failure.h; busy when another BootKiv holds the recorder).
Outcome ConnectAndList(Session& s, const JobOptions& o, const std::string& command, Clock::time_point until);

}  // namespace cli
