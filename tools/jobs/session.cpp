#include "tools/jobs/session.h"

#include <cstdio>
#include <cstring>

#include "engine/command_encoder.h"
#include "engine/engine_lines.h"
#include "front/login_secrets.h"
#include "front/settings_identity.h"
#include "tools/os/interrupt.h"
#include "tools/text/engine_text.h"
#include "tools/text/job_output.h"

namespace cli {

Session::Session(const JobOptions& o, std::string where) : options_(o), where_(std::move(where)) {
  // The same secrets as the window: a site may keep other ones in the settings.
  const LoginSecrets secrets = ReadLoginSecrets(front::UserSettings());
  engine_.SetLoginSecrets(secrets.seed, secrets.restartPattern);
}

void Session::Post(const std::string& command) { PostText(engine_.commandChannel(), command); }

std::optional<std::string> Session::TakeLine() {
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  if (line == engine_lines::kDisconnected) disconnected_ = true;
  return line;
}

std::optional<std::string> Session::NextLine(Clock::time_point until) {
  while (lines_.empty()) {
    if (Interrupted() || Clock::now() >= until) return std::nullopt;
    Step(until);
  }
  return TakeLine();
}

Outcome Session::FailureOf(const EngineOutcome& job) const {
  return JobFailure(job, engine_.outcome(EngineJob::kSession), where_);
}

Outcome Session::Closed() const { return SessionClosed(engine_.outcome(EngineJob::kSession), where_); }

void Session::Step(Clock::time_point until) { StepWatching(nullptr, until); }

void Session::StepWatching(os::InputState* input, Clock::time_point until) {
  if (ferro::NotEmpty(engine_.commandChannel())) steps_.Wake();
  if (!steps_.Wait(engine_, until, input)) return;
  steps_.Stepped();
  engine_.Proceed();
  reader_.Drain(engine_.outputChannel(), [this](const char* text, size_t length) {
    EmitEngineLine(options_, text, length);
    if (options_.verbose) {
      std::string out = FormatEngineLine(text, length) + "\n";
      std::fwrite(out.data(), 1, out.size(), stderr);
    }
    lines_.emplace_back(text, length);
  });
}

void Session::Close() {
  Post(DisconnectCommand());
  Step();
  lines_.clear();
  lock_.reset();
}

namespace {

// Waits for the job's run after since to reach a state that done accepts.
template <class Done>
Outcome WaitForRun(Session& s, EngineJob job, uint32_t since, Clock::time_point until, const char* timeoutText,
                   Done done) {
  for (;;) {
    while (s.TakeLine()) {
    }
    const EngineOutcome& o = s.engine().outcome(job);
    if (o.serial != since) {
      if (o.state == OutcomeState::kFailed) return s.FailureOf(o);
      if (std::optional<Outcome> ended = done(o)) return *ended;
    }
    if (s.disconnected()) return s.Closed();
    if (Interrupted()) return Failed(error_code::kInterrupted, "interrupted");
    if (Clock::now() >= until) return Failed(error_code::kTimeout, timeoutText);
    s.Step(until);
  }
}

}  // namespace

uint32_t LastRun(Session& s, EngineJob job) { return s.engine().outcome(job).serial; }

Outcome WaitForJob(Session& s, EngineJob job, uint32_t since, Clock::time_point until, const char* timeoutText) {
  return WaitForRun(s, job, since, until, timeoutText, [](const EngineOutcome& o) -> std::optional<Outcome> {
    if (o.state != OutcomeState::kSucceeded) return std::nullopt;
    return Succeeded(OutcomeLine(o));
  });
}

Outcome WaitForStart(Session& s, EngineJob job, uint32_t since, const char* startedLine, Clock::time_point until,
                     const char* timeoutText) {
  return WaitForRun(s, job, since, until, timeoutText, [startedLine](const EngineOutcome& o) {
    const std::string& line = o.line.empty() ? std::string(startedLine) : o.line;
    return std::optional<Outcome>(Succeeded(Utf8FromCp1251(line.data(), line.size())));
  });
}

Outcome WaitForClose(Session& s, Clock::time_point until) {
  while (s.NextLine(until)) {
    if (s.disconnected()) return s.Closed();
  }
  return Succeeded("");
}

ConnectRuns::ConnectRuns(const BootEngine& engine)
    : opens(engine.outcome(EngineJob::kSession).serial),
      logins(engine.outcome(EngineJob::kLogin).serial),
      lists(engine.outcome(EngineJob::kList).serial) {}

Outcome ConnectFailed(const BootEngine& engine, const ConnectRuns& runs, bool network, const std::string& where) {
  // This connect's outcome of a job, or none when it has not run.
  auto run = [&engine](EngineJob job, uint32_t since) {
    const EngineOutcome& o = engine.outcome(job);
    return o.serial != since ? o : EngineOutcome();
  };
  const EngineOutcome session = run(EngineJob::kSession, runs.opens);
  if (!network && session.state == OutcomeState::kFailed && session.reason == OutcomeReason::kOpenFailed)
    return SerialOpenFailure(engine.comOpenError(), session, where);
  return ConnectFailure(run(EngineJob::kSession, runs.opens), run(EngineJob::kLogin, runs.logins),
                        run(EngineJob::kList, runs.lists), network, where);
}

Outcome Session::Lock() {
  lock_ = std::make_unique<front::RecorderLock>(where_);
  if (lock_->taken()) return Succeeded("");
  Outcome busy = Failed(error_code::kBusy, lock_->BusyText());
  lock_.reset();
  return busy;
}

Outcome ConnectAndList(Session& s, const JobOptions& o, const std::string& command, Clock::time_point until) {
  if (Outcome locked = s.Lock(); !locked.ok) return locked;
  const ConnectRuns runs(s.engine());
  auto failure = [&] { return ConnectFailed(s.engine(), runs, o.network(), s.where()); };
  s.Post(command);
  s.Step();
  if (!s.engine().IsConnected()) return failure();
  Outcome listed = WaitForJob(s, EngineJob::kList, runs.lists, until, bound_text::kList);
  if (listed.ok || listed.error == error_code::kInterrupted) return listed;
  // Over a serial line there is no login: the engine closes the session when
  // the list does not come within 3 s, before its pings give up, so a line
  // with nothing on it ends as a list that timed out.
  return failure();
}

}  // namespace cli
