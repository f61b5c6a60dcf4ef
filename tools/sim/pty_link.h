// The simulated recorder on a pseudo-terminal: the framed serial link. The
// engine opens the terminal's device (DevicePath) as its COM port. The first
// packet opens the core's session on this link; the engine closing the port
// (the terminal hangs up) closes it. Runs on the io_context's thread only; a
// timer gives the core its Tick every kTickPeriod.
//
// One form per system: pty_link_posix.cpp; Windows has no pseudo-terminal of
// this kind, and pty_link_win32.cpp refuses.
#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "tools/sim/bootloader_core.h"
#include "tools/sim/sim_log.h"

namespace sim {

class PtyLink {
 public:
  // A new pseudo-terminal pair, or nullptr with *error set.
  static std::unique_ptr<PtyLink> Open(boost::asio::io_context& io, BootloaderCore& core, const SimLog& log,
                                       std::string* error);
  virtual ~PtyLink() = default;
  const std::string& DevicePath() const { return path_; }

 protected:
  explicit PtyLink(std::string path) : path_(std::move(path)) {}

 private:
  std::string path_;
};

}  // namespace sim
