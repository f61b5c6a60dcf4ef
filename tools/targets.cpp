/*
 * Turns text into recorder addresses and a target back into its display name. ParseTargets splits
 * the text into lines and fields and leaves each address to ReadTargetAddress. One bad line
 * discards the targets already read.
 */
#include "tools/targets.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <sstream>

#include "tools/arg_checks.h"

namespace cli {

bool ReadTargetAddress(const std::string& text, Target* target) {
  const size_t colon = text.find(':');
  const std::string address = text.substr(0, colon);
  // inet_pton would read a NUL as the text's end and take what comes before it.
  if (address.find('\0') != std::string::npos) return false;
  in_addr parsed{};
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
  // Filled apart from *target, so a bad port leaves the caller's target untouched; on success only
  // ip and port are copied.
  Target read;
  read.ip = ntohl(parsed.s_addr);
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
  // Skipped lines are counted as well, so the number in an error is the line's place in the file.
  for (unsigned number = 1; std::getline(lines, line); ++number) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream fields(line);
    std::string address, passwordFile, more;
    // Blank lines and lines holding only a comment have no first field and end here.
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

std::string TargetName(const Target& t, uint16_t defaultPort) {
  if (t.com) return "COM" + std::to_string(*t.com);
  if (t.serialPath) return *t.serialPath;
  // Shifts bind tighter than &, so each byte is moved down and then masked: 0x0A000001 gives
  // 10.0.0.1.
  return std::to_string(t.ip >> 24) + "." + std::to_string(t.ip >> 16 & 0xFF) + "." + std::to_string(t.ip >> 8 & 0xFF) +
         "." + std::to_string(t.ip & 0xFF) + ":" + std::to_string(t.port ? *t.port : defaultPort);
}

}  // namespace cli
