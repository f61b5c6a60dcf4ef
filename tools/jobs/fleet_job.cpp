#include "tools/jobs/fleet_job.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/strutil.h"
#include "front/recorder_lock.h"
#include "front/remote_address.h"
#include "front/settings_identity.h"
#include "tools/cli/exit_code.h"
#include "tools/cli/password_source.h"
#include "tools/jobs/connect_command.h"
#include "tools/jobs/fleet_board.h"
#include "tools/jobs/fleet_loop.h"
#include "tools/jobs/slot_choice.h"
#include "tools/jobs/write_snapshot.h"
#include "tools/os/descriptors.h"
#include "tools/os/files.h"
#include "tools/os/interrupt.h"
#include "tools/os/process.h"
#include "tools/os/settings_store.h"
#include "tools/os/wait.h"
#include "tools/text/engine_text.h"
#include "tools/text/job_output.h"

namespace cli {

namespace {

// --json asked for, told from the raw arguments when they did not parse.
bool JsonAsked(int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    if (!std::strcmp(argv[i], "--json")) return true;
  return false;
}

// The targets: the --targets file's, else the serial ones, else the --ip's,
// else the one recorder of a single job (--report, --only-if-older); empty
// after reporting why not.
std::vector<Target> ReadTargets(const JobOptions& o) {
  if (!o.targetsFile) {
    if (!o.serialTargets.empty()) return o.serialTargets;
    if (!o.ips.empty()) return o.ips;
    Target one;
    one.ip = o.ip ? *o.ip : front::ReadRemoteIp(front::UserSettings());
    return {one};
  }
  std::string error;
  std::vector<Target> targets = ReadTargetsFile(*o.targetsFile, &error);
  if (!error.empty())
    std::fprintf(stderr, "bootkiv-cli %s: --targets %s: %s\n", o.name, PrintableText(*o.targetsFile).c_str(),
                 error.c_str());
  return targets;
}

// One recorder given twice (two lines alike, "127.0.0.1:035102" beside
// "127.0.0.1:35102", two names of one serial device) would get two sessions
// that take each other's login: the first of them stays, standard error says
// so once for each recorder merged.
std::vector<Target> MergeDuplicates(const JobOptions& o, std::vector<Target> targets, uint16_t defaultPort) {
  std::set<std::string> seen, warned;
  std::vector<Target> kept;
  for (Target& t : targets) {
    std::string key = TargetName(t, defaultPort);
    if (t.serialPath) {
      std::error_code error;
      const std::filesystem::path real = std::filesystem::weakly_canonical(os::Utf8Path(*t.serialPath), error);
      if (!error) key = real.u8string();
    }
    if (seen.insert(key).second) {
      kept.push_back(std::move(t));
      continue;
    }
    if (warned.insert(key).second)
      std::fprintf(stderr, "bootkiv-cli %s: %s is given more than once: one session with it\n", o.name,
                   PrintableText(TargetName(t, defaultPort)).c_str());
  }
  return kept;
}

// erase on a terminal without --yes, on several recorders: one question for
// every target, before any session opens. ok for yes.
Outcome AskOnce(const JobOptions& o, size_t count) {
  std::string slot = o.program       ? "the slot of program " + PrintableText(*o.program)
                     : o.slotVersion ? "the slot of version " + *o.slotVersion
                                     : "slot " + std::to_string(o.slot);
  return Ask("Erase " + slot + " on " + std::to_string(count) + " recorders? [y/N] ");
}

// The settings store, read through the toolkit, which would wait on a FIFO
// without end: anything there but a regular file is refused unread.
int RefusedSettings() {
  for (const std::string& path : os::SettingsFiles()) {
    const os::PathKind kind = os::KindOf(path);
    if (kind != os::PathKind::kNone && kind != os::PathKind::kRegular) {
      std::fprintf(stderr, "bootkiv-cli: the settings file '%s' is not a regular file\n", PrintableText(path).c_str());
      return kExitUsage;
    }
  }
  return 0;
}

}  // namespace

FleetKind FleetKindOf(const char* name) {
  if (!std::strcmp(name, "erase")) return FleetKind::kErase;
  if (!std::strcmp(name, "boot")) return FleetKind::kBoot;
  if (!std::strcmp(name, "reset")) return FleetKind::kReset;
  if (!std::strcmp(name, "write")) return FleetKind::kWrite;
  return FleetKind::kList;
}

int RunRecorderJob(const JobSpec& job, int argc, char** argv) {
  const FleetKind kind = FleetKindOf(job.name);
  JobOptions o = OptionsFor(job);
  const std::string error = ParseJobOptions(argc, argv, &o);
  if (error.empty() && o.help) {
    std::fputs(JobHelp(o).c_str(), stdout);
    return kExitDone;
  }
  if (int code = RefusedSettings()) return code;
  if (!error.empty()) {
    std::fprintf(stderr, "bootkiv-cli %s: %s (try --help)\n", o.name, error.c_str());
    if (o.json || JsonAsked(argc, argv)) EmitJson(ResultRecord(o, Failed(error_code::kUsage, error)));
    return kExitUsage;
  }
  return RunFleetJob(o, kind);
}

int RunFleetJob(const JobOptions& o, FleetKind kind) {
  FleetPlan plan;
  plan.options = &o;
  plan.kind = kind;
  // One recorder without --report or --only-if-older is the job on one; it
  // tries again only when --retries asks for it.
  plan.single = !o.severalTargets() && !o.reportFile && !(kind == FleetKind::kWrite && o.onlyIfOlder) &&
                o.retries.value_or(0) == 0;
  plan.retries = plan.single ? 0 : o.retryCount();
  // From here on an interrupt ends every target through its normal end, so
  // the private copy below is always removed. One recorder's other jobs are
  // interrupted so only once the password is read.
  if (!plan.single || kind == FleetKind::kWrite) CatchInterrupts();
  if (!plan.single) {
    os::IgnoreBrokenPipe();
    // Each session holds several descriptors; the soft cap (often 1024) would
    // not do for a few hundred recorders at once.
    os::RaiseDescriptorLimit();
  }
  WriteSnapshot snapshot;
  std::optional<ReportImage> image;
  if (kind == FleetKind::kWrite) {
    // The file is checked and copied once; every target is sent that copy.
    FileRefusal refusal;
    if (!snapshot.Take(o.file, o.network() ? 2 : 1, &plan.file, &refusal)) return Fail(o, FileRefused(refusal, o.file));
    plan.window = UploadWindow(o);
    if (o.reportFile) {
      ReportImage file;
      // The record says which file, wherever it is read.
      file.path = os::AbsolutePath(o.file);
      file.version = versionToString(plan.file.version);
      file.size = plan.file.size;
      file.program = plan.file.program;
      std::string error;
      if (!FileSha256(snapshot.path(), &file.sha256, &error))
        return Fail(o, Failed(error_code::kFileRejected, PrintableText(o.file) + ": " + error));
      image = file;
    }
  }

  const uint16_t defaultPort = o.port ? *o.port : kDefaultRemotePort;
  const std::vector<Target> targets = MergeDuplicates(o, ReadTargets(o), defaultPort);
  if (targets.empty()) return PrepareFailed(o, kExitUsage);
  std::vector<std::string> names;
  for (const Target& t : targets) names.push_back(plan.single ? LinkName(o) : TargetName(t, defaultPort));
  FleetBoard board(plan, names, image);
  if (!board.OpenReport()) return PrepareFailed(o, kExitUsage);

  if (kind == FleetKind::kErase && !plan.single && !o.yes && os::IsTerminal(0)) {
    const Outcome answer = AskOnce(o, targets.size());
    if (!answer.ok) return Fail(o, answer);
  }

  // The common password once, for every network target without a file of its own.
  std::string common;
  bool haveCommon = false;
  for (const Target& t : targets)
    if (t.network() && !t.passwordFile && !haveCommon) {
      if (int code = GetPassword(o, &common)) return PrepareFailed(o, code);
      haveCommon = true;
    }
  std::srand(
      static_cast<unsigned>(Clock::now().time_since_epoch().count() ^ (static_cast<long long>(os::ProcessId()) << 16)));

  std::vector<std::unique_ptr<FleetTask>> tasks;
  std::set<uint16_t> localPorts;
  std::vector<std::pair<size_t, Outcome>> early;
  for (size_t k = 0; k < targets.size(); ++k) {
    const Target& t = targets[k];
    std::string password = t.network() ? common : std::string();
    if (t.network() && t.passwordFile) {
      JobOptions own = o;
      own.passwordFile = t.passwordFile;
      password.clear();
      // A password file that fails fails its target alone (standard error says why).
      if (GetPassword(own, &password)) {
        early.emplace_back(k, Failed(error_code::kUsage, "the password file " + PrintableText(*t.passwordFile) +
                                                             " does not give a password (standard error says why)"));
        continue;
      }
    }
    std::string command = TargetConnectCommand(o, t, password, &localPorts);
    password.assign(password.size(), '\0');
    if (command.empty() && plan.single) {
      common.assign(common.size(), '\0');
      return PrepareFailed(o, kExitUsage);
    }
    if (command.empty()) {
      early.emplace_back(k, Failed(error_code::kUsage, "no connect command for " + names[k]));
      continue;
    }
    auto* task =
        new JobTask(plan, names[k], std::move(command), [&board, k](const FleetEnd& end) { board.Ended(k, end); });
    tasks.emplace_back(task);
    board.Track(k, task);
  }
  common.assign(common.size(), '\0');
  if (plan.single) {
    os::IgnoreBrokenPipe();
    CatchInterrupts();
  }
  for (auto& [k, outcome] : early) {
    FleetEnd end;
    end.outcome = outcome;
    board.Ended(k, end);
  }

  if (kind == FleetKind::kWrite && !plan.single && !o.quiet)
    std::fprintf(stderr, "Writing %s: version %s, %u bytes, to %zu recorders\n", PrintableText(o.file).c_str(),
                 versionToString(plan.file.version).c_str(), static_cast<unsigned>(plan.file.size), targets.size());
  FleetAdmission admission;
  // A session's socket and its worker's wake-ups, for a write the file it
  // sends and the sender's own, and the recorder's lock.
  admission.descriptorsEach = kind == FleetKind::kWrite ? 10 : 6;
  admission.take = [&tasks](size_t k, std::shared_ptr<void>* hold) {
    auto lock = std::make_shared<front::RecorderLock>(tasks[k]->where());
    if (!lock->taken()) return Failed(error_code::kBusy, lock->BusyText());
    *hold = lock;
    return Succeeded("");
  };
  RunFleet(
      tasks, o.parallel ? *o.parallel : tasks.size(), [&board] { board.Tick(); }, admission);
  return board.Finish();
}

}  // namespace cli
