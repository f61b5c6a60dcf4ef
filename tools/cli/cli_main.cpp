// bootkiv-cli: the boot engine without a window, for terminals and scripts.
// The top level only picks the command; each command reads its own arguments
// (with CLI11 as well) and answers its own --help.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "bootkiv_version.h"
#include "tools/args/arg_checks.h"
#include "tools/cli/cli_commands.h"
#include "tools/cli/exit_code.h"
#include "tools/cli/job_options.h"
#include "tools/cli/password_source.h"
#include "tools/jobs/fleet_job.h"
#include "tools/os/files.h"
#include "tools/os/settings_store.h"
#include "tools/os/utf8_args.h"
#include "tools/text/engine_text.h"

namespace {

struct Command {
  const char* name;
  const char* summary;
  int (*main)(int argc, char** argv);
  // A recorder job's shape, for its help; null for the others, which print their own.
  bool job, takesSlot, takesFile;
};

const Command kCommands[] = {
    {"console", "drive the boot engine with commands read from standard input", ConsoleMain, false, false, false},
    {"inspect", "check a firmware file as the engine does before writing it", InspectMain, false, false, false},
    {"pack", "build a firmware file from an image and its tags", PackMain, false, false, false},
    {"list", "print the recorder's firmware table", nullptr, true, false, false},
    {"erase", "erase a slot of the recorder, then print the new table", nullptr, true, true, false},
    {"boot", "boot the firmware in a slot of the recorder", nullptr, true, true, false},
    {"reset", "restart the recorder's DSP1", nullptr, true, false, false},
    {"write", "check and write a firmware file, then check the new table", nullptr, true, false, true},
};

const char kFooter[] =
    "Examples:\n"
    "  bootkiv-cli list --ip 192.168.1.10 --password-file pw.txt\n"
    "  bootkiv-cli write new.tfw --com 1\n"
    "  bootkiv-cli help erase\n"
    "\n"
    "LINK is --ip A.B.C.D [--port N] (default: the window's stored address, port 3000),\n"
    "--com N or --serial PATH. The recorder password comes from --password-file FILE,\n"
    "BOOTKIV_PASSWORD or a prompt, never from the command line.\n"
    "\n"
    "Exit status: 0 done; 1 the job failed (the recorder refused, the link failed,\n"
    "a time-out, a file that does not pass); 2 a usage error.\n"
    "\n"
    "Run 'bootkiv-cli help COMMAND' or 'bootkiv-cli COMMAND --help' for a command's\n"
    "options and examples.\n";

const Command* Find(const std::string& name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

std::string TopHelp() {
  CLI::App app(
      "The boot engine without a window: the recorder's firmware list, erase, boot,\n"
      "reset and write over UDP or a serial port, and the firmware file tools.\n",
      "bootkiv-cli");
  args::SetUsage(app, "bootkiv-cli COMMAND [ARGS]", 14);
  app.add_flag("--version", "print the program's name and version");
  for (const Command& c : kCommands) app.add_subcommand(c.name, c.summary)->group("Commands");
  app.add_subcommand("help", "help COMMAND: print the help of COMMAND")->group("Commands");
  app.add_subcommand("version", "print the program's name and version")->group("Commands");
  app.footer(kFooter);
  return app.help();
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "bootkiv-cli: %s (try --help)\n", message.c_str());
  return cli::kExitUsage;
}

cli::JobOptions Shape(const Command& c) {
  cli::JobOptions o;
  o.name = c.name;
  o.takesSlot = c.takesSlot;
  o.takesFile = o.takesWindow = c.takesFile;
  o.takesTargets = true;
  return o;
}

// A job's own help, when its arguments ask for it (the jobs' common frame
// knows only their usage lines together).
bool PrintedJobHelp(const Command& c, int argc, char** argv) {
  cli::JobOptions o = Shape(c);
  if (!cli::ParseJobOptions(argc, argv, &o).empty() || !o.help) return false;
  std::fputs(cli::JobHelp(o).c_str(), stdout);
  return true;
}

int Help(const char* name) {
  const Command* c = Find(name);
  if (!c) return Usage("unknown command '" + std::string(name) + "'");
  if (c->job) {
    std::fputs(cli::JobHelp(Shape(*c)).c_str(), stdout);
    return cli::kExitDone;
  }
  char help[] = "--help";
  char* args[] = {help, nullptr};
  return c->main(1, args);
}

// The settings store, read through the toolkit, which would wait on a FIFO
// without end: anything there but a regular file is refused unread.
int RefusedSettings() {
  for (const std::string& path : cli::os::SettingsFiles()) {
    const cli::os::PathKind kind = cli::os::KindOf(path);
    if (kind != cli::os::PathKind::kNone && kind != cli::os::PathKind::kRegular) {
      std::fprintf(stderr, "bootkiv-cli: the settings file '%s' is not a regular file\n",
                   cli::PrintableText(path).c_str());
      return cli::kExitUsage;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any argument, variable or file is read: no other process of the
  // user may read this one's memory or its environment (BOOTKIV_PASSWORD),
  // however long a later step waits.
  cli::KeepSecretsFromDumps();
  const cli::os::Utf8Args utf8(&argc, &argv);
  if (argc < 2) {
    std::fputs(TopHelp().c_str(), stderr);
    return cli::kExitUsage;
  }
  const std::string first = argv[1];
  if (first == "--help" || first == "-h" || (first == "help" && argc == 2)) {
    std::fputs(TopHelp().c_str(), stdout);
    return cli::kExitDone;
  }
  if (first == "help") return argc == 3 ? Help(argv[2]) : Usage("help takes one COMMAND");
  if (first == "--version" || first == "version") {
    if (argc > 2) return Usage(first + " takes no arguments");
    std::printf("bootkiv-cli %s\n", kBootKivVersion);
    return cli::kExitDone;
  }
  const Command* c = Find(first);
  if (!c) {
    // An option here is no command; its value, after '=', may be a secret typed by mistake.
    if (first.compare(0, 10, "--password") == 0) return Usage(args::kNoPasswordArgument);
    if (first[0] == '-') return Usage("unknown option '" + first.substr(0, first.find('=')) + "'");
    return Usage("unknown command '" + first + "'");
  }
  if (c->job && PrintedJobHelp(*c, argc - 2, argv + 2)) return cli::kExitDone;
  if (c->job)
    if (int code = RefusedSettings()) return code;
  if (c->job) return cli::RunRecorderJob(cli::FleetKindOf(c->name), c->name, argc - 2, argv + 2);
  return c->main(argc - 2, argv + 2);
}
