#include "tools/jobs/fleet_task.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/command_encoder.h"
#include "engine/engine_lines.h"
#include "engine/strutil.h"
#include "tools/jobs/fleet_output.h"
#include "tools/jobs/slot_choice.h"
#include "tools/os/wait.h"
#include "tools/text/engine_text.h"
#include "tools/text/job_output.h"

namespace cli {

namespace {

using std::chrono::milliseconds;

// The engine never times out a boot over the network; this bound does.
constexpr auto kBootAnswerBound = milliseconds(2000);
// No answer comes to a restart; a failure would show within this time.
constexpr auto kResetSettle = milliseconds(1000);
// Once erase's question is answered yes (on several recorders: once the list
// is read), the job gets this long, as after a list read at once.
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

// The list being read is in hand as soon as every record came (the engine
// publishes it only 3 s after its request): over the network once this
// connect's login completed too, so that the session is the logged-in one.
bool ListInHand(const BootEngine& engine, const ConnectRuns& runs, bool network) {
  if (!engine.ListReceived()) return false;
  if (!network) return true;
  const EngineOutcome& login = engine.outcome(EngineJob::kLogin);
  return login.serial != runs.logins && login.state == OutcomeState::kSucceeded;
}

// The rows of the list in hand: the one received, or else the one published.
std::vector<FirmwareRow> ListRows(const BootEngine& engine) {
  return engine.ListReceived() ? ReceivedFirmwareRows(engine) : PublishedFirmwareRows(engine);
}

}  // namespace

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
  // Where the bar of a write would be drawn.
  const JobOptions& o = *plan_.options;
  if (plan_.single && !o.verbose && !o.quiet && !o.json && os::IsTerminal(2)) waitLine_.emplace();
  e.Post(command_);
  // The password stays only while a retry may need it again.
  if (plan_.retries == 0) command_.assign(command_.size(), '\0');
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
  if (tries_ >= plan_.retries || command_.empty()) return false;
  if (verifyOnly) {
    Outcome cause;
    cause.error = failure.extra.value("cause", std::string());
    if (!Lost(cause)) return false;
  } else if (!Lost(failure)) {
    return false;
  }
  ++tries_;
  lost_.push_back({{"error", failure.error}, {"message", failure.message}});
  ClearWaiting();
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
  if (plan_.single) {
    EmitEngineLine(o, text, length);
    if (o.verbose) {
      const std::string out = FormatEngineLine(text, length) + "\n";
      std::fwrite(out.data(), 1, out.size(), stderr);
    }
  } else {
    EmitFleetLine(o, where_, text, length);
  }
  if (line != engine_lines::kProgress || !progress_ || !engine_) return;
  if (plan_.single) {
    // Shown once the step's lines are all out, as the figures stand then.
    ++progressLines_;
    return;
  }
  percent_ = engine_->engine().progress;
  if (o.json && !o.quiet && recorded_ != percent_) {
    nlohmann::ordered_json record = ProgressJson(o.name, progress_->Figures(percent_, Clock::now()));
    record["target"] = where_;
    EmitJson(record);
    recorded_ = percent_;
  }
}

void JobTask::Stepped() {
  if (progressLines_ > 0) ShowProgress();
}

void JobTask::ShowProgress() {
  const JobOptions& o = *plan_.options;
  for (; progressLines_ > 0; --progressLines_) {
    percent_ = engine_->engine().progress;
    const auto now = Clock::now();
    // With --json the records go to standard output in place of the text; --quiet shows neither.
    if (!o.quiet && !o.json) {
      const std::string text = progress_->Update(percent_, now);
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    }
    if (!o.quiet && o.json && recorded_ != percent_) {
      EmitJson(ProgressJson(o.name, progress_->Figures(percent_, now)));
      recorded_ = percent_;
    }
  }
}

void JobTask::EndProgress() {
  if (!plan_.single || !progress_ || progressEnded_) return;
  progressEnded_ = true;
  const std::string text = progress_->Finish();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void JobTask::InputReady() {
  if (question_ && !answer_) answer_ = question_->Read();
}

std::optional<ProgressFigures> JobTask::figures(Clock::time_point now) const {
  if (!progress_ || stage_ != FleetStage::kActing) return std::nullopt;
  return progress_->Figures(percent_, now);
}

Clock::time_point JobTask::Until() const { return until_; }

void JobTask::Interrupt() {
  if (phase_ == Phase::kEnded) return;
  // A job that ended and only waited for the recorder's status keeps its
  // result. Either way the record takes what the recorder told so far.
  Finish(engine_, phase_ == Phase::kHold ? pending_ : InterruptedHere(), false);
}

bool JobTask::SessionUp(const BootEngine& engine) const {
  if (!engine.IsConnected()) return false;
  if (!plan_.options->network()) return true;
  const EngineOutcome& login = engine.outcome(EngineJob::kLogin);
  return login.serial != connect_.logins && login.state == OutcomeState::kSucceeded;
}

Outcome JobTask::InterruptedHere() const {
  // stage: the result's "stage" (as the live table names it); text: what follows "interrupted while ".
  std::string stage, text;
  std::optional<uint32_t> percent;
  const bool write = plan_.kind == FleetKind::kWrite;
  const char* verifying = write ? "verifying: the image was sent and may be on the recorder; list it to see"
                                : "verifying: the recorder said the slot was erased; list it to see";
  // The job's own request, once posted, may have been carried out.
  const std::string slot = end_.slot ? " slot " + std::to_string(*end_.slot) : std::string();
  if (!engine_) {
    stage = "waiting";
    text = "waiting: no session was opened";
  } else if (verifyOnly_ || stage_ == FleetStage::kVerifying) {
    stage = "verifying";
    text = verifying;
  } else {
    const BootEngine& engine = engine_->engine();
    const EngineOutcome& job = engine.outcome(JobOf(plan_.kind));
    switch (phase_) {
      case Phase::kReopen:
      case Phase::kConnect:
        if (SessionUp(engine)) {
          stage = "listing";
          text = "reading the list";
        } else {
          stage = "connecting";
          text = "connecting";
        }
        break;
      case Phase::kAsk:
        stage = "confirming";
        text = "asking to confirm the erase: nothing was erased";
        break;
      case Phase::kAct:
      case Phase::kSettle:
        // The engine's end of the job may not have been taken up yet.
        if ((write || plan_.kind == FleetKind::kErase) && job.serial != acts_ &&
            job.state == OutcomeState::kSucceeded) {
          stage = "verifying";
          text = verifying;
          break;
        }
        switch (plan_.kind) {
          case FleetKind::kWrite:
            stage = "writing";
            percent = std::min<uint32_t>(engine.progress, 100);
            text = "writing at " + std::to_string(*percent) + " %";
            if (*percent == 100) text += ": every byte was sent and the image may be on the recorder; list it to see";
            break;
          case FleetKind::kErase:
            stage = "erasing";
            text = "erasing" + slot + ": the erase was asked for and may have been done; list it to see";
            break;
          case FleetKind::kBoot:
            stage = "booting";
            text = "booting" + slot + ": the boot was asked for and may have been done";
            break;
          case FleetKind::kReset:
            stage = "resetting";
            text = "resetting: the restart was asked for and may have begun";
            break;
          case FleetKind::kList:
            stage = "listing";
            text = "reading the list";
            break;
        }
        break;
      case Phase::kRelist:
        stage = "verifying";
        text = verifying;
        break;
      case Phase::kHold:
      case Phase::kEnded:
        break;
    }
  }
  Outcome o = Failed(error_code::kInterrupted, "interrupted while " + text);
  o.extra["stage"] = stage;
  if (percent) o.extra["percent"] = *percent;
  return o;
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
  const bool ended = Advance(e, now);
  SayWaiting();
  return ended;
}

void JobTask::ClearWaiting() {
  if (!waitLine_) return;
  const std::string text = waitLine_->Clear();
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void JobTask::SayWaiting() {
  if (!waitLine_) return;
  std::optional<WaitStep> step;
  switch (phase_) {
    case Phase::kReopen:
    case Phase::kConnect:
      step = stage_ != FleetStage::kListing ? WaitStep::kConnecting
             : verifyOnly_                  ? WaitStep::kVerifying
                                            : WaitStep::kListing;
      break;
    case Phase::kAct:
    case Phase::kSettle:
      // A write has its bar.
      if (plan_.kind == FleetKind::kErase) step = WaitStep::kErasing;
      if (plan_.kind == FleetKind::kBoot) step = WaitStep::kBooting;
      if (plan_.kind == FleetKind::kReset) step = WaitStep::kRestarting;
      break;
    case Phase::kRelist:
      step = WaitStep::kVerifying;
      break;
    case Phase::kAsk:   // the question is shown
    case Phase::kHold:  // with --report, never on one recorder's own line
    case Phase::kEnded:
      break;
  }
  if (!step) {
    ClearWaiting();
    return;
  }
  const std::string text = waitLine_->Show(WaitText(*step, UserTableLanguage(), where_, end_.slot));
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

bool JobTask::Advance(FleetEngine& e, Clock::time_point now) {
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
      // Over the network "connecting" lasts until the login is done.
      if (SessionUp(engine)) stage_ = FleetStage::kListing;
      const EngineOutcome& list = engine.outcome(EngineJob::kList);
      if (list.serial != lists_ &&
          (list.state == OutcomeState::kSucceeded || ListInHand(engine, connect_, plan_.options->network()))) {
        if (verifyOnly_) {
          // The job was done on an earlier session: this list verifies it.
          phase_ = Phase::kRelist;
          stage_ = FleetStage::kVerifying;
          Relisted(e, list);
          break;
        }
        before_ = ListRows(engine);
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
    case Phase::kAsk:
      if (closed_) {
        Finish(&e, Closed(e));
      } else if (answer_) {
        if (!answer_->ok) {
          Finish(&e, *answer_);
          break;
        }
        until_ = std::max(actUntil_, now + kJobAfterList);
        Act(e, now);
      } else if (now >= until_) {
        Finish(&e, Question::Unanswered());
      }
      break;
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
      // A single write waits for the engine's end of it, or its budget.
      if (closed_ && !(plan_.single && plan_.kind == FleetKind::kWrite)) {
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
      if (list.serial != lists_ &&
          ((list.state != OutcomeState::kRunning && list.state != OutcomeState::kNone) || engine.ListReceived())) {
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
  // A list taken before its publication says what the publication will.
  const std::string listed = engine.outcome(EngineJob::kList).state == OutcomeState::kSucceeded
                                 ? OutcomeLine(engine.outcome(EngineJob::kList))
                                 : std::string(engine_lines::kListRead);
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
      if (plan_.kind == FleetKind::kErase && plan_.single && !o.yes && os::IsTerminal(0)) {
        // The session is held while the person answers.
        ClearWaiting();
        phase_ = Phase::kAsk;
        actUntil_ = until_;
        question_.emplace(EraseQuestion(slot, record));
        until_ = question_->until();
        return;
      }
      // On several recorders the question was asked before any session.
      if (plan_.kind == FleetKind::kErase && !plan_.single) until_ = std::max(until_, now + kJobAfterList);
      Act(e, now);
      return;
    }
    case FleetKind::kReset:
      Act(e, now);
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
      Act(e, now);
      return;
    }
  }
}

void JobTask::Act(FleetEngine& e, Clock::time_point now) {
  const JobOptions& o = *plan_.options;
  phase_ = Phase::kAct;
  switch (plan_.kind) {
    case FleetKind::kList:
      return;
    case FleetKind::kErase:
      e.Post(EraseCommand(*end_.slot));
      return;
    case FleetKind::kBoot:
      e.Post(BootCommand(*end_.slot));
      until_ = std::min(until_, now + kBootAnswerBound);
      return;
    case FleetKind::kReset:
      e.Post(ResetDsp1Command());
      return;
    case FleetKind::kWrite: {
      // On several recorders this was said once, before any session.
      ClearWaiting();
      if (plan_.single && !o.quiet)
        std::fprintf(stderr, "Writing %s: version %s, %u bytes\n", PrintableText(o.file).c_str(),
                     versionToString(plan_.file.version).c_str(), static_cast<unsigned>(plan_.file.size));
      e.PostWrite(plan_.file.firmware);
      const auto budget = WriteBudget(plan_.file.size, o.network());
      until_ = now + budget;
      // A bar on a terminal for one recorder; several have the live table.
      progress_.emplace(plan_.file.size, plan_.single && !o.verbose && os::IsTerminal(2), now);
      return;
    }
  }
}

Outcome JobTask::WriteFailure(const FleetEngine& e, const EngineOutcome* job) const {
  if (job) return WriteFailed(SessionFailure(e, *job), *job, e.engine(), plan_.options->file);
  return closed_ && !plan_.single ? Closed(e) : WriteTimedOut(plan_.file.size, plan_.options->network());
}

void JobTask::Acted(FleetEngine& e, const EngineOutcome& job, Clock::time_point now) {
  if (job.state == OutcomeState::kFailed) {
    Finish(&e, plan_.kind == FleetKind::kWrite ? WriteFailure(e, &job) : SessionFailure(e, job));
    return;
  }
  switch (plan_.kind) {
    case FleetKind::kBoot: {
      Outcome ok = Succeeded(OutcomeLine(job));
      end_.text = end_.line = ok.message;
      Finish(&e, std::move(ok));
      return;
    }
    case FleetKind::kReset: {
      const std::string& line = job.line.empty() ? std::string(engine_lines::kResetting) : job.line;
      pending_ = Succeeded(Utf8FromCp1251(line.data(), line.size()));
      pending_.extra["restartStarted"] = true;
      end_.line = pending_.message;
      end_.text = pending_.message + "\nRestart started; the recorder does not answer a restart.";
      phase_ = Phase::kSettle;
      until_ = now + kResetSettle;
      return;
    }
    case FleetKind::kErase:
      written_ = OutcomeLine(job);
      end_.line = written_;
      break;
    case FleetKind::kWrite:
      EndProgress();
      written_ = Utf8FromCp1251(job.line.data(), job.line.size());
      end_.line = written_;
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
  const bool inHand = list.state == OutcomeState::kSucceeded || (list.serial != lists_ && e.engine().ListReceived());
  if (!inHand) {
    Outcome cause = list.state == OutcomeState::kFailed ? SessionFailure(e, list)
                    : closed_                           ? Closed(e)
                                                        : Failed(error_code::kTimeout, bound_text::kRelist);
    Outcome failure = NotRelisted(written_, cause);
    if (Retry(e, failure, true, Clock::now())) return;
    Finish(&e, std::move(failure));
    return;
  }
  const BootEngine& engine = e.engine();
  const std::vector<FirmwareRow> rows = ListRows(engine);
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

void JobTask::Finish(FleetEngine* e, Outcome outcome, bool mayHold) {
  // A maintenance record names the recorder's versions: an open session waits
  // for the recorder's first status answer, whichever way the job ended.
  if (e && mayHold && phase_ != Phase::kHold && plan_.options->reportFile && e->engine().IsConnected() && !closed_ &&
      !e->engine().recorderFacts().reported && Clock::now() < started_ + kStatusBound) {
    pending_ = std::move(outcome);
    phase_ = Phase::kHold;
    until_ = started_ + kStatusBound;
    return;
  }
  EndProgress();
  ClearWaiting();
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
