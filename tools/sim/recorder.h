// One simulated recorder of bootkiv-sim, as its plan describes it: the
// bootloader core with its store, the network file receiver, the UDP link
// they share and, when opened, the pseudo-terminal link. Every recorder of a
// fleet runs on the same io_context, on its one thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "tools/sim/bootloader_core.h"
#include "tools/sim/fleet_plan.h"
#include "tools/sim/pty_link.h"
#include "tools/sim/sim_log.h"
#include "tools/sim/udp_link.h"
#include "tools/sim/upload_link.h"
#include "tools/sim/upload_receiver.h"

namespace sim {

class Recorder {
 public:
  // Logs the seed, attaches the store and binds the UDP port; nullptr with
  // the line for standard error in *error when one of them fails.
  static std::unique_ptr<Recorder> Start(boost::asio::io_context& io, const RecorderPlan& plan, bool verbose,
                                         std::string* error);
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Also speaks the framed serial link on a new pseudo-terminal; false with *error set.
  bool OpenPty(boost::asio::io_context& io, std::string* error);

  // What is printed once ready: "udp ADDRESS:PORT" and "pty PATH".
  std::string UdpLine() const;
  std::string PtyLine() const;

 private:
  Recorder(const RecorderPlan& plan, bool verbose);

  RecorderPlan plan_;
  // Destroyed from the bottom up: the links before what they use.
  SimLog log_;
  BootloaderCore core_;
  UploadReceiver upload_;
  std::unique_ptr<UdpLink> udp_;
  std::unique_ptr<UploadLink> uploadLink_;
  std::unique_ptr<PtyLink> pty_;
};

}  // namespace sim
