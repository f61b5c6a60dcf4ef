#include "tools/cli/targets.h"

#include <sstream>

#include "tools/args/arg_checks.h"
#include "tools/os/files.h"

namespace cli {

bool ReadIpv4(const std::string& text, uint32_t* ip) {
  uint32_t value = 0;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && (at >= text.size() || text[at++] != '.')) return false;
    const size_t first = at;
    unsigned number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // "0" alone is a number; "01" is not.
      if (at > first && text[first] == '0') return false;
      number = number * 10 + static_cast<unsigned>(text[at++] - '0');
      if (number > 255) return false;
    }
    if (at == first) return false;
    value = value << 8 | number;
  }
  if (at != text.size()) return false;
  *ip = value;
  return true;
}

bool ReadTargetAddress(const std::string& text, Target* target) {
  const size_t colon = text.find(':');
  const std::string address = text.substr(0, colon);
  Target read;
  if (!ReadIpv4(address, &read.ip)) return false;
  if (colon != std::string::npos) {
    uint64_t port = 0;
    if (!args::ReadDecimal(text.substr(colon + 1), 1, 65535, &port)) return false;
    read.port = static_cast<uint16_t>(port);
  }
  target->ip = read.ip;
  target->port = read.port;
  return true;
}

std::vector<Target> ParseTargets(const std::string& text, std::string* error) {
  std::vector<Target> targets;
  std::istringstream lines(text);
  std::string line;
  for (unsigned number = 1; std::getline(lines, line); ++number) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream fields(line);
    std::string address, passwordFile, more;
    if (!(fields >> address)) continue;
    Target target;
    if (!ReadTargetAddress(address, &target)) {
      *error = "line " + std::to_string(number) + ": not an address A.B.C.D[:PORT]";
      return {};
    }
    if (fields >> passwordFile) target.passwordFile = passwordFile;
    if (fields >> more) {
      *error = "line " + std::to_string(number) + ": more than an address and a password file";
      return {};
    }
    targets.push_back(target);
  }
  if (targets.empty()) *error = "no target in the file";
  return targets;
}

std::vector<Target> ReadTargetsFile(const std::string& path, std::string* error) {
  os::File file;
  uint64_t size = 0;
  if (!file.Open(path, os::OpenMode::kRead)) {
    *error = "cannot be read";
    return {};
  }
  if (!file.IsRegular(&size)) {
    *error = "not a regular file";
    return {};
  }
  const std::string tooLarge = "larger than " + std::to_string(kMaxTargetsFileSize / 1024) + " KiB";
  if (size > kMaxTargetsFileSize) {
    *error = tooLarge;
    return {};
  }
  // Read to the end, not to the size seen: the file may have grown since.
  std::string text;
  char chunk[16 * 1024];
  for (;;) {
    const long got = file.Read(chunk, sizeof chunk);
    if (got < 0) {
      *error = "cannot be read";
      return {};
    }
    if (got == 0) break;
    text.append(chunk, static_cast<size_t>(got));
    if (text.size() > kMaxTargetsFileSize) {
      *error = tooLarge;
      return {};
    }
  }
  std::vector<Target> targets = ParseTargets(text, error);
  if (targets.size() > kMaxTargets) {
    *error = "more than " + std::to_string(kMaxTargets) + " targets";
    return {};
  }
  const std::filesystem::path folder = os::Utf8Path(path).parent_path();
  for (Target& t : targets)
    if (t.passwordFile && !folder.empty() && os::Utf8Path(*t.passwordFile).is_relative())
      t.passwordFile = (folder / os::Utf8Path(*t.passwordFile)).u8string();
  return targets;
}

std::string TargetName(const Target& t, uint16_t defaultPort) {
  if (t.com) return "COM" + std::to_string(*t.com);
  if (t.serialPath) return *t.serialPath;
  return std::to_string(t.ip >> 24) + "." + std::to_string(t.ip >> 16 & 0xFF) + "." + std::to_string(t.ip >> 8 & 0xFF) +
         "." + std::to_string(t.ip & 0xFF) + ":" + std::to_string(t.port ? *t.port : defaultPort);
}

}  // namespace cli
