#include "tools/session.h"

#include <cstdio>
#include <cstring>

#include "engine/command_encoder.h"
#include "engine/engine_lines.h"
#include "front/login_secrets.h"
#include "front/settings_identity.h"
#include "tools/engine_text.h"
#include "tools/interrupt.h"

namespace cli {

Session::Session(bool verbose) : verbose_(verbose) {
  // The same secrets as the window: a site may keep other ones in the settings.
  const LoginSecrets secrets = ReadLoginSecrets(front::UserSettings());
  engine_.SetLoginSecrets(secrets.seed, secrets.restartPattern);
}

void Session::Post(const std::string& command) { PostMessage(engine_.commandChannel(), command); }

std::optional<std::string> Session::TakeLine() {
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  // The flag is set when the line is taken, not when it arrives, so disconnected() stays false
  // while the line is still queued.
  if (line == engine_lines::kDisconnected) disconnected_ = true;
  return line;
}

std::optional<std::string> Session::NextLine(Clock::time_point until) {
  // Lines already queued are handed out even after the deadline or an interrupt; both are tested
  // only when the queue is empty.
  while (lines_.empty()) {
    if (Interrupted() || Clock::now() >= until) return std::nullopt;
    Step(until);
  }
  return TakeLine();
}

std::string Session::ClosedText() const {
  const EngineOutcome& session = engine_.outcome(EngineJob::kSession);
  if (session.state == OutcomeState::kFailed && session.reason != OutcomeReason::kSessionClosed &&
      !session.line.empty())
    return Utf8FromCp1251(session.line.data(), session.line.size());
  return "the session was closed";
}

void Session::Step(Clock::time_point until) {
  if (ferro::NotEmpty(engine_.commandChannel())) steps_.Wake();
  if (!steps_.Wait(engine_, until)) return;
  steps_.Stepped();
  engine_.Proceed();
  reader_.Drain(engine_.outputChannel(), [this](const char* text, size_t length) {
    if (verbose_) {
      std::string out = FormatEngineLine(text, length) + "\n";
      std::fwrite(out.data(), 1, out.size(), stderr);
    }
    lines_.emplace_back(text, length);
  });
}

void Session::Close() {
  Post(DisconnectCommand());
  Step();
  // Leftover lines go without TakeLine, so a disconnect line among them does not set the flag.
  lines_.clear();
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
      if (o.state == OutcomeState::kFailed)
        return {false, o.reason == OutcomeReason::kSessionClosed ? s.ClosedText()
                                                                 : Utf8FromCp1251(o.line.data(), o.line.size())};
      if (std::optional<Outcome> ended = done(o)) return *ended;
    }
    if (s.disconnected()) return {false, s.ClosedText()};
    if (Interrupted() || Clock::now() >= until) return {false, Interrupted() ? "interrupted" : timeoutText};
    s.Step(until);
  }
}

}  // namespace

uint32_t LastRun(Session& s, EngineJob job) { return s.engine().outcome(job).serial; }

Outcome WaitForJob(Session& s, EngineJob job, uint32_t since, Clock::time_point until, const char* timeoutText) {
  return WaitForRun(s, job, since, until, timeoutText, [](const EngineOutcome& o) -> std::optional<Outcome> {
    if (o.state != OutcomeState::kSucceeded) return std::nullopt;
    return Outcome{true, Utf8FromCp1251(o.line.data(), o.line.size())};
  });
}

Outcome WaitForStart(Session& s, EngineJob job, uint32_t since, const char* startedLine, Clock::time_point until,
                     const char* timeoutText) {
  return WaitForRun(s, job, since, until, timeoutText, [startedLine](const EngineOutcome& o) {
    const std::string& line = o.line.empty() ? std::string(startedLine) : o.line;
    return std::optional<Outcome>(Outcome{true, Utf8FromCp1251(line.data(), line.size())});
  });
}

Outcome WaitForClose(Session& s, Clock::time_point until) {
  while (s.NextLine(until)) {
    if (s.disconnected()) return {false, s.ClosedText()};
  }
  return {true, ""};
}

bool ConnectAndList(Session& s, const JobOptions& o, const std::string& command, Clock::time_point until,
                    std::string* failure) {
  const uint32_t opens = LastRun(s, EngineJob::kSession);
  const uint32_t lists = LastRun(s, EngineJob::kList);
  s.Post(command);
  s.Step();
  if (!s.engine().IsConnected()) {
    const EngineOutcome& opened = s.engine().outcome(EngineJob::kSession);
    *failure = opened.serial != opens && !opened.line.empty() ? Utf8FromCp1251(opened.line.data(), opened.line.size())
                                                              : "the session did not open";
    return false;
  }
  Outcome listed = WaitForJob(s, EngineJob::kList, lists, until, "no firmware list within the time allowed");
  if (!listed.ok && listed.message == "the session was closed" && o.network())
    listed.message =
        "the session was closed before the firmware list arrived: the login did not complete (wrong password, or no "
        "recorder at that address)";
  *failure = listed.message;
  return listed.ok;
}

}  // namespace cli
