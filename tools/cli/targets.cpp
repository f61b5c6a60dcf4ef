#include "tools/cli/targets.h"

#include <sstream>

#include "engine/strutil.h"
#include "tools/os/files.h"

namespace cli {

bool ReadTargetAddress(const std::string& text, Target* target) {
  return addressFromString(text, &target->ip, &target->port);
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
  return addressToString(t.ip, t.port ? *t.port : defaultPort);
}

}  // namespace cli
