#include "tools/sim/sim_options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tools/args/arg_checks.h"

namespace sim {

namespace {

// Accepts plain decimal text that is a number from end to end, and leaves *value alone when it
// refuses. The test of the first character is needed because strtoull skips blanks and takes
// signs: "-1" would come back as the highest 64-bit number.
bool ParseUnsigned(const char* text, uint64_t max, uint64_t* value) {
  if (!std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would refuse
  // a good number.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  // "12x" fails because end stops at the x, and "300" fails against a max of 255. Overflow needs
  // errno: strtoull then returns the highest value, which v > max cannot catch when max is
  // UINT64_MAX, as for --seed.
  if (errno || *end || v > max) return false;
  *value = v;
  return true;
}

// The first character must be a digit or a point, which keeps out the signs, leading blanks, "inf"
// and "nan" that strtod would take. ".5" and "1e-3" pass.
bool ParseProbability(const char* text, double* value) {
  if (!std::isdigit(static_cast<unsigned char>(text[0])) && text[0] != '.') return false;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  // A lone "." converts nothing, so end stays at the point and the text is refused.
  if (*end || !(v >= 0.0 && v <= 1.0)) return false;
  *value = v;
  return true;
}

// Splits at the first colon: "3:7" gives record 3 and chunk 7. "1:2:3" fails, since the second
// half "2:3" is not a number. The outputs are written once both halves have passed, so a failure
// changes neither.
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
// "5,9,12" gives 5, 9 and 12 in that order; repeated numbers are kept. The list is built aside and
// moved into *out at the end, so a refused text leaves the previous list whole.
bool ParseNumberList(const char* text, uint64_t max, std::vector<uint32_t>* out) {
  std::vector<uint32_t> numbers;
  const std::string all = text;
  size_t begin = 0;
  for (;;) {
    const size_t comma = all.find(',', begin);
    const std::string item = all.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
    uint64_t v = 0;
    // The size is tested before the push, so 64 numbers pass and a 65th is refused. An empty item,
    // as in "5,,9", fails in ParseUnsigned for want of a first digit.
    if (!ParseUnsigned(item.c_str(), max, &v) || numbers.size() == kMaxDropBlocks) return false;
    numbers.push_back(static_cast<uint32_t>(v));
    if (comma == std::string::npos) break;
    // After a trailing comma begin equals the text's length, which substr still allows; the empty
    // item it returns is then refused.
    begin = comma + 1;
  }
  *out = std::move(numbers);
  return true;
}

bool ReadLines(const std::string& path, std::vector<std::string>* lines, std::string* error) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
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

// Strips blanks and tabs from both ends; a text of nothing else becomes empty.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  // For "  ab " b is 2 and e is 3, both inclusive, hence the + 1 for a length of 2.
  return s.substr(b, e - b + 1);
}

// The exact length matters as much as the digits: it lets ReadSecretsFile convert without a
// failure path, as 8 hex digits always fit 32 bits.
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
  // The sign is tested before the cast: -1 stands for all recorders and would turn into a huge
  // unsigned number that no count exceeds.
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
  // The last recorder's port is port + count - 1: six recorders from 65530 end at 65535 and pass,
  // seven reach 65536 and fail. Port 0 and --listen-range are exempt, since neither counts ports
  // upward.
  if (!o.listenRange && o.port != 0 && uint32_t(o.port) + o.count - 1 > 65535) {
    *error = "--count " + std::to_string(o.count) + " from port " + std::to_string(o.port) +
             " goes past port 65535 (or use --listen-range)";
    return false;
  }
  return true;
}

}  // namespace

namespace {

const char kDescription[] =
    "A simulated recorder for the boot engine: its bootloader and file receiver on\n"
    "UDP and, with --serial-pty, its bootloader on a pseudo-terminal.\n";

const char kFooter[] =
    "It prints 'udp ADDRESS:PORT' (and 'pty PATH') on standard output once ready,\n"
    "one 'udp' line for each recorder in order, then their 'pty' lines, and runs\n"
    "until interrupted. An option's value follows it after a blank or an '='.\n"
    "\n"
    "Examples:\n"
    "  bootkiv-sim --port 0 --serial-pty\n"
    "  bootkiv-sim --count 4 --port 3100 --fault-target 2 --loss 0.1 --seed 7\n"
    "  bootkiv-sim --store /tmp/kiv --password-file pw.txt --verbose\n"
    "\n"
    "Exit status: 0 once interrupted; 1 a link could not be opened; 2 a usage error.\n";

// The descriptions' width beside the 24 columns of the options' names.
constexpr size_t kHelpWidth = 55;

// These are CLI11 group names: options registered with the same text appear under one heading in
// the help.
constexpr char kNetwork[] = "The recorder";
constexpr char kSerialWrites[] = "Firmware writes over the serial link";
constexpr char kUploads[] = "Network uploads (datagrams from another port than the engine's)";
constexpr char kFleet[] = "A fleet of recorders in one process";

// The option's text value, of which the last given holds; set() reads it
// once CLI11 has checked it.
CLI::Option* Valued(CLI::App& app, const char* name, const char* help, const char* type, const char* group,
                    std::function<void(const std::string&)> set) {
  // The value is registered as a string so that this file's own parsers decide what a number is,
  // not CLI11's conversions.
  return app.add_option_function<std::string>(name, std::move(set), args::Wrap(help, kHelpWidth))
      ->type_name(type)
      ->group(group)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// A whole number from lowest to highest (its error does not repeat the value).
CLI::Option* Number(CLI::App& app, const char* name, const char* help, const char* type, const char* group,
                    uint64_t lowest, uint64_t highest, const std::string& what, std::function<void(uint64_t)> set) {
  // The text is parsed twice, by the check and again by the setter, which ignores the result
  // because the check has passed. The lower limit is tested in the check alone. Since v never
  // exceeds highest, callers may narrow it in set() as long as highest fits their type.
  return Valued(app, name, help, type, group,
                [=](const std::string& text) {
                  uint64_t v = 0;
                  ParseUnsigned(text.c_str(), highest, &v);
                  set(v);
                })
      ->check(args::Needs(what, [=](const std::string& text) {
        uint64_t v = 0;
        return ParseUnsigned(text.c_str(), highest, &v) && v >= lowest;
      }));
}

CLI::Option* Probability(CLI::App& app, const char* name, const char* help, const char* group,
                         std::function<void(double)> set) {
  return Valued(app, name, help, "P", group,
                [=](const std::string& text) {
                  double p = 0;
                  ParseProbability(text.c_str(), &p);
                  set(p);
                })
      ->check(args::Needs("a probability from 0 to 1", [](const std::string& text) {
        double p = 0;
        return ParseProbability(text.c_str(), &p);
      }));
}

// The app keeps a reference to *value and writes it while parsing. With the override disabled
// CLI11 refuses "--verbose=false".
CLI::Option* Flag(CLI::App& app, const char* name, const char* help, const char* group, bool* value) {
  return app.add_flag(name, *value, args::Wrap(help, kHelpWidth))->group(group)->disable_flag_override();
}

void Build(CLI::App& app, SimOptions* out) {
  app.name("bootkiv-sim");
  app.description(kDescription);
  app.footer(kFooter);
  app.allow_extras();
  args::SetUsage(app, "bootkiv-sim [OPTIONS]", 24);
  const uint64_t blocks = FirmwareStore::kCapacity / BootloaderCore::kBlockSize;
  BootloaderCore::Options* core = &out->core;
  UploadReceiver::Options* upload = &out->upload;
  Flag(app, "--version", "print the program's name and version", kNetwork, &out->version);

  Valued(app, "--listen", "IPv4 address to listen on (default 127.0.0.1)", "ADDRESS", kNetwork,
         [out](const std::string& v) { out->listen = v; });
  Number(app, "--port", "UDP port of the bootloader (default 3000; 0 picks a free one)", "N", kNetwork, 0, 65535,
         "a number from 0 to 65535", [out](uint64_t v) { out->port = static_cast<uint16_t>(v); });
  Flag(app, "--serial-pty",
       "also speak the framed serial link on a new pseudo-terminal; its device path is printed, to be given to "
       "BOOTKIV_COM<n>",
       kNetwork, &out->serialPty);
  Valued(app, "--password-file",
         "the recorder's password: the file's first line, six characters (default 123456; never given on the "
         "command line)",
         "FILE", kNetwork, [out](const std::string& v) { out->passwordFile = v; });
  Valued(app, "--secrets-file",
         "login seed (8 hex digits) and restart pattern (32 hex digits) on two lines (default: the program's own)",
         "FILE", kNetwork, [out](const std::string& v) { out->secretsFile = v; });
  Flag(app, "--modules", "recorder state 6, with modules in slots 1-4", kNetwork, &core->modules);
  Number(app, "--refuse-boot", "refuse every boot with error CODE (0-255)", "CODE", kNetwork, 0, 255,
         "a code from 0 to 255", [core](uint64_t v) {
           core->refuseBoot = true;
           core->refuseBootCode = static_cast<uint8_t>(v);
         });
  Flag(app, "--ignore-erase", "answer no erase request", kNetwork, &core->ignoreErase);
  Probability(app, "--loss", "lose each bootloader packet in and out with probability P (0-1)", kNetwork,
              [core](double p) { core->loss = p; });
  Number(app, "--seed", "seed of the losses and challenges (default: random)", "S", kNetwork, 0, UINT64_MAX,
         "a whole number", [out](uint64_t v) {
           out->core.seed = v;
           out->seedGiven = true;
         });
  Number(app, "--silent-after", "answer nothing after N packets (pings included)", "N", kNetwork, 0, UINT64_MAX - 1,
         "a number of packets", [core](uint64_t v) { core->silentAfter = v; });
  Valued(app, "--drop-chunk", "leave out chunk C of list record R the first time it is sent", "R:C", kNetwork,
         [core](const std::string& v) {
           core->dropChunk = true;
           ParseDropChunk(v.c_str(), &core->dropRecord, &core->dropChunkIndex);
         })
      ->check(args::Needs("RECORD:CHUNK, two numbers from 0 to 255", [](const std::string& v) {
        uint8_t r = 0, c = 0;
        return ParseDropChunk(v.c_str(), &r, &c);
      }));
  Valued(app, "--store",
         "keep the firmware store in DIR across runs (slots.txt and slot<N>.tfw; DIR is created when missing)", "DIR",
         kNetwork, [out](const std::string& v) { out->storeDir = v; })
      ->check(args::NotEmpty("a directory"));
  Number(app, "--refuse-write",
         "refuse every write start with REASON (0-255; 2 no free space, 6 too many files); an upload gets it as its "
         "receiver error code",
         "REASON", kNetwork, 0, 255, "a reason from 0 to 255", [core](uint64_t v) {
           core->refuseWrite = true;
           core->refuseWriteReason = static_cast<uint8_t>(v);
         });
  Flag(app, "--verbose", "one line per event on standard error", kNetwork, &out->verbose);

  Number(app, "--ack-every",
         "acknowledge after every N-th new block (1-255, default 1); repeated blocks and the last one always", "N",
         kSerialWrites, 1, 255, "a number from 1 to 255", [core](uint64_t v) { core->ackEvery = uint32_t(v); });
  Valued(app, "--drop-block",
         "drop each of these blocks (numbers, comma-separated) the first time it comes, so later acknowledgements "
         "carry bitmaps",
         "LIST", kSerialWrites, [=](const std::string& v) { ParseNumberList(v.c_str(), blocks, &core->dropBlocks); })
      ->check(args::Needs("block numbers separated by commas (at most 64)", [=](const std::string& v) {
        std::vector<uint32_t> ignored;
        return ParseNumberList(v.c_str(), blocks, &ignored);
      }));
  Probability(app, "--write-loss",
              "lose each block on its way in and each acknowledgement on its way out with probability P (0-1), "
              "nothing else; seeded by --seed (--loss loses every packet)",
              kSerialWrites, [core](double p) { core->writeLoss = p; });

  Number(app, "--refuse-upload", "answer every upload start with receiver error CODE (1-16777215)", "CODE", kUploads, 1,
         0xFFFFFF, "a code from 1 to 16777215", [upload](uint64_t v) { upload->refuseCode = uint32_t(v); });
  Flag(app, "--silent-upload", "receive and answer nothing", kUploads, &upload->silent);
  Flag(app, "--minimal-upload",
       "answer as little as a recorder may: the start at once, each data datagram with one confirmation, nothing "
       "on its own (no repeats after silence, no lost tail named); the start confirmation is then never lost",
       kUploads, &upload->minimal);
  Probability(app, "--upload-loss",
              "lose each upload datagram, either way, with probability P; never the start datagram, which the "
              "sender sends only once",
              kUploads, [upload](double p) { upload->in.loss = upload->out.loss = p; });
  Number(app, "--upload-delay-ms", "delay each upload datagram, either way, by D ms (0-60000)", "D", kUploads, 0, 60000,
         "milliseconds from 0 to 60000",
         [upload](uint64_t v) { upload->in.delayNs = upload->out.delayNs = static_cast<int64_t>(v) * 1'000'000; });
  Number(app, "--upload-rate",
         "pass at most B bytes per second each way (0: no limit); what would wait more than 1 s is dropped", "B",
         kUploads, 0, 1'000'000'000, "bytes per second, 0 for no limit",
         [upload](uint64_t v) { upload->in.rate = upload->out.rate = static_cast<uint32_t>(v); });
  Probability(app, "--upload-reorder", "hold a datagram back up to 4 ms more with probability P", kUploads,
              [upload](double p) { upload->in.reorder = upload->out.reorder = p; });
  Probability(app, "--upload-duplicate",
              "deliver a datagram twice with probability P (--loss and --silent-after are for bootloader packets "
              "only; --seed seeds the upload's faults too)",
              kUploads, [upload](double p) { upload->in.duplicate = upload->out.duplicate = p; });
  Number(app, "--upload-service-us",
         "the recorder spends N us on each data datagram (flash writing; 0-1000000, default 0: at once), one at a "
         "time; its confirmation leaves when that is done",
         "N", kUploads, 0, 1'000'000, "microseconds from 0 to 1000000",
         [upload](uint64_t v) { upload->service.serviceNs = static_cast<int64_t>(v) * 1000; });
  Number(app, "--upload-buffer",
         "data datagrams that may wait for service, the one in service not counted (1-65536, default 65536); one "
         "that comes when all K wait is lost",
         "K", kUploads, 1, ServiceQueue::kMaxBuffer, "a number of datagrams from 1 to 65536",
         [upload](uint64_t v) { upload->service.buffer = static_cast<size_t>(v); });

  Number(app, "--count",
         "N independent recorders (1-256, default 1): recorder K on port PORT+K (its uploads too), or a free port "
         "each with --port 0; its store in DIR/K with --store DIR, a pty of its own with --serial-pty, seed S+K; "
         "with N > 1 its log lines begin with '[K] '",
         "N", kFleet, 1, kMaxRecorders, "a number of recorders from 1 to 256",
         [out](uint64_t v) { out->count = static_cast<unsigned>(v); });
  Flag(app, "--listen-range", "recorder K on ADDRESS+K instead (127.0.0.1, 127.0.0.2, ...), all on the same port",
       kFleet, &out->listenRange);
  Number(app, "--fault-target",
         "the faults (--refuse-boot, --loss, --silent-after, --drop-chunk, --refuse-write and every serial write "
         "and upload option) apply to recorder K only (default: to all)",
         "K", kFleet, 0, kMaxRecorders - 1, "a recorder number",
         [out](uint64_t v) { out->faultTarget = static_cast<int>(v); });
  // K=FILE; the file's name is not repeated either, it may be a mistyped secret.
  app.add_option_function<std::vector<std::string>>(
         "--password-for",
         [out](const std::vector<std::string>& values) {
           for (const std::string& v : values) {
             const size_t equals = v.find('=');
             uint64_t k = 0;
             ParseUnsigned(v.substr(0, equals).c_str(), kMaxRecorders - 1, &k);
             out->passwordFiles[static_cast<unsigned>(k)] = v.substr(equals + 1);
           }
         },
         args::Wrap("recorder K's password from FILE (as --password-file, which gives the others theirs)", kHelpWidth))
      ->type_name("K=FILE")
      ->allow_extra_args(false)
      ->group(kFleet)
      ->check(args::Needs("K=FILE: a recorder number and its password file", [](const std::string& v) {
        const size_t equals = v.find('=');
        uint64_t k = 0;
        return equals != std::string::npos && equals + 1 < v.size() &&
               ParseUnsigned(v.substr(0, equals).c_str(), kMaxRecorders - 1, &k);
      }));
}

}  // namespace

// Nothing is parsed here; the throwaway options just give Build's pointers something to point at.
std::string SimHelp() {
  SimOptions ignored;
  CLI::App app;
  Build(app, &ignored);
  return app.help();
}

bool ParseCommandLine(int argc, const char* const* argv, SimOptions* out, std::string* error) {
  CLI::App app;
  Build(app, out);
  // Skips the program's name; with argc at 0 there is none, and a fixed + 1 would start the range
  // beyond its end.
  std::vector<std::string> list(argv + (argc > 0 ? 1 : 0), argv + argc);
  const args::Screened screened = args::Screen(app, list, false);
  // A request for help goes on to the parser, which reports it by an exception; every other kind
  // but kGood ends here with its own text.
  if (screened.kind != args::Screened::kGood && screened.kind != args::Screened::kHelp) {
    *error = screened.Error() + (screened.kind == args::Screened::kUnknown ? " (try --help)" : "");
    return false;
  }
  try {
    // CLI11's parse of a vector takes the arguments from the back, so they have to be handed over
    // in reverse.
    std::vector<std::string> reversed = args::ForParse(list);
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp derives from ParseError, so its handler must stay first or --help would end as
    // an error.
    out->help = true;
  } catch (const CLI::ParseError& e) {
    *error = e.what();
    return false;
  }
  // Returns in its first round: one unknown argument is enough, and only the first is named.
  for (const std::string& extra : app.remaining()) {
    *error = "unknown option '" + extra.substr(0, extra.find('=')) + "' (try --help)";
    return false;
  }
  // Comes last because it compares options that may stand in any order on the line.
  return CheckFleet(*out, error);
}

bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error) {
  std::vector<std::string> lines;
  if (!ReadLines(path, &lines, error)) return false;
  // The line is not trimmed, so blanks count toward the six. Further lines are ignored.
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
  // One text serves every format error; it tells the expected form and the path without quoting
  // the contents.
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
  // Each byte takes two digits: i = 0 reads characters 0 and 1, i = 15 reads 30 and 31, so a
  // pattern starting "0a1f" begins with 0x0a, 0x1f.
  for (size_t i = 0; i < 16; ++i) (*pattern)[i] = static_cast<uint8_t>(std::stoul(p.substr(2 * i, 2), nullptr, 16));
  return true;
}

bool LoadOptions(int argc, const char* const* argv, SimOptions* out, std::string* error) {
  if (!ParseCommandLine(argc, argv, out, error)) return false;
  // Help and version must work even when a named file is missing, so they return before any is
  // opened.
  if (out->help || out->version) return true;
  if (!out->passwordFile.empty() && !ReadPasswordFile(out->passwordFile, &out->core.password, error)) return false;
  // These go into passwords by recorder number and leave core.password, the one from
  // --password-file, as it is.
  for (const auto& entry : out->passwordFiles)
    if (!ReadPasswordFile(entry.second, &out->passwords[entry.first], error)) return false;
  if (!out->secretsFile.empty() &&
      !ReadSecretsFile(out->secretsFile, &out->core.loginSeed, &out->core.restartPattern, error))
    return false;
  return true;
}

}  // namespace sim
