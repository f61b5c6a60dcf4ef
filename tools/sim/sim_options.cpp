#include "tools/sim/sim_options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace sim {

const char kSimHelp[] =
    "Usage: bootkiv-sim [options]\n"
    "\n"
    "A simulated recorder for the boot engine: its bootloader on UDP and, with\n"
    "--serial-pty, on a pseudo-terminal.\n"
    "  --listen ADDRESS      IPv4 address to listen on (default 127.0.0.1)\n"
    "  --port N              UDP port of the bootloader (default 3000; 0 picks a free one)\n"
    "  --serial-pty          also speak the framed serial link on a new pseudo-terminal;\n"
    "                        its device path is printed, to be given to BOOTKIV_COM<n>\n"
    "  --password-file FILE  the recorder's password: the file's first line, six\n"
    "                        characters (default 123456; never given on the command line)\n"
    "  --secrets-file FILE   login seed (8 hex digits) and restart pattern (32 hex\n"
    "                        digits) on two lines (default: the program's own)\n"
    "  --modules             recorder state 6, with modules in slots 1-4\n"
    "  --refuse-boot CODE    refuse every boot with error CODE (0-255)\n"
    "  --loss P              lose each packet in and out with probability P (0-1)\n"
    "  --seed S              seed of the losses and challenges (default: random)\n"
    "  --silent-after N      answer nothing after N packets (pings included)\n"
    "  --drop-chunk R:C      leave out chunk C of list record R the first time it is sent\n"
    "  --verbose             one line per event on standard error\n"
    "It prints 'udp ADDRESS:PORT' (and 'pty PATH') on standard output once ready,\n"
    "and runs until interrupted.\n";

namespace {

bool ParseUnsigned(const char* text, uint64_t max, uint64_t* value) {
  if (!std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || *end || v > max) return false;
  *value = v;
  return true;
}

bool ParseProbability(const char* text, double* value) {
  if (!std::isdigit(static_cast<unsigned char>(text[0])) && text[0] != '.') return false;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (*end || !(v >= 0.0 && v <= 1.0)) return false;
  *value = v;
  return true;
}

bool ParseDropChunk(const char* text, uint8_t* record, uint8_t* chunk) {
  const char* colon = std::strchr(text, ':');
  if (!colon) return false;
  std::string r(text, colon);
  uint64_t rv = 0, cv = 0;
  if (!ParseUnsigned(r.c_str(), 255, &rv) || !ParseUnsigned(colon + 1, 255, &cv)) return false;
  *record = static_cast<uint8_t>(rv);
  *chunk = static_cast<uint8_t>(cv);
  return true;
}

bool ReadLines(const std::string& path, std::vector<std::string>* lines, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(line);
  }
  return true;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool HexDigits(const std::string& s, size_t count) {
  if (s.size() != count) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

bool ParseCommandLine(int argc, const char* const* argv, SimOptions* out, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    auto need = [&](const char* what) {
      *error = a + " needs " + what;
      return false;
    };
    uint64_t v = 0;
    if (a == "--help" || a == "-h") {
      out->help = true;
    } else if (a == "--listen") {
      if (!hasValue) return need("an IPv4 address");
      out->listen = argv[++i];
    } else if (a == "--port") {
      if (!hasValue || !ParseUnsigned(argv[i + 1], 65535, &v)) return need("a number from 0 to 65535");
      out->port = static_cast<uint16_t>(v);
      ++i;
    } else if (a == "--serial-pty") {
      out->serialPty = true;
    } else if (a == "--verbose") {
      out->verbose = true;
    } else if (a == "--password-file") {
      if (!hasValue) return need("a file name");
      out->passwordFile = argv[++i];
    } else if (a == "--secrets-file") {
      if (!hasValue) return need("a file name");
      out->secretsFile = argv[++i];
    } else if (a == "--modules") {
      out->core.modules = true;
    } else if (a == "--refuse-boot") {
      if (!hasValue || !ParseUnsigned(argv[i + 1], 255, &v)) return need("a code from 0 to 255");
      out->core.refuseBoot = true;
      out->core.refuseBootCode = static_cast<uint8_t>(v);
      ++i;
    } else if (a == "--loss") {
      if (!hasValue || !ParseProbability(argv[i + 1], &out->core.loss)) return need("a probability from 0 to 1");
      ++i;
    } else if (a == "--seed") {
      if (!hasValue || !ParseUnsigned(argv[i + 1], UINT64_MAX, &out->core.seed)) return need("a whole number");
      out->seedGiven = true;
      ++i;
    } else if (a == "--silent-after") {
      if (!hasValue || !ParseUnsigned(argv[i + 1], UINT64_MAX - 1, &out->core.silentAfter))
        return need("a number of packets");
      ++i;
    } else if (a == "--drop-chunk") {
      if (!hasValue || !ParseDropChunk(argv[i + 1], &out->core.dropRecord, &out->core.dropChunkIndex))
        return need("RECORD:CHUNK, two numbers from 0 to 255");
      out->core.dropChunk = true;
      ++i;
    } else if (a.compare(0, 10, "--password") == 0) {
      // Whatever follows may be the password itself: not repeated, not taken.
      *error = "the password is not taken on the command line; put it into a file for --password-file";
      return false;
    } else {
      *error = "unknown option '" + a.substr(0, a.find('=')) + "' (try --help)";
      return false;
    }
  }
  return true;
}

bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error) {
  std::vector<std::string> lines;
  if (!ReadLines(path, &lines, error)) return false;
  if (lines.empty() || lines[0].size() != 6 || lines[0].find('\0') != std::string::npos) {
    *error = "the first line of '" + path + "' must hold the password, six characters";
    return false;
  }
  *password = lines[0];
  return true;
}

bool ReadSecretsFile(const std::string& path, uint32_t* seed, std::array<uint8_t, 16>* pattern, std::string* error) {
  std::vector<std::string> lines;
  if (!ReadLines(path, &lines, error)) return false;
  while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
  const std::string bad =
      "'" + path + "' must hold two lines: the login seed as 8 hex digits, the restart pattern as 32";
  if (lines.size() != 2) {
    *error = bad;
    return false;
  }
  const std::string s = Trim(lines[0]), p = Trim(lines[1]);
  if (!HexDigits(s, 8) || !HexDigits(p, 32)) {
    *error = bad;
    return false;
  }
  *seed = static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 16));
  for (size_t i = 0; i < 16; ++i) (*pattern)[i] = static_cast<uint8_t>(std::stoul(p.substr(2 * i, 2), nullptr, 16));
  return true;
}

bool LoadOptions(int argc, const char* const* argv, SimOptions* out, std::string* error) {
  if (!ParseCommandLine(argc, argv, out, error)) return false;
  if (out->help) return true;
  if (!out->passwordFile.empty() && !ReadPasswordFile(out->passwordFile, &out->core.password, error)) return false;
  if (!out->secretsFile.empty() &&
      !ReadSecretsFile(out->secretsFile, &out->core.loginSeed, &out->core.restartPattern, error))
    return false;
  return true;
}

}  // namespace sim
