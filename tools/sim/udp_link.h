// The simulated recorder on UDP: one datagram is one packet. The engine's port is
// learned from its open greeting (0x81, port low, port high) and forgotten at its
// close greeting (0x82); answers go to the engine's address and that port. The
// greetings open and close the core's session.
//
// Before any greeting, a packet's sender is taken as the engine (a recorder
// started while the engine was already connected). Once the engine is known, a
// packet from another port is not the bootloader's: it goes to the foreign
// handler (the network file transfer comes from a port of its own), or is
// dropped when there is none.
//
// Runs on the io_context's thread only; the core is driven from there, and a
// timer gives it its Tick every kTickPeriod.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>

#include "tools/sim/bootloader_core.h"
#include "tools/sim/sim_log.h"

namespace sim {

class UdpLink {
 public:
  // A datagram beginning with 0x80 from another port than the engine's
  // bootloader port. The bytes are valid during the call only.
  using ForeignHandler =
      std::function<void(const uint8_t* data, size_t length, const boost::asio::ip::udp::endpoint& from)>;

  // Binds address:port; raises boost::system::system_error when that fails.
  UdpLink(boost::asio::io_context& io, const boost::asio::ip::address& address, uint16_t port, BootloaderCore& core,
          const SimLog& log);
  uint16_t LocalPort() const { return socket_.local_endpoint().port(); }

  void SetForeignHandler(ForeignHandler handler) { foreign_ = std::move(handler); }
  // Sends one datagram from the bootloader's socket (for the foreign handler's answers).
  void SendTo(const uint8_t* data, size_t length, const boost::asio::ip::udp::endpoint& to);
  // Sends packets to the engine's port (the write reports of an upload); nothing while no engine is known.
  void SendToEngine(const std::vector<Packet>& packets);

 private:
  void Receive();
  void OnDatagram(size_t length);
  void ArmTick();

  boost::asio::ip::udp::socket socket_;
  boost::asio::steady_timer tick_;
  BootloaderCore& core_;
  const SimLog& log_;
  ForeignHandler foreign_;
  uint8_t buffer_[2048];
  boost::asio::ip::udp::endpoint sender_;
  boost::asio::ip::udp::endpoint engine_;
  bool engineKnown_ = false;
};

}  // namespace sim
