// bootkiv-cli's job options: cli::ParseJobOptions for each job's kind (list,
// erase, boot, reset, write) on argument lists of its options, values at and
// around their ranges' ends, a password given on the command line after
// "--password" or "--password=", and any bytes (which may spell "--opt=value").
//
// Beyond memory safety, against the help text's ranges: an accepted line has
// every field in range (slot 0-7, port 1-65535, COM 0-9999, window 512-8192,
// no network option with a COM or serial link; versions M.m.b written plainly,
// the slot chosen one way only, the slot options on erase and boot only);
// the address is the last "--ip" value (either form) read as a strict dotted
// quad, and the address printed as a dotted quad parses back to the same
// number; the port is the last "--port" value. A line with a "--password..."
// argument that names no option is refused, and an error never repeats the
// value of a password option.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/boot_engine.h"
#include "fuzz/fuzz_input.h"
#include "tools/job_options.h"

namespace {

using namespace fuzz::cli_options_script;

constexpr char kSecret[] = "Qw3rty";

struct Job {
  const char* name;
  bool slot, file, window;
};
constexpr Job kJobs[] = {
    {"list", false, false, false},  {"erase", true, false, false}, {"boot", true, false, false},
    {"reset", false, false, false}, {"write", false, true, true},
};

// A dotted quad: four numbers of 1-3 digits, each at most 255, no leading zero.
std::optional<uint32_t> DottedQuad(const std::string& text) {
  uint32_t address = 0;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const size_t n = end - at;
    if (n == 0 || n > 3 || (n > 1 && text[at] == '0')) return std::nullopt;
    const uint32_t v = uint32_t(std::stoul(text.substr(at, n)));
    if (v > 255) return std::nullopt;
    address = address << 8 | v;
    if (part < 3 && (end >= text.size() || text[end] != '.')) return std::nullopt;
    at = end + (part < 3 ? 1 : 0);
  }
  if (at != text.size()) return std::nullopt;
  return address;
}

std::string Dotted(uint32_t a) {
  char text[20];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
  return text;
}

bool TakesValue(const std::string& option) {
  for (const char* o : {"--ip", "--port", "--com", "--serial", "--password-file", "--window", "--program", "--version",
                        "--expect-program", "--expect-version"})
    if (option == o) return true;
  return false;
}

// M.m.b with M and m up to 255 and b up to 65535, without leading zeros.
bool PlainVersion(const std::string& v) {
  unsigned parts[3] = {};
  char end = 0;
  if (std::sscanf(v.c_str(), "%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &end) != 3) return false;
  return parts[0] <= 255 && parts[1] <= 255 && parts[2] <= 65535 &&
         v == std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

bool UnknownPassword(const std::string& a) {
  return a.compare(0, 10, "--password") == 0 && a != "--password-file" && a.compare(0, 16, "--password-file=") != 0;
}

// Arguments from the input: canned words, or bytes up to a zero.
std::vector<std::string> Arguments(fuzz::Reader& in) {
  std::vector<std::string> args;
  while (!in.Empty() && args.size() < kMaxArgs) {
    const uint8_t word = in.U8();
    if (word < std::size(kWords)) {
      args.push_back(kWords[word]);
      continue;
    }
    switch (word) {
      case kPasswordAndValue:
        // Not as the value of an option before it: the secret would then be
        // an argument of its own, which the parser cannot tell from others.
        if (args.empty() || !TakesValue(args.back())) {
          args.push_back("--password");
          args.push_back(kSecret);
        }
        break;
      case kPasswordEquals:
        args.push_back(std::string("--password=") + kSecret);
        break;
      default: {
        std::string text;
        while (!in.Empty()) {
          const uint8_t c = in.U8();
          if (c == 0) break;
          text += char(c);
        }
        // The secret comes only as a password's value.
        for (size_t at = text.find(kSecret); at != std::string::npos; at = text.find(kSecret, at)) text[at] = '#';
        args.push_back(text);
        break;
      }
    }
  }
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const Job& job = kJobs[in.U8() % std::size(kJobs)];
  const std::vector<std::string> args = Arguments(in);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());

  cli::JobOptions o;
  o.name = job.name;
  o.takesSlot = job.slot;
  o.takesFile = job.file;
  o.takesWindow = job.window;
  const std::string error = cli::ParseJobOptions(int(argv.size()), argv.data(), &o);
  FUZZ_CHECK(error.find(kSecret) == std::string::npos);
  if (std::any_of(args.begin(), args.end(), UnknownPassword)) FUZZ_CHECK(!error.empty());
  if (!error.empty() || o.help) return 0;

  FUZZ_CHECK(!job.slot || o.slot <= 7);
  FUZZ_CHECK(!o.port || *o.port >= 1);
  FUZZ_CHECK(!o.com || *o.com <= 9999);
  FUZZ_CHECK(!o.window ||
             (job.window && *o.window >= BootEngine::kMinNetWindow && *o.window <= BootEngine::kMaxNetWindow));
  FUZZ_CHECK(!(o.com && o.serialPath));
  FUZZ_CHECK(o.network() || (!o.ip && !o.port && !o.window));
  FUZZ_CHECK(job.slot || (!o.program && !o.version && !o.expectProgram && !o.expectVersion));
  FUZZ_CHECK(!o.yes || std::strcmp(job.name, "erase") == 0);
  FUZZ_CHECK(!(o.program && o.version));
  FUZZ_CHECK(!o.version || PlainVersion(*o.version));
  FUZZ_CHECK(!o.expectVersion || PlainVersion(*o.expectVersion));
  FUZZ_CHECK(!o.program || !o.program->empty());

  // The last value of each of --ip and --port is the one that holds, given
  // as "--opt value" or "--opt=value"; "--" ends the options.
  std::optional<std::string> lastIp, lastPort;
  for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    const std::string& a = args[i];
    const size_t equals = a.compare(0, 2, "--") == 0 ? a.find('=') : std::string::npos;
    const std::string name = a.substr(0, equals);
    if (!TakesValue(name)) continue;
    std::optional<std::string> value;
    if (equals != std::string::npos)
      value = a.substr(equals + 1);
    else if (i + 1 < args.size())
      value = args[++i];
    if (name == "--ip") lastIp = value;
    if (name == "--port") lastPort = value;
  }
  FUZZ_CHECK(o.ip.has_value() == lastIp.has_value());
  if (o.ip) {
    FUZZ_CHECK(DottedQuad(*lastIp) == o.ip);
    const std::string text = Dotted(*o.ip);
    const char* again[] = {"--ip", text.c_str()};
    cli::JobOptions p;
    p.name = "list";
    FUZZ_CHECK(cli::ParseJobOptions(2, again, &p).empty() && p.ip == o.ip);
  }
  FUZZ_CHECK(o.port.has_value() == lastPort.has_value());
  if (o.port)
    FUZZ_CHECK(std::to_string(*o.port) ==
               lastPort->substr(std::min(lastPort->find_first_not_of('0'), lastPort->size() - 1)));
  return 0;
}
