#include "tools/job_options.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "engine/boot_engine.h"

namespace cli {

const char kJobHelp[] =
    "Usage: bootkiv-cli list [LINK] [--json] [--verbose]\n"
    "       bootkiv-cli erase SLOT [LINK] [--json] [--verbose]\n"
    "       bootkiv-cli boot SLOT [LINK] [--json] [--verbose]\n"
    "       bootkiv-cli reset [LINK] [--json] [--verbose]\n"
    "       bootkiv-cli write FILE.tfw [LINK] [--window BYTES] [--json] [--verbose]\n"
    "\n"
    "Each command opens a session with the recorder, waits for its firmware list\n"
    "(about 3 s), does its job, prints the outcome and closes the session:\n"
    "  list        print the firmware table\n"
    "  erase SLOT  erase slot SLOT (0-7), then print the list that the recorder\n"
    "              publishes afterwards (3 s later)\n"
    "  boot SLOT   boot the firmware in slot SLOT (0-7)\n"
    "  reset       restart the recorder's DSP1. The engine sends the restart when\n"
    "              the recorder answers its login; the restart itself has no\n"
    "              answer, so success only means that the restart was started and\n"
    "              that no failure followed within 1 s.\n"
    "  write FILE.tfw\n"
    "              check FILE.tfw as the engine does, before any connection (a\n"
    "              file that fails is refused with the engine's line); write it,\n"
    "              showing the progress on standard error (a bar on a terminal,\n"
    "              a line per 10 % otherwise); then wait for the new list and\n"
    "              check that it holds a record, new since the list before the\n"
    "              write, of the version and size the engine announced. What is\n"
    "              sent is what was checked: a private copy of FILE.tfw taken at\n"
    "              the check, in a folder of its own under $TMPDIR (else /tmp)\n"
    "              that is removed afterwards, so a change to FILE.tfw during the\n"
    "              write does not reach the recorder. Over the network the engine\n"
    "              sends a further copy, made beside that one and deleted\n"
    "              afterwards, so FILE.tfw's folder need not be writable; the\n"
    "              private folder needs room for two copies of the file. A write\n"
    "              may take 30 s + 1 s per 2000 bytes over COM, 60 s + 1 s per\n"
    "              1000 bytes over the network; then it is given up.\n"
    "  --window BYTES\n"
    "              (write over the network) the file sender's window: one burst\n"
    "              holds BYTES / 512 data packets of 256 bytes. From 512 to 8192;\n"
    "              default: the setting NetWindow, else 2048 (4 packets). A\n"
    "              recorder that accepts longer bursts is written faster with a\n"
    "              wider window.\n"
    "SLOT is a row of the list (its \"Слот\" column).\n"
    "\n"
    "LINK, one of:\n"
    "  --ip A.B.C.D   the recorder over UDP (default: the address stored by the\n"
    "                 window, else 127.0.0.1)\n"
    "  --port N       the bootloader's UDP port (default 3000)\n"
    "  --com N        COM port N (0-9999) instead of the network\n"
    "  --serial PATH  the serial device PATH instead of the network\n"
    "\n"
    "Over the network the recorder's password (exactly 6 characters) is read from\n"
    "--password-file FILE (one trailing newline dropped), else from the\n"
    "environment variable BOOTKIV_PASSWORD, else asked for on the terminal without\n"
    "echo. It is never taken from the command line. A COM session has no login.\n"
    "\n"
    "  --json         print the outcome as JSON on standard output: {\"ok\":true,\n"
    "                 \"command\", \"message\" (the engine's line), \"firmwares\": [{\"slot\",\n"
    "                 \"version\", \"system\", \"date\", \"wdate\", \"size\", \"program\",\n"
    "                 \"tags\": {NAME: VALUE}}]} or {\"ok\":false, \"command\", \"error\"};\n"
    "                 write adds \"version\", \"size\" and \"slot\" (the new record's row)\n"
    "  --verbose      print the engine's log and event lines on standard error\n"
    "\n"
    "Exit status: 0 done; 1 the recorder refused, the link failed or a time-out\n"
    "ended the job (the engine's line is printed); 2 a usage error. A run ends\n"
    "within about 10 s (a write: its own time on top).\n";

namespace {

// Decimal digits only (no sign or blanks), at most max.
bool ParseNumber(const char* text, unsigned long max, unsigned long* value) {
  if (!*text) return false;
  unsigned long v = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(*c - '0');
    if (v > max) return false;
  }
  *value = v;
  return true;
}

}  // namespace

std::string ParseJobOptions(int argc, const char* const* argv, JobOptions* o) {
  bool haveSlot = false;
  bool haveFile = false;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    auto value = [&](const char* option) -> const char* {
      if (std::strcmp(a, option) || i + 1 >= argc) return nullptr;
      return argv[++i];
    };
    unsigned long n = 0;
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      o->help = true;
      return std::string();
    } else if (!std::strcmp(a, "--json")) {
      o->json = true;
    } else if (!std::strcmp(a, "--verbose")) {
      o->verbose = true;
    } else if (const char* ip = value("--ip")) {
      in_addr address{};
      if (inet_pton(AF_INET, ip, &address) != 1) return std::string("--ip needs an address A.B.C.D, not '") + ip + "'";
      o->ip = ntohl(address.s_addr);
    } else if (const char* port = value("--port")) {
      if (!ParseNumber(port, 65535, &n) || n == 0)
        return std::string("--port needs a number from 1 to 65535, not '") + port + "'";
      o->port = static_cast<uint16_t>(n);
    } else if (const char* com = value("--com")) {
      if (!ParseNumber(com, 9999, &n)) return std::string("--com needs a number from 0 to 9999, not '") + com + "'";
      o->com = static_cast<unsigned>(n);
    } else if (const char* path = value("--serial")) {
      if (!*path) return "--serial needs a device path";
      o->serialPath = path;
    } else if (const char* file = value("--password-file")) {
      o->passwordFile = file;
    } else if (const char* window = o->takesWindow ? value("--window") : nullptr) {
      if (!ParseNumber(window, BootEngine::kMaxNetWindow, &n) || n < BootEngine::kMinNetWindow)
        return std::string("--window needs a number of bytes from ") + std::to_string(BootEngine::kMinNetWindow) +
               " to " + std::to_string(BootEngine::kMaxNetWindow) + ", not '" + window + "'";
      o->window = static_cast<uint32_t>(n);
    } else if (a[0] == '-' && a[1] != '\0') {
      return std::string("unknown option or missing value: '") + a + "'";
    } else if (o->takesSlot && !haveSlot) {
      if (!ParseNumber(a, 7, &n)) return std::string("SLOT must be a number from 0 to 7, not '") + a + "'";
      o->slot = static_cast<unsigned>(n);
      haveSlot = true;
    } else if (o->takesFile && !haveFile) {
      o->file = a;
      haveFile = true;
    } else {
      return std::string("unexpected argument '") + a + "'";
    }
  }
  if (o->takesSlot && !haveSlot) return "SLOT is missing";
  if (o->takesFile && !haveFile) return "FILE.tfw is missing";
  if (o->com && o->serialPath) return "--com and --serial exclude each other";
  if (!o->network() && (o->ip || o->port)) return "--ip and --port are for the network, not with --com or --serial";
  if (!o->network() && o->window) return "--window is for the network, not with --com or --serial";
  return std::string();
}

}  // namespace cli
