#include "tools/fleet_job.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/command_encoder.h"
#include "tools/connect_command.h"
#include "tools/engine_text.h"
#include "tools/exit_code.h"
#include "tools/firmware_table.h"
#include "tools/fleet_loop.h"
#include "tools/fleet_output.h"
#include "tools/interrupt.h"
#include "tools/job_output.h"
#include "tools/password_source.h"
#include "tools/session.h"

namespace cli {

namespace {

// list on one recorder: the connect and the published list, as a single list
// reads them.
class ListTask : public FleetTask {
 public:
  ListTask(const JobOptions& o, std::string where, std::string command)
      : options_(o), where_(std::move(where)), command_(std::move(command)) {}
  ~ListTask() override { command_.assign(command_.size(), '\0'); }

  void Start(FleetEngine& e) override {
    until_ = Clock::now() + kOverallBound;
    opens_ = e.engine().outcome(EngineJob::kSession).serial;
    logins_ = e.engine().outcome(EngineJob::kLogin).serial;
    lists_ = e.engine().outcome(EngineJob::kList).serial;
    e.Post(command_);
    command_.assign(command_.size(), '\0');
  }

  void Line(const char* text, size_t length) override { EmitFleetLine(options_, where_, text, length); }

  bool Ended(FleetEngine& e, Clock::time_point now) override {
    if (outcome.error.size() || outcome.ok) return true;
    // The first step takes the connect command; until then there is nothing to read.
    if (e.steps() == 0 && now < until_) return false;
    const BootEngine& engine = e.engine();
    const EngineOutcome& list = engine.outcome(EngineJob::kList);
    if (list.serial != lists_ && list.state == OutcomeState::kSucceeded) {
      outcome = Succeeded(OutcomeLine(list));
      rows = PublishedFirmwareRows(engine);
      return true;
    }
    const bool failed = list.serial != lists_ && list.state == OutcomeState::kFailed;
    if (!failed && engine.IsConnected() && now < until_) return false;
    // A session that did not open, closed or timed out: the connect's failure.
    auto run = [&engine](EngineJob job, uint32_t since) {
      const EngineOutcome& o = engine.outcome(job);
      return o.serial != since ? o : EngineOutcome();
    };
    outcome = ConnectFailure(run(EngineJob::kSession, opens_), run(EngineJob::kLogin, logins_),
                             run(EngineJob::kList, lists_), true, where_);
    return true;
  }

  Clock::time_point Until() const override { return until_; }
  void Interrupt() override { outcome = Failed(error_code::kInterrupted, "interrupted"); }

  Outcome outcome;
  std::vector<FirmwareRow> rows;

 private:
  const JobOptions& options_;
  std::string where_;
  std::string command_;
  Clock::time_point until_ = Clock::time_point::max();
  uint32_t opens_ = 0, logins_ = 0, lists_ = 0;
};

// The targets: --ip's, else the --targets file's; empty after reporting why not.
std::vector<Target> ReadTargets(const JobOptions& o) {
  if (!o.targetsFile) return o.ips;
  std::ifstream in(*o.targetsFile, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string error;
  std::vector<Target> targets;
  if (!in)
    error = "cannot be read";
  else
    targets = ParseTargets(text.str(), &error);
  if (!error.empty())
    std::fprintf(stderr, "bootkiv-cli %s: --targets %s: %s\n", o.name, PrintableText(*o.targetsFile).c_str(),
                 error.c_str());
  return targets;
}

}  // namespace

int RunFleetList(const JobOptions& o) {
  const std::vector<Target> targets = ReadTargets(o);
  if (targets.empty()) return PrepareFailed(o, kExitUsage);
  const uint16_t defaultPort = o.port ? *o.port : kDefaultRemotePort;

  // The common password once, for every target without a file of its own.
  std::string common;
  bool haveCommon = false;
  for (const Target& t : targets)
    if (!t.passwordFile && !haveCommon) {
      if (int code = GetPassword(o, &common)) return PrepareFailed(o, code);
      haveCommon = true;
    }
  std::srand(static_cast<unsigned>(Clock::now().time_since_epoch().count() ^ (static_cast<long long>(getpid()) << 16)));
  std::signal(SIGPIPE, SIG_IGN);
  CatchInterrupts();

  std::vector<std::string> names;
  std::vector<std::unique_ptr<FleetTask>> tasks;
  std::vector<std::optional<Outcome>> early(targets.size());
  std::set<uint16_t> localPorts;
  for (size_t k = 0; k < targets.size(); ++k) {
    const Target& t = targets[k];
    names.push_back(TargetName(t, defaultPort));
    std::string password = common;
    if (t.passwordFile) {
      JobOptions own = o;
      own.passwordFile = t.passwordFile;
      password.clear();
      // A password file that fails fails its target alone (standard error says why).
      if (GetPassword(own, &password)) {
        early[k] = Failed(error_code::kUsage, "the password file " + PrintableText(*t.passwordFile) +
                                                  " does not give a password (standard error says why)");
        continue;
      }
    }
    std::string command = NetConnectCommand(t.ip, t.port ? *t.port : defaultPort, PickLocalPort(&localPorts), password);
    password.assign(password.size(), '\0');
    tasks.emplace_back(new ListTask(o, names[k], std::move(command)));
  }
  common.assign(common.size(), '\0');

  RunFleet(tasks, o.parallel ? *o.parallel : tasks.size());

  std::vector<FleetResult> results;
  size_t next = 0;
  for (size_t k = 0; k < targets.size(); ++k) {
    FleetResult r;
    r.target = names[k];
    if (early[k]) {
      r.outcome = *early[k];
    } else {
      auto* task = static_cast<ListTask*>(tasks[next++].get());
      r.outcome = task->outcome;
      r.rows = std::move(task->rows);
      r.hasRows = r.outcome.ok;
    }
    results.push_back(std::move(r));
  }
  return PrintFleetResults(o, results);
}

}  // namespace cli
