// The options of bootkiv-cli's recorder jobs (list, erase, boot, reset, write)
// and their help text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/targets.h"

namespace cli {

struct JobOptions {
  // What the job takes, set before parsing.
  const char* name = "";
  bool takesSlot = false;
  bool takesFile = false;
  bool takesWindow = false;

  // What the arguments say.
  bool help = false;  // --help or -h: nothing after it was read
  // The slot of erase and boot: SLOT, or the one record of --program NAME or
  // --slot-version M.m.b (its old name --version; exactly one of the three is
  // given).
  unsigned slot = 0;
  std::optional<std::string> program;
  std::optional<std::string> slotVersion;  // M.m.b, as versionToString writes it
  // erase and boot refuse a slot that holds something else.
  std::optional<std::string> expectProgram;
  std::optional<std::string> expectVersion;  // M.m.b, as versionToString writes it
  bool yes = false;                          // erase without asking
  std::string file;
  std::optional<uint32_t> ip;  // the last --ip
  // Every --ip as given.
  std::vector<Target> ips;
  // Every --com, or every --serial, as given (the two exclude each other).
  std::vector<Target> serialTargets;
  std::optional<std::string> targetsFile;
  std::optional<unsigned> parallel;  // at most this many at once; none: all
  std::optional<uint16_t> port;
  std::optional<unsigned> com;
  std::optional<std::string> serialPath;
  std::optional<std::string> passwordFile;
  std::optional<uint32_t> window;  // bytes, within the engine's range, or BootEngine::kAutoNetWindow
  // write: only where the list holds no image of the file's program of its
  // version or newer.
  bool onlyIfOlder = false;
  bool anyProcessor = false;  // write a file whose SYSTEM no record of the list has
  // A JSON line per target appended to this file (maintenance_report.h).
  std::optional<std::string> reportFile;
  // Tries after a lost session, login, list or post-write check; given: the
  // job runs as one of several do (fleet_task.h), which retries. Default 2.
  std::optional<unsigned> retries;
  unsigned retryCount() const { return retries ? *retries : 2; }
  bool json = false;
  bool verbose = false;
  bool quiet = false;  // nothing but the result

  // SLOT was given as a number (not chosen by --program or --slot-version).
  bool slotByNumber() const { return !program && !slotVersion; }
  bool network() const { return !com && !serialPath; }
  // The job runs on several recorders: --ip, --com or --serial given more than
  // once, or --targets.
  bool severalTargets() const { return ips.size() > 1 || serialTargets.size() > 1 || targetsFile; }
};

// What a recorder job takes besides its link and the options every job has
// (the several-recorder ones included).
enum JobTakes : unsigned {
  kTakesLink = 0,  // nothing more
  kTakesSlot = 1,  // SLOT, --program, --slot-version, --expect-program, --expect-version
  kTakesFile = 2,  // FILE.tfw, --window, --only-if-older
  kAsksFirst = 4,  // a question on a terminal before it acts, and --yes
};

// A recorder job as the command line declares it, once: its parser, its help
// and the top help's line come from here, and a test holds the man page and
// the completion against it.
struct JobSpec {
  const char* name;
  const char* summary;  // its line in the top help
  unsigned takes;       // JobTakes
  const char* usage;
  const char* description;
  const char* examples;
};

// The recorder jobs (list, erase, boot, reset, write), in the help's order.
const std::vector<JobSpec>& RecorderJobs();
// The job of that name, nullptr for none.
const JobSpec* FindRecorderJob(const std::string& name);
// The options of a job before parsing: its name and what it takes.
JobOptions OptionsFor(const JobSpec& job);
// Every option the job's parser accepts ("--ip", "-h", ...).
std::vector<std::string> AcceptedOptions(const JobSpec& job);
// The old names among them, kept for the scripts that use them ("--version"
// of --slot-version): the help and the manual page name them, the completion
// offers the new name alone.
std::vector<std::string> OldOptionNames(const JobSpec& job);

// Reads the arguments after the job's name into *o, which says what the job
// takes. Empty when they are good (o->help set when help was asked for: what
// follows --help is not read); otherwise what is wrong, as the usage error says
// it, never with what follows an unknown option. "--opt=value" and "--opt
// value" are alike; of an option given twice the last holds. Reads nothing but
// its arguments and changes nothing but *o.
std::string ParseJobOptions(int argc, const char* const* argv, JobOptions* o);

// The --help of the job that *o describes (name and what it takes): its
// options and examples.
std::string JobHelp(const JobOptions& o);

// The jobs' help on --json and --quiet: where the records are described (the
// manual page's JSON OUTPUT, docs/cli-json.md).
extern const char kJsonHelp[];

}  // namespace cli
