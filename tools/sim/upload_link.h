// The network file receiver on the bootloader's UDP socket: takes UdpLink's
// datagrams from other ports than the engine's, hands them to an
// UploadReceiver, sends its answers back to where the upload comes from and
// its write reports to the engine, and wakes it when it has timed work.
// Runs on the io_context's thread only. It must not outlive the UdpLink or the
// receiver; it removes its handler from the UdpLink when destroyed.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "tools/sim/udp_link.h"
#include "tools/sim/upload_receiver.h"

namespace sim {

class UploadLink {
 public:
  UploadLink(boost::asio::io_context& io, UdpLink& udp, UploadReceiver& receiver);
  ~UploadLink();
  UploadLink(const UploadLink&) = delete;
  UploadLink& operator=(const UploadLink&) = delete;

 private:
  void OnDatagram(const uint8_t* data, size_t length, const boost::asio::ip::udp::endpoint& from);
  void Emit(const UploadReceiver::Output& out);
  void Arm();

  UdpLink& udp_;
  UploadReceiver& receiver_;
  boost::asio::steady_timer timer_;
  boost::asio::ip::udp::endpoint sender_;
};

}  // namespace sim
