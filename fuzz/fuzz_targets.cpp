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
//
// The same bytes as a file, read by cli::ReadTargetsFile as --targets reads
// it: the text's targets, relative password files taken from the file's
// folder, or the text's error (or the size or count limit's).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/address_model.h"
#include "fuzz/fuzz_input.h"
#include "tools/cli/targets.h"

namespace {

using fuzzmodel::TargetAddress;

constexpr uint16_t kDefaultPort = 3000;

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
    std::optional<cli::Target> t = TargetAddress(fields[0]);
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

// One file for every run, in a private folder made at the first and removed
// at the exit.
struct InputFolder {
  std::string folder;
  InputFolder() {
    char pattern[] = "/tmp/fuzz-targets-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern) != nullptr);
    folder = pattern;
  }
  ~InputFolder() {
    unlink((folder + "/targets.txt").c_str());
    rmdir(folder.c_str());
  }
};

const std::string& InputFile() {
  static const InputFolder made;
  static const std::string path = made.folder + "/targets.txt";
  return path;
}

void CheckFileReading(const std::string& text, const std::vector<cli::Target>& targets, const std::string& error) {
  const std::string& path = InputFile();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    FUZZ_CHECK(out.good());
  }
  std::string fileError;
  const std::vector<cli::Target> read = cli::ReadTargetsFile(path, &fileError);
  if (text.size() > cli::kMaxTargetsFileSize) {
    FUZZ_CHECK(read.empty() && fileError == "larger than 1024 KiB");
    return;
  }
  if (targets.size() > cli::kMaxTargets) {
    FUZZ_CHECK(read.empty() && fileError == "more than 10000 targets");
    return;
  }
  FUZZ_CHECK(fileError == error && read.size() == targets.size());
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  for (size_t k = 0; k < read.size(); ++k) {
    cli::Target expected = targets[k];
    if (expected.passwordFile && (*expected.passwordFile)[0] != '/')
      expected.passwordFile = folder + *expected.passwordFile;
    FUZZ_CHECK(Same(read[k], expected));
  }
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

  CheckFileReading(text, targets, error);

  // The same bytes as one --ip value.
  cli::Target read;
  const std::optional<cli::Target> address = TargetAddress(text);
  FUZZ_CHECK(cli::ReadTargetAddress(text, &read) == address.has_value());
  if (address) {
    FUZZ_CHECK(Same(read, *address));
    CheckName(read);
  }
  return 0;
}
