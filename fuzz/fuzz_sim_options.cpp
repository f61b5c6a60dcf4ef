// bootkiv-sim's command line: sim::ParseCommandLine on argument lists of its
// options (and unknown ones, and --password...), each value a number at or
// around its range's ends, a decimal or probability text, or any bytes.
//
// Beyond memory safety, against an independent reading of the help text's
// ranges: the command line is accepted exactly when every value is a whole
// number in its documented range (a probability a plain decimal from 0 to 1
// always, any other text never outside it), given as "--opt value" or as
// "--opt=value" (never an empty one), no flag is given a value, and no
// argument, wherever it stands, begins with "--password" without naming an
// option; then every field holds the value given last; an error never repeats
// what follows an '=' in an argument.
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tools/sim/sim_options.h"

namespace {

using fuzz::Bytes;
using sim::SimOptions;
using namespace fuzz::sim_options_script;

constexpr char kSecret[] = "Zq7secret";

// Decimal digits only, as a number at most max (any length of digits).
bool WholeNumber(const std::string& text, uint64_t max, uint64_t* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
  const std::string digits = text.substr(first);
  if (digits.size() > 20) return false;
  uint64_t v = 0;
  for (char c : digits) {
    const uint64_t d = uint64_t(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  if (v > max) return false;
  *value = v;
  return true;
}

// A plain decimal: digits, at most one point, at least one digit.
bool PlainDecimal(const std::string& text) {
  if (text.empty() || text.size() > 30 || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  const size_t point = text.find('.');
  return text.find('.', point == std::string::npos ? point : point + 1) == std::string::npos &&
         text.find_first_of("0123456789") != std::string::npos;
}

struct Model {
  bool ok = true;
  bool sure = true;  // false when a probability's text was no plain decimal: either answer may be right
  SimOptions want;
};

bool IsFlag(const std::string& name) {
  for (const char* flag :
       {"--help", "--serial-pty", "--verbose", "--modules", "--silent-upload", "--minimal-upload", "--listen-range"})
    if (name == flag) return true;
  return false;
}

// The command line as the help text describes it.
Model Judge(const std::vector<std::string>& args) {
  Model m;
  SimOptions& w = m.want;
  for (const std::string& a : args) {
    const std::string name = a.substr(0, a.find('='));
    if (a.compare(0, 10, "--password") == 0 && name != "--password-file" && name != "--password-for") {
      m.ok = false;
      return m;
    }
  }
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    // "--opt=value": the value is this argument's rest, not the next one.
    const size_t equals = a.compare(0, 2, "--") == 0 ? a.find('=') : std::string::npos;
    const bool inline_ = equals != std::string::npos;
    const std::string given = inline_ ? a.substr(equals + 1) : std::string();
    if (inline_) a.resize(equals);
    const bool has = inline_ ? !given.empty() : i + 1 < args.size();
    const std::string next = inline_ ? given : has ? args[i + 1] : std::string();
    const Option* option = nullptr;
    for (const Option& o : kOptions)
      if (a == o.name && a != "--password") option = &o;
    if (a == "-h" && !inline_) option = &kOptions[0];
    if (!option || (inline_ && given.empty() && !IsFlag(a))) {
      m.ok = false;
      return m;
    }
    if (inline_ && IsFlag(a)) {
      m.ok = false;  // a flag takes no value
      return m;
    }
    // The value taken: the next argument's, or the one after '='.
    const size_t skip = inline_ ? 0 : 1;
    uint64_t v = 0;
    auto number = [&](uint64_t lowest, uint64_t highest) {
      if (!has || !WholeNumber(next, highest, &v) || v < lowest) return false;
      i += skip;
      return true;
    };
    auto probability = [&](double* out) {
      if (!has) return false;
      i += skip;
      if (PlainDecimal(next)) {
        const double p = std::strtod(next.c_str(), nullptr);
        if (!(p >= 0 && p <= 1)) return false;
        *out = p;
        return true;
      }
      m.sure = false;  // exponents, hexadecimal and so on: only the range is checked
      return true;
    };
    const std::string name = option->name;
    bool good = true;
    if (name == "--help") {
      w.help = true;
    } else if (name == "--listen" || name == "--password-file" || name == "--secrets-file") {
      good = has;
      if (good) (name == "--listen" ? w.listen : name == "--password-file" ? w.passwordFile : w.secretsFile) = next;
      i += skip;
    } else if (name == "--store") {
      good = has && !next.empty();
      if (good) w.storeDir = next;
      i += skip;
    } else if (name == "--serial-pty") {
      w.serialPty = true;
    } else if (name == "--verbose") {
      w.verbose = true;
    } else if (name == "--modules") {
      w.core.modules = true;
    } else if (name == "--silent-upload") {
      w.upload.silent = true;
    } else if (name == "--minimal-upload") {
      w.upload.minimal = true;
    } else if (name == "--port") {
      good = number(0, 65535);
      w.port = uint16_t(v);
    } else if (name == "--refuse-boot") {
      good = number(0, 255);
      w.core.refuseBoot = true;
      w.core.refuseBootCode = uint8_t(v);
    } else if (name == "--refuse-write") {
      good = number(0, 255);
      w.core.refuseWrite = true;
      w.core.refuseWriteReason = uint8_t(v);
    } else if (name == "--ack-every") {
      good = number(1, 255);
      w.core.ackEvery = uint32_t(v);
    } else if (name == "--seed") {
      good = number(0, UINT64_MAX);
      w.core.seed = v;
      w.seedGiven = true;
    } else if (name == "--silent-after") {
      good = number(0, UINT64_MAX - 1);
      w.core.silentAfter = v;
    } else if (name == "--refuse-upload") {
      good = number(1, 0xFFFFFF);
      w.upload.refuseCode = uint32_t(v);
    } else if (name == "--upload-delay-ms") {
      good = number(0, 60000);
      w.upload.in.delayNs = w.upload.out.delayNs = int64_t(v) * 1000000;
    } else if (name == "--upload-service-us") {
      good = number(0, 1000000);
      w.upload.service.serviceNs = int64_t(v) * 1000;
    } else if (name == "--upload-buffer") {
      good = number(1, 65536);
      w.upload.service.buffer = size_t(v);
    } else if (name == "--upload-rate") {
      good = number(0, 1000000000);
      w.upload.in.rate = w.upload.out.rate = uint32_t(v);
    } else if (name == "--loss") {
      good = probability(&w.core.loss);
    } else if (name == "--write-loss") {
      good = probability(&w.core.writeLoss);
    } else if (name == "--upload-loss" || name == "--upload-reorder" || name == "--upload-duplicate") {
      double p = 0;
      good = probability(&p);
      double sim::LinkImpairment::Options::*field = name == "--upload-loss" ? &sim::LinkImpairment::Options::loss
                                                    : name == "--upload-reorder"
                                                        ? &sim::LinkImpairment::Options::reorder
                                                        : &sim::LinkImpairment::Options::duplicate;
      w.upload.in.*field = w.upload.out.*field = p;
    } else if (name == "--count") {
      good = number(1, 256);
      w.count = unsigned(v);
    } else if (name == "--listen-range") {
      w.listenRange = true;
    } else if (name == "--fault-target") {
      good = number(0, 255);
      w.faultTarget = int(v);
    } else if (name == "--password-for") {
      // K=FILE: K a whole number up to 255, FILE not empty, split at the first '='.
      const size_t equals = next.find('=');
      uint64_t k = 0;
      good = has && equals != std::string::npos && equals + 1 < next.size() &&
             WholeNumber(next.substr(0, equals), 255, &k);
      if (good) w.passwordFiles[unsigned(k)] = next.substr(equals + 1);
      i += skip;
    } else if (name == "--drop-chunk") {
      // RECORD:CHUNK, each a whole number up to 255.
      const size_t colon = next.find(':');
      uint64_t r = 0, c = 0;
      good = has && colon != std::string::npos && WholeNumber(next.substr(0, colon), 255, &r) &&
             WholeNumber(next.substr(colon + 1), 255, &c);
      w.core.dropChunk = true;
      w.core.dropRecord = uint8_t(r);
      w.core.dropChunkIndex = uint8_t(c);
      i += skip;
    } else if (name == "--drop-block") {
      // Up to 64 block numbers, each one of the store's, separated by commas.
      std::vector<uint32_t> blocks;
      good = has;
      size_t at = 0;
      while (good) {
        const size_t comma = next.find(',', at);
        uint64_t b = 0;
        good = WholeNumber(next.substr(at, comma == std::string::npos ? std::string::npos : comma - at),
                           sim::FirmwareStore::kCapacity / sim::BootloaderCore::kBlockSize, &b) &&
               blocks.size() < 64;
        blocks.push_back(uint32_t(b));
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
      w.core.dropBlocks = blocks;
      i += skip;
    } else {
      good = false;  // --password..., taken on no terms
    }
    if (!good) {
      m.ok = false;
      return m;
    }
  }
  // What only the whole line tells: recorder numbers within the fleet, its
  // ports within the port range.
  bool fleet = w.faultTarget < 0 || unsigned(w.faultTarget) < w.count;
  for (const auto& entry : w.passwordFiles) fleet = fleet && entry.first < w.count;
  fleet = fleet && (w.listenRange || w.port == 0 || uint32_t(w.port) + w.count - 1 <= 65535);
  if (!fleet) m.ok = false;
  return m;
}

bool InRange(double p) { return p >= 0.0 && p <= 1.0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  std::vector<std::string> args;
  while (!in.Empty() && args.size() < kMaxArgs) {
    const uint8_t pick = in.U8();
    std::string text;
    switch (in.U8() % kValueCount) {
      case kOptionName:
        text = kOptions[pick % std::size(kOptions)].name;
        break;
      case kOptionWithSecret:
        text = std::string(kOptions[pick % std::size(kOptions)].name) + "=" + kSecret;
        break;
      case kBoundary: {
        // An end of the option's range, one past it, or a number far beyond.
        const Option& o = kOptions[pick % std::size(kOptions)];
        const uint64_t ends[] = {o.lowest, o.highest, o.lowest - 1, o.highest + 1, UINT64_MAX};
        text = std::to_string(ends[in.U8() % std::size(ends)]);
        if (in.U8() & 1) text = "0" + text;
        break;
      }
      case kDecimal:
        text = std::to_string(in.U32());
        break;
      case kFraction: {
        static const char* const kForms[] = {"0.%u", ".%u", "1.%u", "%u.", "0.%ue1", "1e-%u", "0x0.%u", " 0.%u"};
        char b[48];
        std::snprintf(b, sizeof b, kForms[pick % std::size(kForms)], unsigned(in.U16()));
        text = b;
        break;
      }
      case kList: {
        // Block numbers: U8 count, each a U16.
        const unsigned n = in.U8() % 70;
        for (unsigned k = 0; k < n; ++k) text += (k ? "," : "") + std::to_string(in.U16());
        if (pick & 1) text += ",";
        break;
      }
      default: {
        const Bytes b = in.Block();
        text.assign(b.begin(), b.end());
        text = text.substr(0, text.find('\0'));  // an argument is a C string
        // The secret is only ever placed after an option's "="; a raw argument
        // that spells it out is echoed as any unknown argument is.
        for (size_t at; (at = text.find(kSecret)) != std::string::npos;) text.erase(at, 1);
        break;
      }
    }
    args.push_back(text);
  }

  std::vector<const char*> argv = {"bootkiv-sim"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  SimOptions got;
  std::string error;
  const bool ok = sim::ParseCommandLine(int(argv.size()), argv.data(), &got, &error);
  const Model m = Judge(args);

  if (m.sure) FUZZ_CHECK(ok == m.ok);
  if (!m.ok) FUZZ_CHECK(!ok);
  if (!ok) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(error.find(kSecret) == std::string::npos);
    return 0;
  }
  // Whatever got through is in its range.
  for (double p : {got.core.loss, got.core.writeLoss, got.upload.in.loss, got.upload.in.reorder,
                   got.upload.in.duplicate, got.upload.out.loss, got.upload.out.reorder, got.upload.out.duplicate})
    FUZZ_CHECK(InRange(p));
  FUZZ_CHECK(got.core.ackEvery >= 1 && got.core.ackEvery <= 255);
  FUZZ_CHECK(got.core.dropBlocks.size() <= 64);
  FUZZ_CHECK(got.upload.service.buffer >= 1 && got.upload.service.buffer <= 65536);
  if (!m.sure) return 0;

  const SimOptions& w = m.want;
  FUZZ_CHECK(got.listen == w.listen && got.port == w.port && got.serialPty == w.serialPty);
  FUZZ_CHECK(got.verbose == w.verbose && got.help == w.help && got.storeDir == w.storeDir);
  FUZZ_CHECK(got.passwordFile == w.passwordFile && got.secretsFile == w.secretsFile);
  FUZZ_CHECK(got.seedGiven == w.seedGiven && got.core.seed == w.core.seed);
  FUZZ_CHECK(got.count == w.count && got.listenRange == w.listenRange && got.faultTarget == w.faultTarget);
  FUZZ_CHECK(got.passwordFiles == w.passwordFiles && got.passwords.empty());
  const auto& c = got.core;
  const auto& wc = w.core;
  FUZZ_CHECK(c.modules == wc.modules && c.refuseBoot == wc.refuseBoot && c.refuseBootCode == wc.refuseBootCode);
  FUZZ_CHECK(c.loss == wc.loss && c.writeLoss == wc.writeLoss && c.silentAfter == wc.silentAfter);
  FUZZ_CHECK(c.dropChunk == wc.dropChunk && c.dropRecord == wc.dropRecord && c.dropChunkIndex == wc.dropChunkIndex);
  FUZZ_CHECK(c.refuseWrite == wc.refuseWrite && c.refuseWriteReason == wc.refuseWriteReason);
  FUZZ_CHECK(c.ackEvery == wc.ackEvery && c.dropBlocks == wc.dropBlocks);
  const auto& u = got.upload;
  const auto& wu = w.upload;
  FUZZ_CHECK(u.refuseCode == wu.refuseCode && u.silent == wu.silent && u.minimal == wu.minimal);
  FUZZ_CHECK(u.service.serviceNs == wu.service.serviceNs && u.service.buffer == wu.service.buffer);
  for (const auto* pair : {&u.in, &u.out}) {
    const auto& want = pair == &u.in ? wu.in : wu.out;
    FUZZ_CHECK(pair->loss == want.loss && pair->reorder == want.reorder && pair->duplicate == want.duplicate);
    FUZZ_CHECK(pair->delayNs == want.delayNs && pair->rate == want.rate);
  }
  return 0;
}
