// The recorders of a job given several: cli::ParseTargets on any bytes as a
// --targets file's text, and cli::ReadTargetAddress on the same bytes as one
// "--ip" value.
//
// Beyond memory safety, against a model of the file's lines (split at '\n',
// each cut at its first '#', its fields split at blanks): an accepted file has
// one target per line with a field, in order, each of a strict dotted quad and
// its port 1-65535 when given, and its password file when the line has a
// second field (without '#' or a blank); never more targets than lines. A
// refused file names the first line that is not a target ("line N: ...", N a
// line of the file), or has no target at all. Every target's name
// (TargetName) reads back as the same address and port.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tools/targets.h"

namespace {

constexpr uint16_t kDefaultPort = 3000;

// Decimal digits only (leading zeros allowed), from lowest to highest.
std::optional<uint32_t> Digits(const std::string& text, uint32_t lowest, uint32_t highest) {
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
    if (v > highest) return std::nullopt;
  }
  if (v < lowest) return std::nullopt;
  return uint32_t(v);
}

// A dotted quad: four numbers of 1-3 digits, each at most 255, no leading zero.
std::optional<uint32_t> DottedQuad(const std::string& text) {
  uint32_t address = 0;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const size_t n = end - at;
    if (n == 0 || n > 3 || (n > 1 && text[at] == '0')) return std::nullopt;
    const std::optional<uint32_t> v = Digits(text.substr(at, n), 0, 255);
    if (!v) return std::nullopt;
    address = address << 8 | *v;
    if (part < 3 && (end >= text.size() || text[end] != '.')) return std::nullopt;
    at = end + (part < 3 ? 1 : 0);
  }
  if (at != text.size()) return std::nullopt;
  return address;
}

// "A.B.C.D" or "A.B.C.D:PORT".
std::optional<cli::Target> Address(const std::string& text) {
  const size_t colon = text.find(':');
  const std::optional<uint32_t> ip = DottedQuad(text.substr(0, colon));
  if (!ip) return std::nullopt;
  cli::Target t;
  t.ip = *ip;
  if (colon != std::string::npos) {
    const std::optional<uint32_t> port = Digits(text.substr(colon + 1), 1, 65535);
    if (!port) return std::nullopt;
    t.port = uint16_t(*port);
  }
  return t;
}

// The blanks of the C locale, which end a field.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  for (size_t at = 0; at < line.size();) {
    if (Blank(line[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < line.size() && !Blank(line[end])) ++end;
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// The model's reading of a file: its targets, or the error.
struct Reading {
  std::vector<cli::Target> targets;
  std::string error;
  size_t lines = 0;
};

Reading Model(const std::string& text) {
  Reading r;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::string number = std::to_string(++r.lines);
    if (!r.error.empty()) continue;
    line = line.substr(0, line.find('#'));
    const std::vector<std::string> fields = Fields(line);
    if (fields.empty()) continue;
    std::optional<cli::Target> t = Address(fields[0]);
    if (!t) {
      r.error = "line " + number + ": not an address A.B.C.D[:PORT]";
    } else if (fields.size() > 2) {
      r.error = "line " + number + ": more than an address and a password file";
    } else {
      if (fields.size() == 2) t->passwordFile = fields[1];
      r.targets.push_back(*t);
    }
  }
  if (r.error.empty() && r.targets.empty()) r.error = "no target in the file";
  if (!r.error.empty()) r.targets.clear();
  return r;
}

bool Same(const cli::Target& a, const cli::Target& b) {
  return a.ip == b.ip && a.port == b.port && a.passwordFile == b.passwordFile && a.network() && b.network();
}

// The name of a target reads back as its address and port.
void CheckName(const cli::Target& t) {
  const std::string name = cli::TargetName(t, kDefaultPort);
  cli::Target again;
  FUZZ_CHECK(cli::ReadTargetAddress(name, &again));
  FUZZ_CHECK(again.ip == t.ip && again.port && *again.port == t.port.value_or(kDefaultPort));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::string error;
  const std::vector<cli::Target> targets = cli::ParseTargets(text, &error);
  const Reading model = Model(text);
  FUZZ_CHECK(error == model.error);
  FUZZ_CHECK(targets.size() == model.targets.size() && targets.size() <= model.lines);
  FUZZ_CHECK(targets.empty() != error.empty());
  for (size_t k = 0; k < targets.size(); ++k) {
    const cli::Target& t = targets[k];
    FUZZ_CHECK(Same(t, model.targets[k]));
    FUZZ_CHECK(!t.port || *t.port >= 1);
    FUZZ_CHECK(!t.passwordFile || (!t.passwordFile->empty() && t.passwordFile->find('#') == std::string::npos));
    CheckName(t);
  }

  // The same bytes as one --ip value.
  cli::Target read;
  const std::optional<cli::Target> address = Address(text);
  FUZZ_CHECK(cli::ReadTargetAddress(text, &read) == address.has_value());
  if (address) {
    FUZZ_CHECK(Same(read, *address));
    CheckName(read);
  }
  return 0;
}
