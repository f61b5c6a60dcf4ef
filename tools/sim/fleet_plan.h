// What each recorder of a bootkiv-sim fleet is given, worked out from the
// command line alone (no sockets), so that --count 1 gives exactly the one
// recorder that the options describe.
//
// Recorder K of N:
//   address and port: the given ones with port + K, or, with --listen-range,
//     address + K on the given port; port 0 always asks for a free port. Its
//     uploads reach the same socket (from another port than the engine's), so
//     no two recorders share a port.
//   store: --store DIR itself when N is 1, DIR/K otherwise.
//   seed: the given (or drawn) seed + K, so that their challenges differ.
//   password: --password-for K, else --password-file, else the default.
//   faults: all of them, unless --fault-target names another recorder; then
//     none. The secrets and --modules are no faults: every recorder has them.
//   log prefix: "[K] " when N > 1, nothing otherwise.
#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sim/bootloader_core.h"
#include "tools/sim/sim_options.h"
#include "tools/sim/upload_receiver.h"

namespace sim {

struct RecorderPlan {
  boost::asio::ip::address_v4 address;
  std::string addressText;  // as given for the first address, as printed otherwise
  uint16_t port = 0;
  std::string storeDir;  // empty: the store lives for one run
  std::string logPrefix;
  BootloaderCore::Options core;
  UploadReceiver::Options upload;
};

// One plan per recorder, or false with *error set (an address that is no
// IPv4 address, or a range that would leave the address space or start at the
// wildcard address). options.core.seed is taken as it is: the caller draws it
// first when none was given.
bool PlanFleet(const SimOptions& options, std::vector<RecorderPlan>* plans, std::string* error);

}  // namespace sim
