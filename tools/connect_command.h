// The command that opens a job's session: "NETCONNECT" to the recorder's
// address with the password, or "CONNECTnnnn" for a COM port or a device.
#pragma once

#include <string>

#include "tools/job_options.h"

namespace cli {

// The password (over the network) and the connect command; 0 with *command
// set, otherwise the exit code, the reason reported. The signals that end a
// job are caught from here on. The caller wipes *command once it is posted.
int PrepareConnect(const JobOptions& o, std::string* command);

// The link as the failures name it: the recorder's address and port
// ("192.168.1.10:3000"), "COM3", or the serial device's path.
std::string LinkName(const JobOptions& o);

}  // namespace cli
