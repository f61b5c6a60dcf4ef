// bootkiv-cli: the boot engine without a window, for terminals and scripts.
#include <cstdio>
#include <cstring>

#include "tools/cli_commands.h"

namespace {
const char kUsage[] =
    "Usage: bootkiv-cli COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  console [--linger-ms N]   drive the boot engine with commands read from standard input\n"
    "  inspect FILE.tfw          check a firmware file as the engine does before writing it\n"
    "  pack --image IMAGE -o OUT.tfw NAME=VALUE...\n"
    "                            build a firmware file from an image and its tags\n"
    "  list [LINK]               print the recorder's firmware table\n"
    "  erase SLOT [LINK]         erase a slot of the recorder, then print the new table\n"
    "  boot SLOT [LINK]          boot the firmware in a slot of the recorder\n"
    "  reset [LINK]              restart the recorder's DSP1\n"
    "  write FILE.tfw [LINK]     check and write a firmware file, then check the new table\n"
    "\n"
    "LINK is --ip A.B.C.D [--port N] (default: the window's stored address, port 3000),\n"
    "--com N or --serial PATH. The recorder password comes from --password-file FILE,\n"
    "BOOTKIV_PASSWORD or a prompt, never from the command line.\n"
    "\n"
    "Run 'bootkiv-cli COMMAND --help' for a command's details.\n";
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const char* command = argv[1];
  if (!std::strcmp(command, "--help") || !std::strcmp(command, "-h") || !std::strcmp(command, "help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!std::strcmp(command, "console")) return ConsoleMain(argc - 2, argv + 2);
  if (!std::strcmp(command, "inspect")) return InspectMain(argc - 2, argv + 2);
  if (!std::strcmp(command, "pack")) return PackMain(argc - 2, argv + 2);
  if (!std::strcmp(command, "list")) return ListMain(argc - 2, argv + 2);
  if (!std::strcmp(command, "erase")) return EraseMain(argc - 2, argv + 2);
  if (!std::strcmp(command, "boot")) return BootMain(argc - 2, argv + 2);
  if (!std::strcmp(command, "reset")) return ResetMain(argc - 2, argv + 2);
  if (!std::strcmp(command, "write")) return WriteMain(argc - 2, argv + 2);
  std::fprintf(stderr, "bootkiv-cli: unknown command '%s' (try --help)\n", command);
  return 2;
}
