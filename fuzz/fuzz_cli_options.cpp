// bootkiv-cli's job options: cli::ParseJobOptions for each job's kind (list,
// erase, boot, reset, write) on argument lists of its options, values at and
// around their ranges' ends, a password given on the command line after
// "--password" or "--password=", and any bytes (which may spell "--opt=value").
//
// Every job takes several recorders, as bootkiv-cli runs them: "--ip" given
// again (each A.B.C.D or A.B.C.D:PORT), "--targets FILE", "--com" and
// "--serial" given again, "--parallel N", "--report FILE"; write also takes
// "--only-if-older".
//
// Beyond memory safety, against the help text's ranges: an accepted line has
// every field in range (slot 0-7, port 1-65535, COM 0-9999, window 512-8192,
// parallel 1-100000, no network option with a COM or serial link, not both
// "--ip" and "--targets"; versions M.m.b written plainly, the slot chosen one
// way only, the slot options on erase and boot only, "--only-if-older" on
// write only). Every "--ip" value (either form) is one target, in order, read
// as a strict dotted quad and its port; the address is the last of them and
// the port the last target's own, else the last "--port" value; each target's
// name (TargetName) parses back to the same address and port. Every "--com"
// and then every "--serial" value is one serial target (not both kinds), the
// last of them the link. "--targets", "--parallel" and "--report" hold their
// last value. A line with a "--password..." argument that names no option is
// refused, and an error never repeats the value of a password option.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/boot_engine.h"
#include "fuzz/address_model.h"
#include "fuzz/fuzz_input.h"
#include "tools/cli/job_options.h"
#include "tools/cli/targets.h"

namespace {

using fuzzmodel::Digits;
using fuzzmodel::TargetAddress;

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

bool TakesValue(const std::string& option) {
  for (const char* o :
       {"--ip", "--port", "--com", "--serial", "--password-file", "--window", "--program", "--slot-version",
        "--version", "--expect-program", "--expect-version", "--targets", "--parallel", "--report"})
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

template <typename T>
std::optional<T> Last(const std::vector<T>& values) {
  if (values.empty()) return std::nullopt;
  return values.back();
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

  // The values of each option in order, given as "--opt value" or
  // "--opt=value"; "--" ends the options.
  std::vector<std::string> ips, ports, coms, serials, targets, parallels, reports;
  bool onlyIfOlder = false;
  for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    const std::string& a = args[i];
    const size_t equals = a.compare(0, 2, "--") == 0 ? a.find('=') : std::string::npos;
    const std::string name = a.substr(0, equals);
    if (a == "--only-if-older") onlyIfOlder = true;
    if (!TakesValue(name)) continue;
    std::string value;
    if (equals != std::string::npos)
      value = a.substr(equals + 1);
    else if (i + 1 < args.size())
      value = args[++i];
    else
      continue;  // refused: an option without its value
    const std::pair<const char*, std::vector<std::string>*> lists[] = {
        {"--ip", &ips},          {"--port", &ports},         {"--com", &coms},      {"--serial", &serials},
        {"--targets", &targets}, {"--parallel", &parallels}, {"--report", &reports}};
    for (const auto& [option, list] : lists)
      if (name == option) list->push_back(value);
  }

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
             (job.window && (*o.window == BootEngine::kAutoNetWindow ||
                             (*o.window >= BootEngine::kMinNetWindow && *o.window <= BootEngine::kMaxNetWindow))));
  FUZZ_CHECK(!(o.com && o.serialPath));
  FUZZ_CHECK(o.network() || (o.ips.empty() && !o.ip && !o.port && !o.window && !o.targetsFile));
  FUZZ_CHECK(!(o.targetsFile && !o.ips.empty()));
  FUZZ_CHECK(job.slot || (!o.program && !o.slotVersion && !o.expectProgram && !o.expectVersion));
  FUZZ_CHECK(!o.yes || std::strcmp(job.name, "erase") == 0);
  FUZZ_CHECK(!(o.program && o.slotVersion));
  FUZZ_CHECK(!o.slotVersion || PlainVersion(*o.slotVersion));
  FUZZ_CHECK(!o.expectVersion || PlainVersion(*o.expectVersion));
  FUZZ_CHECK(!o.program || !o.program->empty());
  FUZZ_CHECK(o.onlyIfOlder == onlyIfOlder && (!onlyIfOlder || job.file));

  // The network targets: one per --ip, in order; the last one's address and
  // own port are the job's.
  FUZZ_CHECK(o.ips.size() == ips.size());
  for (size_t k = 0; k < ips.size(); ++k) {
    const cli::Target& t = o.ips[k];
    const std::optional<cli::Target> model = TargetAddress(ips[k]);
    FUZZ_CHECK(model && t.ip == model->ip && t.port == model->port);
    FUZZ_CHECK(t.network() && !t.passwordFile);
    // The name in every line about the target reads back as the same target.
    const std::string name = cli::TargetName(t, 3000);
    const char* again[] = {"--ip", name.c_str()};
    cli::JobOptions p;
    p.name = "list";
    FUZZ_CHECK(cli::ParseJobOptions(2, again, &p).empty() && p.ips.size() == 1 && p.ips[0].ip == t.ip &&
               p.ips[0].port.value_or(3000) == t.port.value_or(3000));
  }
  FUZZ_CHECK(o.ip.has_value() == !ips.empty());
  if (o.ip) FUZZ_CHECK(*o.ip == o.ips.back().ip);
  std::optional<uint64_t> port;
  if (const std::optional<std::string> text = Last(ports)) port = Digits(*text, 1, 65535);
  if (!o.ips.empty() && o.ips.back().port) port = *o.ips.back().port;
  FUZZ_CHECK(o.port.has_value() == port.has_value());
  if (o.port) FUZZ_CHECK(*o.port == *port);

  // The serial targets: every --com, then every --serial; the last is the link.
  FUZZ_CHECK(o.serialTargets.size() == coms.size() + serials.size() && (coms.empty() || serials.empty()));
  for (size_t k = 0; k < o.serialTargets.size(); ++k) {
    const cli::Target& t = o.serialTargets[k];
    FUZZ_CHECK(!t.network() && !t.passwordFile && !(t.com && t.serialPath));
    if (k < coms.size())
      FUZZ_CHECK(t.com && Digits(coms[k], 0, 9999) == uint64_t(*t.com));
    else
      FUZZ_CHECK(t.serialPath && !t.serialPath->empty() && *t.serialPath == serials[k - coms.size()]);
  }
  if (o.serialTargets.empty()) {
    FUZZ_CHECK(!o.com && !o.serialPath);
  } else {
    FUZZ_CHECK(o.com == o.serialTargets.back().com && o.serialPath == o.serialTargets.back().serialPath);
  }

  FUZZ_CHECK(o.targetsFile == Last(targets) && (!o.targetsFile || !o.targetsFile->empty()));
  FUZZ_CHECK(o.reportFile == Last(reports) && (!o.reportFile || !o.reportFile->empty()));
  const std::optional<std::string> parallel = Last(parallels);
  FUZZ_CHECK(o.parallel.has_value() == parallel.has_value());
  if (o.parallel) FUZZ_CHECK(Digits(*parallel, 1, 100000) == uint64_t(*o.parallel));
  return 0;
}
