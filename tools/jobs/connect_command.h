// The command that opens a job's session: "NETCONNECT" to the recorder's
// address with the password, or "CONNECTnnnn" for a COM port or a device.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "engine/bootloader_packets.h"
#include "tools/cli/job_options.h"

namespace cli {

constexpr uint16_t kDefaultRemotePort = bootloader::kUdpPort;

// A local port as the window picks it (1024 + rand() in 0-32767), passing over
// one that is taken now (the engine's socket thread does not report a failed
// bind) and one in taken, which it is added to: engines of one run have not
// bound theirs yet.
uint16_t PickLocalPort(std::set<uint16_t>* taken = nullptr);

// The connect command of a target (the network's password given,
// the local ports of the run's other engines in ports); "" after reporting why
// there is none.
std::string TargetConnectCommand(const JobOptions& o, const Target& t, const std::string& password,
                                 std::set<uint16_t>* ports);

// The link as the failures name it: the recorder's address and port
// ("192.168.1.10:3000"), "COM3", or the serial device's path.
std::string LinkName(const JobOptions& o);

}  // namespace cli
