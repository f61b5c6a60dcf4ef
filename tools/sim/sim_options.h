// bootkiv-sim's command line and the files it may read (the --store
// directory is FirmwareStore's).
//
// The password is never an argument: it comes from --password-file (first line)
// or is the default; --password-for K=FILE gives recorder K of a fleet its
// own. Error texts never repeat a file's contents or an option's value, and an
// unknown option is named only up to its "=", so no secret typed by mistake
// reaches the terminal.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "engine/bootloader_packets.h"
#include "tools/sim/bootloader_core.h"
#include "tools/sim/upload_receiver.h"

namespace sim {

struct SimOptions {
  std::string listen = "127.0.0.1";
  uint16_t port = bootloader::kUdpPort;
  bool serialPty = false;
  bool verbose = false;
  bool help = false;
  bool version = false;  // --version: the program's name and version, nothing else
  std::string passwordFile;
  std::string secretsFile;
  bool seedGiven = false;  // otherwise the caller picks a seed
  std::string storeDir;    // empty: the store lives for one run
  BootloaderCore::Options core;
  UploadReceiver::Options upload;
  // A fleet: count recorders in one process (see fleet_plan.h).
  unsigned count = 1;
  bool listenRange = false;                       // consecutive addresses on the same port, not consecutive ports
  int faultTarget = -1;                           // the one recorder the fault options apply to; -1: all
  std::map<unsigned, std::string> passwordFiles;  // --password-for, by recorder
  std::map<unsigned, std::string> passwords;      // their first lines, read by LoadOptions
};

constexpr unsigned kMaxRecorders = 256;  // the --count limit its help and errors name

// The --help text: every option, grouped, with examples.
std::string SimHelp();

// Reads argv[1..argc-1] into *out (on top of its defaults). False with *error
// set on a bad option; the files are not read here. "--opt=value" and "--opt
// value" are alike; of an option given twice the last holds (--password-for:
// each recorder's last).
bool ParseCommandLine(int argc, const char* const* argv, SimOptions* out, std::string* error);

// The first line of the file, without its line end: exactly six characters,
// as the engine always sends six.
bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error);

// Two lines: the login seed as 8 hexadecimal digits, then the restart pattern
// as 32 (its 16 bytes in order). Blanks around a line and a final line end are
// allowed, nothing else.
bool ReadSecretsFile(const std::string& path, uint32_t* seed, std::array<uint8_t, 16>* pattern, std::string* error);

// ParseCommandLine, then the files named by it into out->core and out->passwords.
bool LoadOptions(int argc, const char* const* argv, SimOptions* out, std::string* error);

}  // namespace sim
