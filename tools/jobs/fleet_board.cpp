#include "tools/jobs/fleet_board.h"

#include <chrono>
#include <cstdio>

#include "engine/strutil.h"
#include "tools/cli/exit_code.h"
#include "tools/jobs/slot_choice.h"
#include "tools/os/interrupt.h"
#include "tools/os/wait.h"
#include "tools/text/engine_text.h"
#include "tools/text/job_output.h"

namespace cli {

namespace {

const char* StateName(FleetStage stage, FleetKind kind) {
  switch (stage) {
    case FleetStage::kWaiting:
      return "waiting";
    case FleetStage::kConnecting:
      return "connecting";
    case FleetStage::kListing:
      return "listing";
    case FleetStage::kActing:
      switch (kind) {
        case FleetKind::kErase:
          return "erasing";
        case FleetKind::kBoot:
          return "booting";
        case FleetKind::kReset:
          return "resetting";
        case FleetKind::kWrite:
          return "writing";
        case FleetKind::kList:
          return "listing";
      }
      break;
    case FleetStage::kVerifying:
      return "verifying";
    case FleetStage::kDone:
      return "done";
    case FleetStage::kSkipped:
      return "skipped";
    case FleetStage::kFailed:
      return "failed";
  }
  return "";
}

}  // namespace

FleetBoard::FleetBoard(const FleetPlan& plan, std::vector<std::string> names, std::optional<ReportImage> image)
    : plan_(plan),
      names_(std::move(names)),
      image_(std::move(image)),
      tasks_(names_.size(), nullptr),
      ends_(names_.size()) {
  const JobOptions& o = *plan.options;
  // The table redraws itself in place: only on a terminal, and only when
  // nothing else writes there meanwhile.
  // A table taller than the terminal cannot be redrawn over itself.
  unsigned columns = 0, rows = 0;
  os::TerminalSize(2, &columns, &rows);
  const bool fits = rows == 0 || names_.size() + 2 <= rows;
  if (!plan.single && !o.json && !o.verbose && !o.quiet && os::IsTerminal(2) && fits && os::EnableTerminalControl(2))
    table_ = std::make_unique<FleetTable>(TerminalWidth(2));
}

bool FleetBoard::OpenReport() {
  const JobOptions& o = *plan_.options;
  if (!o.reportFile) return true;
  std::string error;
  if (!report_.Open(*o.reportFile, &error)) {
    std::fprintf(stderr, "bootkiv-cli %s: --report %s: %s\n", o.name, PrintableText(*o.reportFile).c_str(),
                 error.c_str());
    return false;
  }
  reporting_ = true;
  return true;
}

void FleetBoard::Ended(size_t k, const FleetEnd& end) {
  ends_[k] = end;
  const JobOptions& o = *plan_.options;
  if (reporting_) {
    ReportEntry entry;
    entry.time = std::chrono::system_clock::now();
    entry.target = names_[k];
    entry.command = o.name;
    entry.deviceId = end.deviceId;
    entry.recorder = end.recorder;
    if (plan_.kind == FleetKind::kWrite) entry.image = image_;
    entry.slot = end.slot;
    if (end.slotRecord) {
      entry.slotProgram = end.slotRecord->program;
      entry.slotVersion = end.slotRecord->version;
    }
    entry.ok = end.outcome.ok;
    entry.error = end.outcome.error;
    entry.message = end.outcome.message;
    entry.skipped = end.skipped;
    if (end.outcome.extra.contains("lostTries")) entry.lostTries = end.outcome.extra["lostTries"];
    if (end.outcome.extra.contains("stage")) entry.stage = end.outcome.extra["stage"].get<std::string>();
    if (end.outcome.extra.contains("percent")) entry.percent = end.outcome.extra["percent"].get<uint32_t>();
    std::string error;
    if (!report_.Append(ReportRecord(entry), &error)) {
      std::fprintf(stderr, "bootkiv-cli %s: --report %s: %s\n", o.name, PrintableText(*o.reportFile).c_str(),
                   error.c_str());
      recordLost_ = true;
    }
  }
  // One recorder's result follows its session's close.
  if (table_ || plan_.single)
    deferred_.push_back(k);
  else
    Show(k);
}

int FleetBoard::ShowSingle() const {
  const JobOptions& o = *plan_.options;
  if (!ends_[0]) return Fail(o, Failed(error_code::kInterrupted, "interrupted"));
  const FleetEnd& end = *ends_[0];
  if (!end.outcome.ok) return Fail(o, end.outcome);
  if (plan_.kind == FleetKind::kWrite) {
    if (end.skipped) return kExitDone;
    PrintWritten(o, {end.line, versionToString(plan_.file.version), plan_.file.size, end.slot.value_or(0), &end.rows});
    return kExitDone;
  }
  JobDone done;
  if (plan_.kind != FleetKind::kList) done.message = &end.line;
  done.resultMessage = end.outcome.message;
  done.restartStarted = plan_.kind == FleetKind::kReset;
  if (plan_.kind == FleetKind::kList || plan_.kind == FleetKind::kErase) done.firmwares = &end.rows;
  if (end.slot && (plan_.kind == FleetKind::kErase || plan_.kind == FleetKind::kBoot)) {
    done.slot = static_cast<int>(*end.slot);
    done.record = end.slotRecord ? &*end.slotRecord : nullptr;
  }
  PrintDone(o, done);
  return kExitDone;
}

void FleetBoard::Show(size_t k) {
  const JobOptions& o = *plan_.options;
  const FleetEnd& end = *ends_[k];
  const std::string& target = names_[k];
  if (!end.outcome.ok)
    std::fprintf(stderr, "bootkiv-cli %s: %s: %s\n", o.name, target.c_str(), end.outcome.message.c_str());
  if (o.json) {
    nlohmann::ordered_json record = ResultRecord(o, end.outcome);
    if (end.hasRows) record["firmwares"] = FirmwareRowsJson(end.rows);
    record["target"] = target;
    EmitJson(record);
    return;
  }
  if (!end.outcome.ok) return;
  std::string text;
  if (!end.text.empty()) text = target + ": " + end.text + "\n";
  // Only list's result is its table; the others' lists are in their --json records.
  if (end.hasRows && plan_.kind == FleetKind::kList) text += target + ":\n" + FirmwareTableText(end.rows) + "\n";
  Print(text);
}

std::vector<FleetRowView> FleetBoard::Rows() const {
  const auto now = Clock::now();
  std::vector<FleetRowView> rows;
  for (size_t k = 0; k < names_.size(); ++k) {
    FleetRowView row;
    row.target = names_[k];
    const JobTask* task = tasks_[k];
    if (ends_[k]) {
      const FleetEnd& end = *ends_[k];
      row.state = !end.outcome.ok ? "failed" : end.skipped ? "skipped" : "done";
      // An interrupt's text begins with its code ("interrupted while writing at 35 %").
      row.reason = end.outcome.ok                                  ? std::string()
                   : end.outcome.error == error_code::kInterrupted ? end.outcome.message
                                                                   : end.outcome.error + ": " + end.outcome.message;
      if (end.skipped) row.reason = end.outcome.message;
    } else {
      row.state = StateName(task ? task->stage() : FleetStage::kWaiting, plan_.kind);
      if (task)
        if (std::optional<ProgressFigures> f = task->figures(now)) {
          row.percent = f->percent;
          row.rate = f->rate;
          row.secondsLeft = f->secondsLeft;
        }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void FleetBoard::Tick() {
  if (!table_) return;
  // The loop wakes for every datagram of a write; the table needs a look five times a second.
  const auto now = Clock::now();
  if (now - lastLook_ < std::chrono::milliseconds(200)) return;
  lastLook_ = now;
  // Nothing new to show: the terminal is left alone.
  const std::vector<FleetRowView> rows = Rows();
  std::string shown = FleetTableText(rows, SIZE_MAX);
  if (shown == shown_) return;
  const std::string text = table_->Draw(rows, now);
  if (!text.empty()) shown_ = std::move(shown);
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

int FleetBoard::Finish() {
  const JobOptions& o = *plan_.options;
  if (plan_.single) return ShowSingle();
  if (table_) {
    const std::string text = table_->Finish(Rows(), Clock::now());
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    for (size_t k : deferred_) Show(k);
  }
  std::vector<FleetResult> results;
  bool allOk = true, interrupted = false;
  std::string failed;
  for (size_t k = 0; k < names_.size(); ++k) {
    FleetResult r;
    r.target = names_[k];
    if (ends_[k]) {
      r.outcome = ends_[k]->outcome;
      r.skipped = ends_[k]->skipped;
    } else {
      r.outcome = Failed(error_code::kInterrupted, "interrupted");
    }
    allOk = allOk && r.outcome.ok;
    interrupted = interrupted || r.outcome.error == error_code::kInterrupted;
    if (!r.outcome.ok) failed += " " + r.target;
    results.push_back(std::move(r));
  }
  if (!o.json) Print(FleetSummaryText(results));
  // A job whose maintenance record was not written has not done all it was asked.
  if (allOk) return recordLost_ ? kExitFailed : kExitDone;
  std::fprintf(stderr, "bootkiv-cli %s: failed on%s\n", o.name, failed.c_str());
  // A run cut short says so, whatever else failed in it.
  return interrupted ? ExitAfterSignal(InterruptSignal()) : kExitFailed;
}

}  // namespace cli
