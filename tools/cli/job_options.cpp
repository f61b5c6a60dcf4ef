#include "tools/cli/job_options.h"

#include <sstream>

#include "engine/boot_engine.h"
#include "engine/strutil.h"
#include "tools/args/arg_checks.h"

namespace cli {

namespace {

// What every job's help ends with; the details are the manual page's.
const char kLinkFooter[] =
    "LINK: --ip (default: the address the window stored, else 127.0.0.1), --com or\n"
    "--serial. The password (6 characters) comes from --password-file, else\n"
    "BOOTKIV_PASSWORD, else a prompt without echo; never from the command line.\n";

const char kExitFooter[] =
    "Exit status: 0 done (by every recorder); 1 the job failed; 2 a usage error;\n"
    "130 after Ctrl-C, 143 after SIGTERM.\n";

// The options of several recorders at once, told in a paragraph of their own.
std::string SeveralFooter(const JobOptions& o) {
  return std::string(
             "Several recorders: --ip, --com or --serial again, or --targets FILE (a line\n"
             "each: ADDRESS[:PORT] [PASSWORD-FILE]); --parallel N: at most N at once;\n"
             "--report FILE: a JSON line appended per recorder; --retries N: new sessions\n"
             "after a loss, never a refusal (default 2; 0 on one recorder without ") +
         (o.takesFile ? "--targets,\n--report or --only-if-older).\n" : "--targets\nor --report).\n");
}

// The group of the options that the footer's paragraph tells (a hidden group,
// "", would leave them without a name in their errors).
const char kToldBelow[] = "Told below";

// The usage formatter that leaves out the positionals (the usage line and the
// description name them) and the options told in the footer, and the blank
// lines that CLI11 leaves for them and at the end.
class JobHelpFormatter : public args::detail::UsageFormatter {
 public:
  using UsageFormatter::UsageFormatter;
  std::string make_positionals(const CLI::App*) const override { return std::string(); }
  std::string make_group(std::string group, bool positional, std::vector<const CLI::Option*> options) const override {
    if (group == kToldBelow) return std::string();
    return UsageFormatter::make_group(std::move(group), positional, std::move(options));
  }
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    std::string help = UsageFormatter::make_help(app, std::move(name), mode);
    const size_t blanks = help.find("\n\n\n");
    if (blanks != std::string::npos) help.erase(blanks, 1);
    if (help.size() >= 2 && help.compare(help.size() - 2, 2, "\n\n") == 0) help.pop_back();
    return help;
  }
};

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
  std::string program, slotVersion, expectProgram, expectVersion;
  bool json = false, verbose = false, quiet = false, yes = false;
};

CLI::Option* Last(CLI::Option* option) { return option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast); }

void Build(CLI::App& app, const JobOptions& o, Values* v) {
  const JobSpec* found = FindRecorderJob(o.name);
  const JobSpec job = found ? *found : JobSpec{o.name, "", 0, "", "", ""};
  app.name(std::string("bootkiv-cli ") + o.name);
  app.description(std::string(job.description) + "\n");
  app.footer(std::string("Examples:\n") + job.examples + "\n" + SeveralFooter(o) + kLinkFooter + kJsonHelp +
             kExitFooter);
  app.allow_extras();
  // The help fits a terminal of 80 columns and 40 rows: the usage line and the
  // description name SLOT and FILE.tfw, the footer the several-recorder
  // options.
  auto formatter = std::make_shared<JobHelpFormatter>(job.usage);
  formatter->column_width(26);
  app.formatter(formatter);
  if (o.takesSlot)
    app.add_option("SLOT", v->slot, "a row of the list")->type_name("N")->check(args::DecimalCheck(0, 7));
  if (o.takesFile) app.add_option("FILE.tfw", v->file, "the firmware file to write")->type_name("");
  // Each --ip, --com and --serial takes one value, so that a SLOT or FILE.tfw
  // after it stays one.
  app.add_option("--ip", v->ips, "the recorder over UDP, with :PORT or not")
      ->allow_extra_args(false)
      ->type_name("A.B.C.D")
      ->check(TargetCheck());
  Last(app.add_option("--port", v->port, "the bootloader's UDP port (default 3000)"))
      ->type_name("N")
      ->check(args::DecimalCheck(1, 65535));
  app.add_option("--com", v->coms, "COM port N instead of the network")
      ->allow_extra_args(false)
      ->type_name("N")
      ->check(args::DecimalCheck(0, 9999));
  app.add_option("--serial", v->serials, "the serial device PATH instead of the network")
      ->allow_extra_args(false)
      ->type_name("PATH")
      ->check(args::NotEmpty("a device path"));
  Last(app.add_option("--password-file", v->passwordFile, "the recorder's password from FILE"))->type_name("FILE");
  if (o.takesWindow)
    Last(app.add_option("--window", v->window,
                        "(network) a burst of BYTES/512 packets, or auto: 2048\n"
                        "up to 8192 while all pass; default NetWindow, 2048"))
        ->type_name("BYTES")
        ->check(WindowCheck());
  if (o.takesSlot) {
    Last(app.add_option("--program", v->program, "choose the slot whose record is of program NAME"))
        ->type_name("NAME")
        ->check(args::NotEmpty("a name"));
    // --version was its first name; it stays for the scripts that use it.
    Last(app.add_option("--slot-version,--version", v->slotVersion,
                        "choose the slot of version M.m.b (old name: --version)"))
        ->type_name("M.m.b")
        ->check(VersionCheck());
    Last(app.add_option("--expect-program", v->expectProgram, "refuse unless the slot holds program NAME"))
        ->type_name("NAME")
        ->check(args::NotEmpty("a name"));
    Last(app.add_option("--expect-version", v->expectVersion, "refuse unless the slot holds version M.m.b"))
        ->type_name("M.m.b")
        ->check(VersionCheck());
  }
  if (o.takesFile) {
    app.add_flag("--only-if-older", v->onlyIfOlder, "skip a recorder that holds the program as new or newer")
        ->disable_flag_override();
    app.add_flag("--any-processor", v->anyProcessor, "write even where no image is for the file's SYSTEM")
        ->disable_flag_override();
  }
  if (job.takes & kAsksFirst)
    app.add_flag("--yes", v->yes, "erase without asking (a terminal is asked otherwise)")->disable_flag_override();
  // Several recorders, the record of what was done and the retries: the
  // footer's paragraph.
  Last(app.add_option("--targets", v->targetsFile))
      ->type_name("FILE")
      ->check(args::NotEmpty("a file name"))
      ->group(kToldBelow);
  Last(app.add_option("--parallel", v->parallel))
      ->type_name("N")
      ->check(args::DecimalCheck(1, 100000))
      ->group(kToldBelow);
  Last(app.add_option("--report", v->reportFile))
      ->type_name("FILE")
      ->check(args::NotEmpty("a file name"))
      ->group(kToldBelow);
  Last(app.add_option("--retries", v->retries))->type_name("N")->check(args::DecimalCheck(0, 100))->group(kToldBelow);
  app.add_flag("--json", v->json, "JSON Lines on standard output")->disable_flag_override();
  app.add_flag("--verbose", v->verbose, "the engine's log and event lines on standard error")->disable_flag_override();
  app.add_flag("--quiet", v->quiet, "nothing but the result")->disable_flag_override();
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
    if (given("--slot-version") && ReadVersion(v.slotVersion, &version)) o->slotVersion = version;
    if (given("--expect-version") && ReadVersion(v.expectVersion, &version)) o->expectVersion = version;
  }
  o->json = v.json;
  o->verbose = v.verbose;
  o->quiet = v.quiet;
  o->yes = v.yes;

  // CLI11 leaves the "--" that ends the options among what it did not take.
  for (const std::string& extra : app.remaining())
    if (extra != "--") return "unexpected argument '" + extra + "'";
  if (o->takesSlot && int(slotGiven) + int(bool(o->program)) + int(bool(o->slotVersion)) > 1)
    return "choose the slot one way: SLOT, --program or --slot-version";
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

// The descriptions say what a job does; its limits and the files it makes are
// the manual page's.
const JobSpec kRecorderJobs[] = {
    {"list", "print the recorder's firmware table", kTakesLink, "bootkiv-cli list [LINK] [OPTIONS]",
     "Reads the recorder's firmware list and prints it as a table.",
     "  bootkiv-cli list --ip 192.168.1.10 --password-file pw.txt\n"
     "  BOOTKIV_PASSWORD=... bootkiv-cli list --json\n"
     "  bootkiv-cli list --targets fleet.txt --parallel 4 --password-file pw.txt\n"},
    {"erase", "erase a slot of the recorder, then print the new table", kTakesSlot | kAsksFirst,
     "bootkiv-cli erase (SLOT | --program NAME | --slot-version M.m.b)\n"
     "                         [LINK] [OPTIONS]",
     "Reads the recorder's firmware list, erases one slot (SLOT 0-7: a row of the\n"
     "list), then reads the list again and prints it.",
     "  bootkiv-cli erase 3 --expect-version 1.5.12 --ip 192.168.1.10\n"
     "  bootkiv-cli erase --program \"KIV interface unit\" --com 1 --yes\n"},
    {"boot", "boot the firmware in a slot of the recorder", kTakesSlot,
     "bootkiv-cli boot (SLOT | --program NAME | --slot-version M.m.b)\n"
     "                        [LINK] [OPTIONS]",
     "Reads the recorder's firmware list and boots the firmware in one slot (SLOT\n"
     "0-7: a row of the list).",
     "  bootkiv-cli boot 1 --ip 192.168.1.10\n"
     "  bootkiv-cli boot --slot-version 2.0.16 --serial /dev/ttyUSB0\n"},
    {"reset", "restart the recorder's DSP1", kTakesLink, "bootkiv-cli reset [LINK] [OPTIONS]",
     "Restarts the recorder's DSP1 once it answers the login. The restart has no\n"
     "answer: success means it was started and no failure followed within 1 s.",
     "  bootkiv-cli reset --ip 192.168.1.10 --password-file pw.txt\n"},
    {"write", "check and write a firmware file, then check the new table", kTakesFile,
     "bootkiv-cli write FILE.tfw [LINK] [--window BYTES|auto] [OPTIONS]",
     "Checks FILE.tfw before connecting (refused with its cause), writes a private\n"
     "copy of it with the progress on standard error, then checks that the new\n"
     "list holds the image. Copies, room and time limits: bootkiv-cli(1).",
     "  bootkiv-cli write new.tfw --ip 192.168.1.10 --window 4096\n"
     "  bootkiv-cli write new.tfw --com 1 --json\n"
     "  bootkiv-cli write new.tfw --targets bench.txt --only-if-older --report r.jsonl\n"},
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

namespace {

// The names of every option of job's parser that take(option) picks.
template <typename Take>
std::vector<std::string> NamesOf(const JobSpec& job, Take take) {
  CLI::App app;
  Values values;
  Build(app, OptionsFor(job), &values);
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) take(*option, &names);
  return names;
}

}  // namespace

std::vector<std::string> AcceptedOptions(const JobSpec& job) {
  return NamesOf(job, [](const CLI::Option& option, std::vector<std::string>* names) {
    for (const std::string& name : option.get_lnames()) names->push_back("--" + name);
    for (const std::string& name : option.get_snames()) names->push_back("-" + name);
  });
}

std::vector<std::string> OldOptionNames(const JobSpec& job) {
  // A long name after an option's first is an old one, still accepted.
  return NamesOf(job, [](const CLI::Option& option, std::vector<std::string>* names) {
    const std::vector<std::string>& longNames = option.get_lnames();
    for (size_t i = 1; i < longNames.size(); ++i) names->push_back("--" + longNames[i]);
  });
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

const char kJsonHelp[] = "Records, keys, error codes: JSON OUTPUT in bootkiv-cli(1), docs/cli-json.md.\n";

}  // namespace cli
