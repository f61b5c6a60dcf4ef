// The options of bootkiv-cli's recorder jobs (list, erase, boot, reset, write)
// and their help text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cli {

struct JobOptions {
  // What the job takes, set before parsing.
  const char* name = "";
  bool takesSlot = false;
  bool takesFile = false;
  bool takesWindow = false;

  // What the arguments say.
  bool help = false;  // --help or -h: nothing after it was read
  unsigned slot = 0;
  std::string file;
  std::optional<uint32_t> ip;
  std::optional<uint16_t> port;
  std::optional<unsigned> com;
  std::optional<std::string> serialPath;
  std::optional<std::string> passwordFile;
  std::optional<uint32_t> window;  // bytes, within the engine's range
  bool json = false;
  bool verbose = false;

  bool network() const { return !com && !serialPath; }
};

// Reads the arguments after the job's name into *o, which says what the job
// takes. Empty when they are good (o->help set when help was asked for);
// otherwise what is wrong, as the usage error says it. Reads nothing but its
// arguments and changes nothing but *o.
std::string ParseJobOptions(int argc, const char* const* argv, JobOptions* o);

// The jobs' --help.
extern const char kJobHelp[];

}  // namespace cli
