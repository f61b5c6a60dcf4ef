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
#include "tools/os/utf8_args.h"

namespace {

// The file commands, which read their own arguments and print their own help;
// the recorder jobs are job_options.h's table.
struct Command {
  const char* name;
  const char* summary;
  int (*main)(int argc, char** argv);
};

const Command kCommands[] = {
    {"console", "drive the boot engine with commands read from standard input", ConsoleMain},
    {"inspect", "check a firmware file as the engine does before writing it", InspectMain},
    {"pack", "build a firmware file from an image and its tags", PackMain},
};

const char kFooter[] =
    "Examples:\n"
    "  bootkiv-cli list --ip 192.168.1.10 --password-file pw.txt\n"
    "  bootkiv-cli write new.tfw --com 1\n"
    "  bootkiv-cli help erase\n"
    "\n"
    "LINK is --ip A.B.C.D [--port N] (default: the window's stored address, port\n"
    "3000), --com N or --serial PATH. The recorder password comes from\n"
    "--password-file FILE, BOOTKIV_PASSWORD or a prompt, never from the command line.\n"
    "\n"
    "Exit status: 0 done; 1 the job failed (the recorder refused, the link failed,\n"
    "a time-out, a file that does not pass); 2 a usage error; 130 interrupted\n"
    "(Ctrl-C), 143 terminated (SIGTERM).\n"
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
  for (const cli::JobSpec& job : cli::RecorderJobs()) app.add_subcommand(job.name, job.summary)->group("Commands");
  app.add_subcommand("help", "help COMMAND: print the help of COMMAND")->group("Commands");
  app.add_subcommand("version", "print the program's name and version")->group("Commands");
  app.footer(kFooter);
  return app.help();
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "bootkiv-cli: %s (try --help)\n", message.c_str());
  return cli::kExitUsage;
}

int Help(const char* name) {
  if (const cli::JobSpec* job = cli::FindRecorderJob(name)) {
    std::fputs(cli::JobHelp(cli::OptionsFor(*job)).c_str(), stdout);
    return cli::kExitDone;
  }
  const Command* c = Find(name);
  if (!c) return Usage("unknown command '" + std::string(name) + "'");
  char help[] = "--help";
  char* args[] = {help, nullptr};
  return c->main(1, args);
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
  if (const cli::JobSpec* job = cli::FindRecorderJob(first)) return cli::RunRecorderJob(*job, argc - 2, argv + 2);
  const Command* c = Find(first);
  if (!c) {
    // An option here is no command; its value, after '=', may be a secret typed by mistake.
    if (first.compare(0, 10, "--password") == 0) return Usage(args::kNoPasswordArgument);
    if (first[0] == '-') return Usage("unknown option '" + first.substr(0, first.find('=')) + "'");
    return Usage("unknown command '" + first + "'");
  }
  return c->main(argc - 2, argv + 2);
}
