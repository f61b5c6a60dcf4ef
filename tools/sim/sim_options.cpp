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
    "A simulated recorder for the boot engine: its bootloader and file receiver on\n"
    "UDP and, with --serial-pty, its bootloader on a pseudo-terminal.\n"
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
    "  --loss P              lose each bootloader packet in and out with probability P (0-1)\n"
    "  --seed S              seed of the losses and challenges (default: random)\n"
    "  --silent-after N      answer nothing after N packets (pings included)\n"
    "  --drop-chunk R:C      leave out chunk C of list record R the first time it is sent\n"
    "  --store DIR           keep the firmware store in DIR across runs (slots.txt and\n"
    "                        slot<N>.tfw; DIR is created when missing)\n"
    "  --refuse-write REASON refuse every write start with REASON (0-255; 2 no free\n"
    "                        space, 6 too many files); an upload gets it as its\n"
    "                        receiver error code\n"
    "Firmware writes over the serial link:\n"
    "  --ack-every N         acknowledge after every N-th new block (1-255, default 1);\n"
    "                        repeated blocks and the last one always\n"
    "  --drop-block LIST     drop each of these blocks (numbers, comma-separated) the\n"
    "                        first time it comes, so later acknowledgements carry bitmaps\n"
    "  --write-loss P        lose each block on its way in and each acknowledgement on\n"
    "                        its way out with probability P (0-1), nothing else; seeded\n"
    "                        by --seed (--loss loses every packet)\n"
    "Network uploads (datagrams from another port than the engine's):\n"
    "  --refuse-upload CODE  answer every upload start with receiver error CODE (1-16777215)\n"
    "  --silent-upload       receive and answer nothing\n"
    "  --upload-loss P       lose each upload datagram, either way, with probability P;\n"
    "                        never the start datagram, which the sender sends only once\n"
    "  --upload-delay-ms D   delay each upload datagram, either way, by D ms (0-60000)\n"
    "  --upload-rate B       pass at most B bytes per second each way (0: no limit);\n"
    "                        what would wait more than 1 s is dropped\n"
    "  --upload-reorder P    hold a datagram back up to 4 ms more with probability P\n"
    "  --upload-duplicate P  deliver a datagram twice with probability P\n"
    "                        (--loss and --silent-after are for bootloader packets only;\n"
    "                        --seed seeds the upload's faults too)\n"
    "  --upload-service-us N the recorder spends N us on each data datagram (flash\n"
    "                        writing; 0-1000000, default 0: at once), one at a time;\n"
    "                        its confirmation leaves when that is done\n"
    "  --upload-buffer K     data datagrams that may wait for service, the one in\n"
    "                        service not counted (1-65536, default 65536); one that\n"
    "                        comes when all K wait is lost\n"
    "  --verbose             one line per event on standard error\n"
    "A fleet of recorders in one process:\n"
    "  --count N             N independent recorders (1-256, default 1): recorder K on\n"
    "                        port PORT+K (its uploads too), or a free port each with\n"
    "                        --port 0; its store in DIR/K with --store DIR, a pty of\n"
    "                        its own with --serial-pty, seed S+K; with N > 1 its log\n"
    "                        lines begin with '[K] '\n"
    "  --listen-range        recorder K on ADDRESS+K instead (127.0.0.1, 127.0.0.2, ...),\n"
    "                        all on the same port\n"
    "  --fault-target K      the faults (--refuse-boot, --loss, --silent-after,\n"
    "                        --drop-chunk, --refuse-write and every serial write and\n"
    "                        upload option) apply to recorder K only (default: to all)\n"
    "  --password-for K=FILE recorder K's password from FILE (as --password-file, which\n"
    "                        gives the others theirs)\n"
    "It prints 'udp ADDRESS:PORT' (and 'pty PATH') on standard output once ready,\n"
    "one 'udp' line for each recorder in order, then their 'pty' lines, and runs\n"
    "until interrupted.\n";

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

// Numbers from 0 to max separated by commas, at most kMaxDropBlocks of them.
constexpr size_t kMaxDropBlocks = 64;
bool ParseNumberList(const char* text, uint64_t max, std::vector<uint32_t>* out) {
  std::vector<uint32_t> numbers;
  const std::string all = text;
  size_t begin = 0;
  for (;;) {
    const size_t comma = all.find(',', begin);
    const std::string item = all.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
    uint64_t v = 0;
    if (!ParseUnsigned(item.c_str(), max, &v) || numbers.size() == kMaxDropBlocks) return false;
    numbers.push_back(static_cast<uint32_t>(v));
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  *out = std::move(numbers);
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

// What only the whole command line can tell: recorder numbers within the
// fleet, and its ports within the port range.
bool CheckFleet(const SimOptions& o, std::string* error) {
  const std::string range =
      o.count == 1 ? "there is one recorder, 0" : "the recorders are 0 to " + std::to_string(o.count - 1);
  if (o.faultTarget >= 0 && unsigned(o.faultTarget) >= o.count) {
    *error = "--fault-target " + std::to_string(o.faultTarget) + ": " + range + " (--count)";
    return false;
  }
  for (const auto& entry : o.passwordFiles) {
    if (entry.first >= o.count) {
      *error = "--password-for " + std::to_string(entry.first) + ": " + range + " (--count)";
      return false;
    }
  }
  if (!o.listenRange && o.port != 0 && uint32_t(o.port) + o.count - 1 > 65535) {
    *error = "--count " + std::to_string(o.count) + " from port " + std::to_string(o.port) +
             " goes past port 65535 (or use --listen-range)";
    return false;
  }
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
    } else if (a == "--write-loss") {
      if (!hasValue || !ParseProbability(argv[i + 1], &out->core.writeLoss)) return need("a probability from 0 to 1");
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
    } else if (a == "--store") {
      if (!hasValue || argv[i + 1][0] == '\0') return need("a directory");
      out->storeDir = argv[++i];
    } else if (a == "--refuse-write") {
      if (!hasValue || !ParseUnsigned(argv[i + 1], 255, &v)) return need("a reason from 0 to 255");
      out->core.refuseWrite = true;
      out->core.refuseWriteReason = static_cast<uint8_t>(v);
      ++i;
    } else if (a == "--ack-every") {
      if (!hasValue || !ParseUnsigned(argv[i + 1], 255, &v) || v == 0) return need("a number from 1 to 255");
      out->core.ackEvery = static_cast<uint32_t>(v);
      ++i;
    } else if (a == "--drop-block") {
      if (!hasValue ||
          !ParseNumberList(argv[i + 1], FirmwareStore::kCapacity / BootloaderCore::kBlockSize, &out->core.dropBlocks))
        return need("block numbers separated by commas (at most 64)");
      ++i;
    } else if (a == "--refuse-upload") {
      if (!hasValue || !ParseUnsigned(argv[i + 1], 0xFFFFFF, &v) || v == 0) return need("a code from 1 to 16777215");
      out->upload.refuseCode = static_cast<uint32_t>(v);
      ++i;
    } else if (a == "--silent-upload") {
      out->upload.silent = true;
    } else if (a == "--upload-loss" || a == "--upload-reorder" || a == "--upload-duplicate") {
      double p = 0;
      if (!hasValue || !ParseProbability(argv[i + 1], &p)) return need("a probability from 0 to 1");
      double LinkImpairment::Options::*field = a == "--upload-loss"      ? &LinkImpairment::Options::loss
                                               : a == "--upload-reorder" ? &LinkImpairment::Options::reorder
                                                                         : &LinkImpairment::Options::duplicate;
      out->upload.in.*field = p;
      out->upload.out.*field = p;
      ++i;
    } else if (a == "--upload-delay-ms") {
      if (!hasValue || !ParseUnsigned(argv[i + 1], 60000, &v)) return need("milliseconds from 0 to 60000");
      out->upload.in.delayNs = out->upload.out.delayNs = static_cast<int64_t>(v) * 1'000'000;
      ++i;
    } else if (a == "--upload-service-us") {
      if (!hasValue || !ParseUnsigned(argv[i + 1], 1'000'000, &v)) return need("microseconds from 0 to 1000000");
      out->upload.service.serviceNs = static_cast<int64_t>(v) * 1000;
      ++i;
    } else if (a == "--upload-buffer") {
      if (!hasValue || !ParseUnsigned(argv[i + 1], ServiceQueue::kMaxBuffer, &v) || v == 0)
        return need("a number of datagrams from 1 to 65536");
      out->upload.service.buffer = static_cast<size_t>(v);
      ++i;
    } else if (a == "--upload-rate") {
      if (!hasValue || !ParseUnsigned(argv[i + 1], 1'000'000'000, &v)) return need("bytes per second, 0 for no limit");
      out->upload.in.rate = out->upload.out.rate = static_cast<uint32_t>(v);
      ++i;
    } else if (a == "--count") {
      if (!hasValue || !ParseUnsigned(argv[i + 1], kMaxRecorders, &v) || v == 0)
        return need("a number of recorders from 1 to 256");
      out->count = static_cast<unsigned>(v);
      ++i;
    } else if (a == "--listen-range") {
      out->listenRange = true;
    } else if (a == "--fault-target") {
      if (!hasValue || !ParseUnsigned(argv[i + 1], kMaxRecorders - 1, &v)) return need("a recorder number");
      out->faultTarget = static_cast<int>(v);
      ++i;
    } else if (a == "--password-for") {
      // K=FILE; the file's name is not repeated either, it may be mistyped secret.
      const char* value = hasValue ? argv[i + 1] : "";
      const char* equals = std::strchr(value, '=');
      if (!equals || equals[1] == '\0' || !ParseUnsigned(std::string(value, equals).c_str(), kMaxRecorders - 1, &v))
        return need("K=FILE: a recorder number and its password file");
      out->passwordFiles[static_cast<unsigned>(v)] = equals + 1;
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
  return CheckFleet(*out, error);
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
  for (const auto& entry : out->passwordFiles)
    if (!ReadPasswordFile(entry.second, &out->passwords[entry.first], error)) return false;
  if (!out->secretsFile.empty() &&
      !ReadSecretsFile(out->secretsFile, &out->core.loginSeed, &out->core.restartPattern, error))
    return false;
  return true;
}

}  // namespace sim
