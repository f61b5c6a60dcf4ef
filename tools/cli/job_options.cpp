#include "tools/cli/job_options.h"

#include <sstream>

#include "engine/boot_engine.h"
#include "engine/strutil.h"
#include "tools/args/arg_checks.h"

namespace cli {

namespace {

const char kLinkFooter[] =
    "LINK, one of:\n"
    "  --ip A.B.C.D [--port N]  the recorder over UDP (default: the address stored by\n"
    "                           the window, else 127.0.0.1; port 3000)\n"
    "  --com N                  COM port N instead of the network\n"
    "  --serial PATH            the serial device PATH instead of the network\n"
    "Several recorders at once: --ip, --com or --serial given again, or --targets\n"
    "FILE; each has its own session, the results come as each ends, and the exit\n"
    "status is 0 only when every one succeeded.\n"
    "\n"
    "Over the network the recorder's password (exactly 6 characters) is read from\n"
    "--password-file FILE (one trailing newline dropped), else from the\n"
    "environment variable BOOTKIV_PASSWORD, else asked for on the terminal without\n"
    "echo. It is never taken from the command line. A COM session has no login.\n"
    "\n";

const char kExitFooter[] =
    "Exit status: 0 done; 1 the recorder refused, the link failed or a time-out\n"
    "ended the job (the engine's line is printed); 2 a usage error; 130 after\n"
    "Ctrl-C, 143 after SIGTERM. A run ends within about 10 s (a write: its own\n"
    "time on top).\n";

// M.m.b as versionFromString reads it, written back without leading zeros so
// that it compares as text with the list's versions.
bool ReadVersion(const std::string& text, std::string* version) {
  const std::optional<uint32_t> word = versionFromString(text);
  if (!word) return false;
  *version = versionToString(*word);
  return true;
}

// --window: a number of bytes in the engine's range, or auto.
CLI::Validator WindowCheck() {
  const CLI::Validator bytes =
      args::DecimalCheck(BootEngine::kMinNetWindow, BootEngine::kMaxNetWindow, "a number of bytes", false);
  return CLI::Validator(
      [bytes](std::string& text) {
        if (text == "auto") return std::string();
        std::string copy = text;
        const std::string error = bytes(copy);
        return error.empty() ? error : error + " or auto, not '" + text + "'";
      },
      bytes.get_description() + "|auto");
}

CLI::Validator VersionCheck() {
  return CLI::Validator(
      [](std::string& text) {
        std::string ignored;
        return ReadVersion(text, &ignored) ? std::string() : "must be a version M.m.b, not '" + text + "'";
      },
      "");
}

// A target of a job that takes several: an address, with its port or not.
CLI::Validator TargetCheck() {
  return CLI::Validator(
      [](std::string& text) {
        Target ignored;
        if (ReadTargetAddress(text, &ignored)) return std::string();
        // Without a port, the single job's words.
        const char* form = text.find(':') == std::string::npos ? "A.B.C.D" : "A.B.C.D[:PORT]";
        return "must be an address " + std::string(form) + ", not '" + text + "'";
      },
      "");
}

// The text values as read; turned into JobOptions' fields once all are good.
struct Values {
  std::string slot, file, port, passwordFile, window;
  std::vector<std::string> ips, coms, serials;
  std::string targetsFile, parallel, reportFile, retries;
  bool onlyIfOlder = false;
  bool anyProcessor = false;
  std::string program, version, expectProgram, expectVersion;
  bool json = false, verbose = false, quiet = false, yes = false;
};

CLI::Option* Last(CLI::Option* option) { return option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast); }

void Build(CLI::App& app, const JobOptions& o, Values* v) {
  const JobSpec* found = FindRecorderJob(o.name);
  const JobSpec job = found ? *found : JobSpec{o.name, "", 0, "", "", ""};
  app.name(std::string("bootkiv-cli ") + o.name);
  app.description(std::string(job.description) + "\n");
  app.footer(std::string("Examples:\n") + job.examples + "\n" + kLinkFooter + kJsonHelp + "\n" + kExitFooter);
  app.allow_extras();
  args::SetUsage(app, job.usage, 28);
  if (o.takesSlot)
    app.add_option("SLOT", v->slot, "the slot, a row of the list;\nor choose it by --program or --version")
        ->type_name("N")
        ->check(args::DecimalCheck(0, 7));
  if (o.takesFile) app.add_option("FILE.tfw", v->file, "the firmware file to write")->type_name("");
  {
    // Each --ip takes one value, so that a SLOT or FILE.tfw after it stays one.
    app.add_option("--ip", v->ips, "the recorder's address, with :PORT or not; given\nagain, one more recorder")
        ->allow_extra_args(false)
        ->type_name("A.B.C.D")
        ->check(TargetCheck());
    Last(app.add_option("--targets", v->targetsFile,
                        "the recorders listed in FILE: a line each, ADDRESS[:PORT]\n"
                        "[PASSWORD-FILE]; '#' comments and blank lines ignored"))
        ->type_name("FILE")
        ->check(args::NotEmpty("a file name"));
    Last(app.add_option("--parallel", v->parallel, "(several recorders) at most N at once; default: all"))
        ->type_name("N")
        ->check(args::DecimalCheck(1, 100000));
  }
  Last(app.add_option("--port", v->port, "the bootloader's UDP port (default 3000)"))
      ->type_name("N")
      ->check(args::DecimalCheck(1, 65535));
  {
    app.add_option("--com", v->coms, "COM port N instead of the network; given again, one\nmore recorder")
        ->allow_extra_args(false)
        ->type_name("N")
        ->check(args::DecimalCheck(0, 9999));
    app.add_option("--serial", v->serials,
                   "the serial device PATH instead of the network; given\nagain, one more recorder")
        ->allow_extra_args(false)
        ->type_name("PATH")
        ->check(args::NotEmpty("a device path"));
  }
  Last(app.add_option("--password-file", v->passwordFile, "the recorder's password from FILE"))->type_name("FILE");
  if (o.takesWindow)
    Last(app.add_option("--window", v->window,
                        "(network) the file sender's window: a burst of BYTES / 512 packets, or\n"
                        "auto: from 2048 up to 8192 while every packet passes;\n"
                        "default: the setting NetWindow, else 2048"))
        ->type_name("BYTES")
        ->check(WindowCheck());
  if (o.takesSlot) {
    Last(app.add_option("--program", v->program, "choose the slot whose record is of program NAME"))
        ->type_name("NAME")
        ->check(args::NotEmpty("a name"));
    Last(app.add_option("--version", v->version, "choose the slot whose record is of version M.m.b"))
        ->type_name("M.m.b")
        ->check(VersionCheck());
    Last(app.add_option("--expect-program", v->expectProgram, "refuse unless the slot holds program NAME"))
        ->type_name("NAME")
        ->check(args::NotEmpty("a name"));
    Last(app.add_option("--expect-version", v->expectVersion, "refuse unless the slot holds version M.m.b"))
        ->type_name("M.m.b")
        ->check(VersionCheck());
  }
  if (o.takesFile)
    app.add_flag("--only-if-older", v->onlyIfOlder,
                 "write only where the list holds no image of the file's\nprogram of its version or newer")
        ->disable_flag_override();
  if (o.takesFile)
    app.add_flag("--any-processor", v->anyProcessor,
                 "write even where no image of the list is for the file's\nprocessor (its SYSTEM tag)")
        ->disable_flag_override();
  Last(app.add_option("--retries", v->retries,
                      "a session, login or list lost (a datagram, not a refusal):\n"
                      "try again up to N times on a new session; default 2,\n"
                      "0 on one recorder without --targets, --report, --only-if-older"))
      ->type_name("N")
      ->check(args::DecimalCheck(0, 100));
  Last(app.add_option("--report", v->reportFile,
                      "append a JSON line per recorder to FILE: what was done\nto which recorder, and how it ended"))
      ->type_name("FILE")
      ->check(args::NotEmpty("a file name"));
  if (job.takes & kAsksFirst)
    app.add_flag("--yes", v->yes, "erase without asking (a terminal is asked otherwise)")->disable_flag_override();
  app.add_flag("--json", v->json, "JSON Lines on standard output: the lines, the progress, the result")
      ->disable_flag_override();
  app.add_flag("--verbose", v->verbose, "print the engine's log and event lines on standard error")
      ->disable_flag_override();
  app.add_flag("--quiet", v->quiet, "print nothing but the result")->disable_flag_override();
}

uint32_t Decimal(const std::string& text) {
  uint64_t v = 0;
  args::ReadDecimal(text, 0, UINT32_MAX, &v);
  return static_cast<uint32_t>(v);
}

std::string Fill(const CLI::App& app, const Values& v, JobOptions* o) {
  auto given = [&](const char* name) { return app.get_option(name)->count() > 0; };
  const bool slotGiven = o->takesSlot && given("SLOT");
  if (slotGiven) o->slot = Decimal(v.slot);
  if (o->takesFile && given("FILE.tfw")) o->file = v.file;
  if (given("--port")) o->port = static_cast<uint16_t>(Decimal(v.port));
  {
    o->ips.clear();
    for (const std::string& text : v.ips) {
      Target target;
      ReadTargetAddress(text, &target);
      o->ips.push_back(target);
    }
    // One target is the job as it always was: its address, and its own port for --port.
    if (!o->ips.empty()) {
      o->ip = o->ips.back().ip;
      if (o->ips.back().port) o->port = o->ips.back().port;
    }
    if (given("--targets")) o->targetsFile = v.targetsFile;
    if (given("--parallel")) o->parallel = Decimal(v.parallel);
  }
  {
    o->serialTargets.clear();
    for (const std::string& text : v.coms) {
      Target target;
      target.com = Decimal(text);
      o->serialTargets.push_back(target);
    }
    for (const std::string& text : v.serials) {
      Target target;
      target.serialPath = text;
      o->serialTargets.push_back(target);
    }
    // One target is the job as it always was; of several the last stands for
    // the link's kind (--com and --serial together stay refused below).
    if (!v.coms.empty()) o->com = Decimal(v.coms.back());
    if (!v.serials.empty()) o->serialPath = v.serials.back();
    if (given("--report")) o->reportFile = v.reportFile;
    if (given("--retries")) o->retries = Decimal(v.retries);
  }
  o->onlyIfOlder = v.onlyIfOlder;
  o->anyProcessor = v.anyProcessor;
  if (given("--password-file")) o->passwordFile = v.passwordFile;
  if (o->takesWindow && given("--window"))
    o->window = v.window == "auto" ? BootEngine::kAutoNetWindow : Decimal(v.window);
  std::string version;
  if (o->takesSlot) {
    if (given("--program")) o->program = v.program;
    if (given("--expect-program")) o->expectProgram = v.expectProgram;
    if (given("--version") && ReadVersion(v.version, &version)) o->version = version;
    if (given("--expect-version") && ReadVersion(v.expectVersion, &version)) o->expectVersion = version;
  }
  o->json = v.json;
  o->verbose = v.verbose;
  o->quiet = v.quiet;
  o->yes = v.yes;

  // CLI11 leaves the "--" that ends the options among what it did not take.
  for (const std::string& extra : app.remaining())
    if (extra != "--") return "unexpected argument '" + extra + "'";
  if (o->takesSlot && int(slotGiven) + int(bool(o->program)) + int(bool(o->version)) > 1)
    return "choose the slot one way: SLOT, --program or --version";
  if (o->takesSlot && !slotGiven && o->slotByNumber()) return "SLOT is missing";
  if (o->takesFile && !given("FILE.tfw")) return "FILE.tfw is missing";
  if (o->com && o->serialPath) return "--com and --serial exclude each other";
  if (!o->network() && (o->ip || o->port)) return "--ip and --port are for the network, not with --com or --serial";
  if (!o->network() && o->targetsFile) return "--targets is for the network, not with --com or --serial";
  if (o->targetsFile && !o->ips.empty()) return "--ip and --targets exclude each other";
  if (!o->network() && o->window) return "--window is for the network, not with --com or --serial";
  return std::string();
}

}  // namespace

const JobSpec kRecorderJobs[] = {
    {"list", "print the recorder's firmware table", kTakesLink, "bootkiv-cli list [LINK] [OPTIONS]",
     "Opens a session with the recorder, waits for its firmware list (about 3 s),\n"
     "prints the firmware table and closes the session.",
     "  bootkiv-cli list --ip 192.168.1.10 --password-file pw.txt\n"
     "  BOOTKIV_PASSWORD=... bootkiv-cli list --json\n"
     "  bootkiv-cli list --targets fleet.txt --parallel 4 --password-file pw.txt\n"},
    {"erase", "erase a slot of the recorder, then print the new table", kTakesSlot | kAsksFirst,
     "bootkiv-cli erase (SLOT | --program NAME | --version M.m.b) [LINK] [OPTIONS]",
     "Opens a session with the recorder, waits for its firmware list (about 3 s),\n"
     "erases one slot, then prints the list that the recorder publishes\n"
     "afterwards (3 s later). SLOT is a row of the list (its \"Слот\" or \"Slot\"\n"
     "column).",
     "  bootkiv-cli erase 3 --ip 192.168.1.10 --password-file pw.txt\n"
     "  bootkiv-cli erase --program \"KIV interface unit\" --expect-version 1.1.7 --com 1 --yes\n"},
    {"boot", "boot the firmware in a slot of the recorder", kTakesSlot,
     "bootkiv-cli boot (SLOT | --program NAME | --version M.m.b) [LINK] [OPTIONS]",
     "Opens a session with the recorder, waits for its firmware list (about 3 s)\n"
     "and boots the firmware in one slot. SLOT is a row of the list (its \"Слот\"\n"
     "or \"Slot\" column).",
     "  bootkiv-cli boot 1 --ip 192.168.1.10\n"
     "  bootkiv-cli boot --version 2.0.16 --serial /dev/ttyUSB0\n"},
    {"reset", "restart the recorder's DSP1", kTakesLink, "bootkiv-cli reset [LINK] [OPTIONS]",
     "Restarts the recorder's DSP1. The engine sends the restart when the recorder\n"
     "answers its login; the restart itself has no answer, so success only means\n"
     "that the restart was started and that no failure followed within 1 s.",
     "  bootkiv-cli reset --ip 192.168.1.10 --password-file pw.txt\n"},
    {"write", "check and write a firmware file, then check the new table", kTakesFile,
     "bootkiv-cli write FILE.tfw [LINK] [--window BYTES|auto] [OPTIONS]",
     "Checks FILE.tfw as the engine does, before any connection (a file that fails\n"
     "is refused with its cause: missing, not readable, a folder, not a firmware\n"
     "file, no room for the copies, or the engine's line); writes it, showing the\n"
     "progress on standard error (a bar on a terminal, a line per 10 % otherwise);\n"
     "then waits for the new list and checks that it holds a record, new since\n"
     "the list before the write, of the version and size the engine announced.\n"
     "What is sent is what was checked: a private copy of FILE.tfw taken at the\n"
     "check, in a folder of its own under $TMPDIR (else /tmp) that is removed\n"
     "afterwards, so a change to FILE.tfw during the write does not reach the\n"
     "recorder. Over the network the engine sends a further copy, made beside that\n"
     "one and deleted afterwards, so FILE.tfw's folder need not be writable; the\n"
     "private folder needs room for two copies of the file. A write may take\n"
     "30 s + 1 s per 2000 bytes over COM, 60 s + 1 s per 1000 bytes over the\n"
     "network; then it is given up.",
     "  bootkiv-cli write new.tfw --ip 192.168.1.10 --window 4096\n"
     "  bootkiv-cli write new.tfw --com 1 --json\n"
     "  bootkiv-cli write new.tfw --targets bench.txt --only-if-older --report log.jsonl\n"},
};

const std::vector<JobSpec>& RecorderJobs() {
  static const std::vector<JobSpec> jobs(std::begin(kRecorderJobs), std::end(kRecorderJobs));
  return jobs;
}

const JobSpec* FindRecorderJob(const std::string& name) {
  for (const JobSpec& job : RecorderJobs())
    if (name == job.name) return &job;
  return nullptr;
}

JobOptions OptionsFor(const JobSpec& job) {
  JobOptions o;
  o.name = job.name;
  o.takesSlot = job.takes & kTakesSlot;
  o.takesFile = o.takesWindow = job.takes & kTakesFile;
  return o;
}

std::vector<std::string> AcceptedOptions(const JobSpec& job) {
  CLI::App app;
  Values values;
  Build(app, OptionsFor(job), &values);
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

std::string ParseJobOptions(int argc, const char* const* argv, JobOptions* o) {
  CLI::App app;
  Values values;
  Build(app, *o, &values);
  std::vector<std::string> list(argv, argv + argc);
  bool help = false;
  const std::string error = args::ScreenAndParse(app, list, &help);
  if (help) {
    o->help = true;
    return std::string();
  }
  if (!error.empty()) return error;
  return Fill(app, values, o);
}

std::string JobHelp(const JobOptions& o) {
  CLI::App app;
  Values values;
  Build(app, o, &values);
  return app.help();
}

const char kJsonHelp[] =
    "--json prints JSON Lines on standard output: the engine's lines, the\n"
    "progress and last the result record; --quiet prints the result only (list:\n"
    "the table), errors still on standard error. Every record, key and error\n"
    "code: JSON OUTPUT in bootkiv-cli(1), and docs/cli-json.md (in\n"
    "/usr/share/doc/bootkiv-cli/docs).\n";

}  // namespace cli
