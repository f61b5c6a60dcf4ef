// What a run shows while it runs and leaves behind. One recorder (FleetPlan's
// single): its result as the job on one prints it, once its session is closed.
// Several: each
// target's result as soon as it ends (a --json result record with its target,
// or its text), the live table on a terminal (the results then follow it), the
// maintenance record's line per target (--report), and at the end the summary
// table and the exit status.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/jobs/fleet_output.h"
#include "tools/jobs/fleet_table.h"
#include "tools/jobs/fleet_task.h"
#include "tools/jobs/maintenance_report.h"

namespace cli {

class FleetBoard {
 public:
  // names: the targets in order; image: the file written, for the record.
  FleetBoard(const FleetPlan& plan, std::vector<std::string> names, std::optional<ReportImage> image);

  // Opens the --report file when one is asked for: false with the reason on
  // standard error.
  bool OpenReport();

  // Target k is run by task (nullptr: it failed before it could start).
  void Track(size_t k, const JobTask* task) { tasks_[k] = task; }

  // Target k ended.
  void Ended(size_t k, const FleetEnd& end);

  // Redraws the live table when one is shown.
  void Tick();

  // Every target has ended: the summary and the exit status (0 when every
  // target succeeded and every --report record was written, 130 or 143 when
  // an interrupt ended any, else 1).
  int Finish();

 private:
  void Show(size_t k);
  // The one recorder's result, as a job on one shows it: the exit status.
  int ShowSingle() const;
  std::vector<FleetRowView> Rows() const;

  const FleetPlan& plan_;
  std::vector<std::string> names_;
  std::optional<ReportImage> image_;
  std::vector<const JobTask*> tasks_;
  std::vector<std::optional<FleetEnd>> ends_;
  std::unique_ptr<FleetTable> table_;
  std::string shown_;  // the table's text as last drawn
  Clock::time_point lastLook_{};
  std::vector<size_t> deferred_;  // ended while the table was drawn
  ReportFile report_;
  bool reporting_ = false;
  bool recordLost_ = false;  // a --report record was not written
};

}  // namespace cli
