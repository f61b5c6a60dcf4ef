// The recorders of a job given several: each "--ip ADDRESS[:PORT]", or the
// lines of "--targets FILE" ("ADDRESS[:PORT] [PASSWORD-FILE]", '#' comments
// and blank lines ignored).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct Target {
  uint32_t ip = 0;                          // host order
  std::optional<uint16_t> port;             // none: the common --port, else 3000
  std::optional<std::string> passwordFile;  // none: the common password
  // A recorder on a serial line (--com, --serial given again) in place of ip.
  std::optional<unsigned> com;
  std::optional<std::string> serialPath;
  bool network() const { return !com && !serialPath; }
};

// "A.B.C.D" or "A.B.C.D:PORT" (PORT 1-65535, read by addressFromString). False
// when it is neither.
bool ReadTargetAddress(const std::string& text, Target* target);

// The targets of a --targets file's text, in its order; empty with *error set
// ("line N: ...") at the first line that is not one.
std::vector<Target> ParseTargets(const std::string& text, std::string* error);

// The most a --targets file may hold: more is refused as not a list of
// recorders (a fleet of ten thousand lines is far beyond any bench).
constexpr uint64_t kMaxTargetsFileSize = 1024 * 1024;
constexpr size_t kMaxTargets = 10000;

// The targets of the --targets file at path: a regular file only (a FIFO or a
// device is refused unread, so nothing waits on it), of kMaxTargetsFileSize
// bytes and kMaxTargets targets at most. A relative password file on a line is
// taken from the targets file's folder. Empty with *error set otherwise.
std::vector<Target> ReadTargetsFile(const std::string& path, std::string* error);

// "A.B.C.D:PORT" ("COM3", the device's path), the name of a target in every
// line about it.
std::string TargetName(const Target& target, uint16_t defaultPort);

}  // namespace cli
