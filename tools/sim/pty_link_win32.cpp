// Windows has no pseudo-terminal that a COM port opens: --serial-pty is
// refused there with a clear reason, and the simulator exits.
#include "tools/sim/pty_link.h"

namespace sim {

std::unique_ptr<PtyLink> PtyLink::Open(boost::asio::io_context&, BootloaderCore&, const SimLog&, std::string* error) {
  *error = "--serial-pty needs a POSIX pseudo-terminal, which Windows does not have; run the simulator on Linux";
  return nullptr;
}

}  // namespace sim
