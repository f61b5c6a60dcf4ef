// The simulated recorder on a pseudo-terminal: the framed serial link. The
// engine opens the terminal's device (DevicePath) as its COM port. The first
// packet opens the core's session on this link; the engine closing the port
// (the terminal hangs up) closes it. Runs on the io_context's thread only; a
// timer gives the core its Tick every kTickPeriod.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <string>

#include "ferro/frame.h"
#include "tools/sim/bootloader_core.h"
#include "tools/sim/sim_log.h"

namespace sim {

class PtyLink {
 public:
  // A new pseudo-terminal pair, or nullptr with *error set.
  static std::unique_ptr<PtyLink> Open(boost::asio::io_context& io, BootloaderCore& core, const SimLog& log,
                                       std::string* error);
  const std::string& DevicePath() const { return path_; }

 private:
  PtyLink(boost::asio::io_context& io, int master, std::string path, BootloaderCore& core, const SimLog& log);
  void Read();
  void OnBytes(size_t n);
  void Send(const Packet& packet);
  void ArmTick();

  boost::asio::posix::stream_descriptor master_;
  boost::asio::steady_timer retry_;
  boost::asio::steady_timer tick_;
  bool peerOpen_ = false;  // bytes have come since the terminal last hung up
  std::string path_;
  BootloaderCore& core_;
  const SimLog& log_;
  uint8_t input_[1024];
  uint8_t frameBuffer_[ferro::kFrameBufferSize];
  ferro::TFrameDecoder decoder_;
};

}  // namespace sim
