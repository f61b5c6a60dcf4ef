// One recorder's job, the only one of a run or one of several (fleet_loop.h):
// the connect and the list, then the job's own part (erase, boot, reset,
// write), then the new list where the job asks for one, each step bounded.
// The task posts commands and reads the engine's outcomes; it never waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/recorder_status.h"
#include "tools/cli/job_options.h"
#include "tools/jobs/fleet_loop.h"
#include "tools/jobs/job_failure.h"
#include "tools/jobs/slot_choice.h"
#include "tools/jobs/wait_words.h"
#include "tools/jobs/write_report.h"
#include "tools/jobs/write_steps.h"
#include "tools/text/firmware_table.h"

namespace cli {

enum class FleetKind { kList, kErase, kBoot, kReset, kWrite };

namespace error_code {
constexpr char kBusy[] = "busy";  // another BootKiv process of this user holds a session with the recorder
}  // namespace error_code

// Nothing a command does takes longer: the list is published 3 s after the
// open, and an erase waits for a second list.
constexpr auto kOverallBound = std::chrono::milliseconds(10000);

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

// What every task of a run shares: the options, the job, and for a write the
// file as checked once.
struct FleetPlan {
  const JobOptions* options = nullptr;
  FleetKind kind = FleetKind::kList;
  // One recorder, shown as a job on one is: the engine's lines and the
  // progress without the target's name, erase's question asked once the list
  // is read, the result once the session is closed, no summary.
  bool single = false;
  unsigned retries = 0;  // tries after a loss
  // write
  CheckedFile file;
  uint32_t window = 0;
};

// Where a task stands, as the live table shows it.
enum class FleetStage { kWaiting, kConnecting, kListing, kActing, kVerifying, kDone, kSkipped, kFailed };

// A task's end, as the run reports it.
struct FleetEnd {
  Outcome outcome;  // extra: the single job's result members
  bool hasRows = false;
  std::vector<FirmwareRow> rows;
  std::string text;  // what a success prints (boot, reset, write)
  std::string line;  // the job's own line (UTF-8): erase, boot, reset, write
  bool skipped = false;
  std::optional<unsigned> slot;
  std::optional<FirmwareRow> slotRecord;  // erase, boot: what the slot held
  std::optional<uint16_t> deviceId;
  std::optional<RecorderFacts> recorder;
};

class JobTask : public FleetTask {
 public:
  // ended is called once, as the task ends (before its session is closed).
  JobTask(const FleetPlan& plan, std::string where, std::string command, std::function<void(const FleetEnd&)> ended);
  ~JobTask() override;

  void Start(FleetEngine& e) override;
  void Line(const char* text, size_t length) override;
  void Stepped() override;
  bool WantsInput() const override { return phase_ == Phase::kAsk; }
  void InputReady() override;
  bool Ended(FleetEngine& e, Clock::time_point now) override;
  Clock::time_point Until() const override;
  void Interrupt() override;
  void Refuse(const Outcome& why) override;

  FleetStage stage() const { return stage_; }
  // While writing: the figures so far.
  std::optional<ProgressFigures> figures(Clock::time_point now) const;
  const std::string& where() const override { return where_; }

 private:
  enum class Phase { kReopen, kConnect, kAsk, kAct, kSettle, kRelist, kHold, kEnded };

  // Ended's work, before the words of the wait it leaves are shown.
  bool Advance(FleetEngine& e, Clock::time_point now);
  // One recorder on a terminal: the words of the wait the task is in, or none
  // where something else shows (the bar, the question) or the task ended.
  void SayWaiting();
  void ClearWaiting();
  void Begin(FleetEngine& e, Clock::time_point now);
  // The job's own request, once its slot is chosen (and confirmed).
  void Act(FleetEngine& e, Clock::time_point now);
  // A single write's progress: the lines of a step, then its end.
  void ShowProgress();
  void EndProgress();
  void Acted(FleetEngine& e, const EngineOutcome& job, Clock::time_point now);
  void Relisted(FleetEngine& e, const EngineOutcome& list);
  // mayHold: with --report an open session may first wait for the recorder's
  // status (never after an interrupt).
  void Finish(FleetEngine* e, Outcome outcome, bool mayHold = true);
  // An interrupt's outcome: the stage the task had reached, in words and as
  // the result's "stage" (and "percent" while writing).
  Outcome InterruptedHere() const;
  // This connect's session is one to read the list on: logged in over the
  // network, open over a serial line.
  bool SessionUp(const BootEngine& engine) const;
  Outcome SessionFailure(const FleetEngine& e, const EngineOutcome& job) const;
  Outcome Closed(const FleetEngine& e) const;
  Outcome WriteFailure(const FleetEngine& e, const EngineOutcome* job) const;
  // A lost datagram (not a refusal) ended this try and tries remain: a new
  // session is opened, verifying only when the job's own part was done.
  bool Retry(FleetEngine& e, const Outcome& failure, bool verifyOnly, Clock::time_point now);
  // The old session is closed: the connect command again.
  void Reconnect(FleetEngine& e, Clock::time_point now);

  const FleetPlan& plan_;
  FleetEngine* engine_ = nullptr;  // from Start until the session's close
  std::string where_;
  std::string command_;
  std::function<void(const FleetEnd&)> ended_;
  Phase phase_ = Phase::kConnect;
  FleetStage stage_ = FleetStage::kWaiting;
  FleetEnd end_;
  Clock::time_point started_{};
  Clock::time_point until_ = Clock::time_point::max();  // the current phase's bound
  ConnectRuns connect_;                                 // taken at Start
  uint32_t lists_ = 0, acts_ = 0;
  bool closed_ = false;  // the session's close was among the lines
  std::vector<FirmwareRow> before_;
  Outcome pending_;  // a success held while the recorder's status is awaited
  // write
  std::optional<WriteProgress> progress_;
  uint32_t percent_ = 0;
  std::optional<uint32_t> recorded_;
  unsigned progressLines_ = 0;  // a single write's, of the step not yet shown
  bool progressEnded_ = false;
  // words while waiting (a single target on a terminal)
  std::optional<WaitLine> waitLine_;
  // erase's question (a single target on a terminal)
  std::optional<Question> question_;
  std::optional<Outcome> answer_;
  Clock::time_point actUntil_{};  // the bound as the question was asked
  std::string written_;
  // retries
  unsigned tries_ = 0;                                             // the tries that were lost
  nlohmann::ordered_json lost_ = nlohmann::ordered_json::array();  // each lost try's error and message
  bool verifyOnly_ = false;                                        // the job was done; only its list is read again
  unsigned postedAt_ = 0;                                          // the engine's steps as the connect was posted
};

}  // namespace cli
