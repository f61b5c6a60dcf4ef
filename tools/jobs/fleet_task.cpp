#include "tools/jobs/fleet_task.h"

#include <algorithm>
#include <cstring>

#include "engine/command_encoder.h"
#include "engine/engine_lines.h"
#include "engine/strutil.h"
#include "tools/jobs/fleet_output.h"
#include "tools/jobs/session.h"
#include "tools/jobs/slot_choice.h"
#include "tools/text/engine_text.h"
#include "tools/text/job_output.h"

namespace cli {

namespace {

using std::chrono::milliseconds;

// The single jobs' bounds for their own part (boot_job, reset_job, erase's
// answer as after a prompt).
constexpr auto kBootAnswerBound = milliseconds(2000);
constexpr auto kResetSettle = milliseconds(1000);
constexpr auto kJobAfterList = milliseconds(7000);
// With --report a job that ends before the recorder's first status answer
// (polled 5 s after the engine starts) holds its session until then, so that
// the record holds the recorder's versions.
constexpr auto kStatusBound = milliseconds(6000);

EngineJob JobOf(FleetKind kind) {
  switch (kind) {
    case FleetKind::kErase:
      return EngineJob::kErase;
    case FleetKind::kBoot:
      return EngineJob::kBoot;
    case FleetKind::kReset:
      return EngineJob::kRestart;
    case FleetKind::kWrite:
      return EngineJob::kWrite;
    case FleetKind::kList:
      break;
  }
  return EngineJob::kList;
}

}  // namespace

JobTask::JobTask(const FleetPlan& plan, std::string where, std::string command,
                 std::function<void(const FleetEnd&)> ended)
    : plan_(plan), where_(std::move(where)), command_(std::move(command)), ended_(std::move(ended)) {}

JobTask::~JobTask() { command_.assign(command_.size(), '\0'); }

void JobTask::Start(FleetEngine& e) {
  engine_ = &e;
  started_ = Clock::now();
  until_ = started_ + kOverallBound;
  stage_ = FleetStage::kConnecting;
  connect_ = ConnectRuns(e.engine());
  lists_ = connect_.lists;
  if (plan_.kind == FleetKind::kWrite) e.engine().SetNetWindow(plan_.window);
  e.Post(command_);
  // The password stays only while a retry may need it again.
  if (plan_.options->retryCount() == 0) command_.assign(command_.size(), '\0');
}

namespace {

// A failure that a lost datagram explains: no answer, no token, no list, pings
// lost. A refusal, a port that cannot be opened, or a closed session is not.
bool Lost(const Outcome& o) {
  const std::string& code = o.error;
  if (code == error_code::kNoRecorder) return o.message.rfind("cannot open ", 0) != 0;
  return code == error_code::kLoginRefused || code == error_code::kLoginIncomplete || code == error_code::kTimeout;
}

}  // namespace

bool JobTask::Retry(FleetEngine& e, const Outcome& failure, bool verifyOnly, Clock::time_point now) {
  const JobOptions& o = *plan_.options;
  if (tries_ >= o.retryCount() || command_.empty()) return false;
  if (verifyOnly) {
    Outcome cause;
    cause.error = failure.extra.value("cause", std::string());
    if (!Lost(cause)) return false;
  } else if (!Lost(failure)) {
    return false;
  }
  ++tries_;
  lost_.push_back({{"error", failure.error}, {"message", failure.message}});
  if (!o.quiet && !o.json) {
    const std::string text = std::string("bootkiv-cli ") + o.name + ": " + where_ + ": try " + std::to_string(tries_) +
                             " lost (" + failure.error + ": " + failure.message + "); trying again on a new session" +
                             (verifyOnly ? " to read the list" : "") + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
  verifyOnly_ = verifyOnly;
  stage_ = FleetStage::kConnecting;
  until_ = now + kOverallBound;
  if (e.engine().IsConnected()) {
    phase_ = Phase::kReopen;
    e.Post(DisconnectCommand());
  } else {
    Reconnect(e, now);
  }
  return true;
}

void JobTask::Reconnect(FleetEngine& e, Clock::time_point now) {
  closed_ = false;
  phase_ = Phase::kConnect;
  until_ = now + kOverallBound;
  connect_ = ConnectRuns(e.engine());
  lists_ = connect_.lists;
  postedAt_ = e.steps();
  e.Post(command_);
}

void JobTask::Line(const char* text, size_t length) {
  const JobOptions& o = *plan_.options;
  const std::string line(text, strnlen(text, length));
  if (line == engine_lines::kDisconnected) closed_ = true;
  EmitFleetLine(o, where_, text, length);
  if (line != engine_lines::kProgress || !progress_ || !engine_) return;
  percent_ = engine_->engine().progress;
  if (o.json && !o.quiet && recorded_ != percent_) {
    nlohmann::ordered_json record = ProgressJson(o.name, progress_->Figures(percent_, Clock::now()));
    record["target"] = where_;
    EmitJson(record);
    recorded_ = percent_;
  }
}

std::optional<ProgressFigures> JobTask::figures(Clock::time_point now) const {
  if (!progress_ || stage_ != FleetStage::kActing) return std::nullopt;
  return progress_->Figures(percent_, now);
}

Clock::time_point JobTask::Until() const { return until_; }

void JobTask::Interrupt() {
  if (phase_ == Phase::kEnded) return;
  // A job that ended and only waited for the recorder's status keeps its result.
  if (phase_ == Phase::kHold)
    Finish(nullptr, pending_);
  else
    Finish(nullptr, Failed(error_code::kInterrupted, "interrupted"));
}

void JobTask::Refuse(const Outcome& why) {
  if (phase_ != Phase::kEnded) Finish(nullptr, why);
}

Outcome JobTask::SessionFailure(const FleetEngine& e, const EngineOutcome& job) const {
  return JobFailure(job, e.engine().outcome(EngineJob::kSession), where_);
}

Outcome JobTask::Closed(const FleetEngine& e) const {
  return SessionClosed(e.engine().outcome(EngineJob::kSession), where_);
}

bool JobTask::Ended(FleetEngine& e, Clock::time_point now) {
  engine_ = &e;
  if (phase_ == Phase::kEnded) return true;
  const BootEngine& engine = e.engine();
  switch (phase_) {
    case Phase::kReopen:
      if (engine.IsConnected() && now < until_) return false;
      Reconnect(e, now);
      return false;
    case Phase::kConnect: {
      // The next step takes the connect command; until then there is nothing to read.
      if (e.steps() == postedAt_ && now < until_) return false;
      if (engine.IsConnected()) stage_ = FleetStage::kListing;
      const EngineOutcome& list = engine.outcome(EngineJob::kList);
      if (list.serial != lists_ && list.state == OutcomeState::kSucceeded) {
        if (verifyOnly_) {
          // The job was done on an earlier session: this list verifies it.
          phase_ = Phase::kRelist;
          stage_ = FleetStage::kVerifying;
          Relisted(e, list);
          break;
        }
        before_ = PublishedFirmwareRows(engine);
        end_.deviceId = engine.deviceId();
        Begin(e, now);
        break;
      }
      const bool failed = list.serial != lists_ && list.state == OutcomeState::kFailed;
      if (!failed && engine.IsConnected() && now < until_) return false;
      // A session that did not open, closed or timed out: the connect's failure.
      Outcome failure = ConnectFailed(engine, connect_, plan_.options->network(), where_);
      if (verifyOnly_) {
        failure = NotRelisted(written_, failure);
        if (Retry(e, failure, true, now)) break;
      } else if (Retry(e, failure, false, now)) {
        break;
      }
      Finish(&e, std::move(failure));
      break;
    }
    case Phase::kAct: {
      const EngineOutcome& job = engine.outcome(JobOf(plan_.kind));
      if (job.serial != acts_ && job.state != OutcomeState::kRunning && job.state != OutcomeState::kNone) {
        Acted(e, job, now);
        break;
      }
      // A restart has begun once its run is counted, whatever its state.
      if (plan_.kind == FleetKind::kReset && job.serial != acts_) {
        Acted(e, job, now);
        break;
      }
      if (closed_) {
        Finish(&e, plan_.kind == FleetKind::kWrite ? WriteFailure(e, nullptr) : Closed(e));
      } else if (now >= until_) {
        if (plan_.kind == FleetKind::kWrite)
          Finish(&e, WriteFailure(e, nullptr));
        else if (plan_.kind == FleetKind::kErase)
          Finish(&e, Failed(error_code::kTimeout, bound_text::kErase));
        else if (plan_.kind == FleetKind::kBoot)
          Finish(&e, Failed(error_code::kTimeout, bound_text::kBoot));
        else
          Finish(&e, Failed(error_code::kTimeout, bound_text::kRestart));
      }
      break;
    }
    case Phase::kSettle:
      // No answer comes to a restart; a close within the settling time is the only failure to see.
      if (closed_)
        Finish(&e, Closed(e));
      else if (now >= until_)
        Finish(&e, pending_);
      break;
    case Phase::kRelist: {
      const EngineOutcome& list = engine.outcome(EngineJob::kList);
      if (list.serial != lists_ && list.state != OutcomeState::kRunning && list.state != OutcomeState::kNone) {
        Relisted(e, list);
        break;
      }
      if (closed_ || now >= until_) {
        EngineOutcome none;
        Relisted(e, none);
      }
      break;
    }
    case Phase::kHold:
      if (closed_ || now >= until_ || engine.recorderFacts().reported) {
        Outcome outcome = pending_;
        Finish(&e, std::move(outcome));
      }
      break;
    case Phase::kEnded:
      break;
  }
  return phase_ == Phase::kEnded;
}

void JobTask::Begin(FleetEngine& e, Clock::time_point now) {
  const JobOptions& o = *plan_.options;
  const BootEngine& engine = e.engine();
  acts_ = engine.outcome(JobOf(plan_.kind)).serial;
  lists_ = engine.outcome(EngineJob::kList).serial;
  const std::string listed = OutcomeLine(engine.outcome(EngineJob::kList));
  phase_ = Phase::kAct;
  stage_ = FleetStage::kActing;
  switch (plan_.kind) {
    case FleetKind::kList: {
      end_.hasRows = true;
      end_.rows = before_;
      Finish(&e, Succeeded(listed));
      return;
    }
    case FleetKind::kErase:
    case FleetKind::kBoot: {
      unsigned slot = 0;
      const FirmwareRow* record = nullptr;
      Outcome chosen = ChooseSlot(o, before_, &slot, &record);
      if (!chosen.ok) {
        Finish(&e, std::move(chosen));
        return;
      }
      end_.slot = slot;
      if (record) end_.slotRecord = *record;
      if (plan_.kind == FleetKind::kErase) {
        e.Post(EraseCommand(slot));
        until_ = std::max(until_, now + kJobAfterList);
      } else {
        e.Post(BootCommand(slot));
        until_ = std::min(until_, now + kBootAnswerBound);
      }
      return;
    }
    case FleetKind::kReset:
      e.Post(ResetDsp1Command());
      return;
    case FleetKind::kWrite: {
      Outcome guarded = ProcessorGuard(o, plan_.file, before_);
      if (!guarded.ok) {
        Finish(&e, std::move(guarded));
        return;
      }
      if (o.onlyIfOlder) {
        if (std::optional<size_t> held = SameOrNewerImage(before_, plan_.file.program, plan_.file.version)) {
          const FirmwareRow& row = before_[*held];
          Outcome skipped =
              Succeeded("slot " + std::to_string(row.slot) + " already holds " + RecordName(row) + ": not written");
          skipped.extra["skipped"] = true;
          skipped.extra["slot"] = row.slot;
          end_.skipped = true;
          end_.slot = row.slot;
          end_.text = skipped.message;
          Finish(&e, std::move(skipped));
          return;
        }
      }
      e.Post(plan_.writeCommand);
      const auto budget = WriteBudget(plan_.file.size, o.network());
      until_ = now + budget;
      progress_.emplace(plan_.file.size, false, now);
      return;
    }
  }
}

Outcome JobTask::WriteFailure(const FleetEngine& e, const EngineOutcome* job) const {
  if (job) return WriteFailed(SessionFailure(e, *job), *job, e.engine(), plan_.options->file);
  return closed_ ? Closed(e) : WriteTimedOut(plan_.file.size, plan_.options->network());
}

void JobTask::Acted(FleetEngine& e, const EngineOutcome& job, Clock::time_point now) {
  if (job.state == OutcomeState::kFailed) {
    Finish(&e, plan_.kind == FleetKind::kWrite ? WriteFailure(e, &job) : SessionFailure(e, job));
    return;
  }
  switch (plan_.kind) {
    case FleetKind::kBoot: {
      Outcome ok = Succeeded(OutcomeLine(job));
      end_.text = ok.message;
      Finish(&e, std::move(ok));
      return;
    }
    case FleetKind::kReset: {
      const std::string& line = job.line.empty() ? std::string(engine_lines::kResetting) : job.line;
      pending_ = Succeeded(Utf8FromCp1251(line.data(), line.size()));
      pending_.extra["restartStarted"] = true;
      end_.text = pending_.message + "\nRestart started; the recorder does not answer a restart.";
      phase_ = Phase::kSettle;
      until_ = now + kResetSettle;
      return;
    }
    case FleetKind::kErase:
      written_ = OutcomeLine(job);
      break;
    case FleetKind::kWrite:
      written_ = Utf8FromCp1251(job.line.data(), job.line.size());
      until_ = now + kRelistBound;
      break;
    case FleetKind::kList:
      return;
  }
  // The engine asks for the new list as it ends an erase or a write.
  phase_ = Phase::kRelist;
  stage_ = FleetStage::kVerifying;
}

void JobTask::Relisted(FleetEngine& e, const EngineOutcome& list) {
  if (list.state != OutcomeState::kSucceeded) {
    Outcome cause = list.state == OutcomeState::kFailed ? SessionFailure(e, list)
                    : closed_                           ? Closed(e)
                                                        : Failed(error_code::kTimeout, bound_text::kRelist);
    Outcome failure = NotRelisted(written_, cause);
    if (Retry(e, failure, true, Clock::now())) return;
    Finish(&e, std::move(failure));
    return;
  }
  const BootEngine& engine = e.engine();
  const std::vector<FirmwareRow> rows = PublishedFirmwareRows(engine);
  if (plan_.kind == FleetKind::kErase) {
    end_.hasRows = true;
    end_.rows = rows;
    end_.text = written_;
    Finish(&e, Succeeded(written_));
    return;
  }
  unsigned slot = 0;
  Outcome ok = VerifyWritten(engine, plan_.file, written_, rows, before_, &slot);
  if (!ok.ok) {
    Finish(&e, std::move(ok));
    return;
  }
  const std::string version = versionToString(plan_.file.version);
  const uint32_t size = plan_.file.size;
  ok.extra["version"] = version;
  ok.extra["size"] = size;
  ok.extra["slot"] = slot;
  end_.slot = slot;
  end_.hasRows = true;
  end_.rows = rows;
  end_.text = written_ + " " + WhereWritten(slot, version, size);
  Finish(&e, std::move(ok));
}

void JobTask::Finish(FleetEngine* e, Outcome outcome) {
  // A maintenance record names the recorder's versions: an open session waits
  // for the recorder's first status answer, whichever way the job ended.
  if (e && phase_ != Phase::kHold && plan_.options->reportFile && e->engine().IsConnected() && !closed_ &&
      !e->engine().recorderFacts().reported && Clock::now() < started_ + kStatusBound) {
    pending_ = std::move(outcome);
    phase_ = Phase::kHold;
    until_ = started_ + kStatusBound;
    return;
  }
  phase_ = Phase::kEnded;
  command_.assign(command_.size(), '\0');
  if (tries_ > 0) outcome.extra["lostTries"] = lost_;
  stage_ = !outcome.ok ? FleetStage::kFailed : end_.skipped ? FleetStage::kSkipped : FleetStage::kDone;
  if (outcome.ok && end_.slot && (plan_.kind == FleetKind::kErase || plan_.kind == FleetKind::kBoot)) {
    outcome.extra["slot"] = *end_.slot;
    outcome.extra["program"] = end_.slotRecord && end_.slotRecord->program
                                   ? nlohmann::ordered_json(*end_.slotRecord->program)
                                   : nlohmann::ordered_json(nullptr);
    outcome.extra["version"] =
        end_.slotRecord ? nlohmann::ordered_json(end_.slotRecord->version) : nlohmann::ordered_json(nullptr);
  }
  if (e) {
    const RecorderFacts facts = e->engine().recorderFacts();
    if (facts.reported) end_.recorder = facts;
  }
  if (!outcome.ok) {
    end_.hasRows = false;
    end_.rows.clear();
  }
  end_.outcome = std::move(outcome);
  if (ended_) ended_(end_);
}

}  // namespace cli
