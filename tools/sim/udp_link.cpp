/*
 * Carries bootloader packets between a UDP socket and the core. Receive and ArmTick each start
 * again from their own completion handler, so the link keeps running once constructed. OnDatagram
 * sorts what arrives into greetings, foreign datagrams and packets for the core, by engine_ and
 * engineKnown_; the core's answers leave through SendToEngine.
 */
#include "tools/sim/udp_link.h"

#include <boost/asio/buffer.hpp>
#include <string>

#include "engine/bootloader_packets.h"
#include "tools/sim/sim_clock.h"

namespace sim {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {
std::string Text(const udp::endpoint& e) { return e.address().to_string() + ":" + std::to_string(e.port()); }
}  // namespace

// A failed bind throws before any handler is queued. The core and the log are kept by reference
// and must outlive the link.
UdpLink::UdpLink(asio::io_context& io, const asio::ip::address& address, uint16_t port, BootloaderCore& core,
                 const SimLog& log)
    : socket_(io, udp::endpoint(address, port)), tick_(io), core_(core), log_(log) {
  Receive();
  ArmTick();
}

// One receive at a time: buffer_ and sender_ are shared, so the next starts after OnDatagram is
// done with them.
void UdpLink::Receive() {
  socket_.async_receive_from(asio::buffer(buffer_), sender_, [this](const boost::system::error_code& ec, size_t n) {
    if (ec == asio::error::operation_aborted) return;
    // A datagram larger than the buffer arrives cut; it is still taken as it came.
    if (!ec || ec == asio::error::message_size) OnDatagram(n);
    Receive();
  });
}

void UdpLink::ArmTick() {
  tick_.expires_after(kTickPeriod);
  tick_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    std::vector<Packet> out;
    // Ticks also run with no engine known; SendToEngine then discards the output.
    core_.Tick(LinkId::kUdp, SteadyNowNs(), &out);
    SendToEngine(out);
    ArmTick();
  });
}

void UdpLink::OnDatagram(size_t length) {
  if (length == 3 && (buffer_[0] == bootloader::kOpenGreeting || buffer_[0] == bootloader::kCloseGreeting)) {
    // The address is the sender's, but the port comes from the greeting, low byte first: 0x50 0xC3
    // is 0xC350, port 50000.
    const udp::endpoint engine(sender_.address(), static_cast<uint16_t>(buffer_[1] | (buffer_[2] << 8)));
    if (buffer_[0] == bootloader::kOpenGreeting) {
      // The engine greets three times at the open and again 300 ms later; only
      // a new engine port or a closed session opens a new session.
      if (engineKnown_ && engine == engine_ && core_.SessionLink() == LinkId::kUdp) return;
      engine_ = engine;
      engineKnown_ = true;
      log_("open greeting from " + Text(sender_) + ", engine port " + std::to_string(engine.port()));
      core_.OpenSession(LinkId::kUdp, SteadyNowNs());
    } else {
      // A close greeting naming another port must not end the current engine's session.
      if (!engineKnown_ || engine != engine_) return;
      engineKnown_ = false;
      log_("close greeting from " + Text(sender_) + ", engine port " + std::to_string(engine.port()));
      core_.CloseSession(LinkId::kUdp);
    }
    return;
  }
  if (engineKnown_ && sender_ != engine_) {
    if (foreign_ && length >= 1 && buffer_[0] == bootloader::kPacketStart) {
      foreign_(buffer_, length, sender_);
    } else {
      log_(std::to_string(length) + " bytes from " + Text(sender_) + ", not the engine's port, dropped");
    }
    return;
  }
  if (!engineKnown_) {
    if (length < 2 || buffer_[0] != bootloader::kPacketStart) {
      log_(std::to_string(length) + " bytes from " + Text(sender_) + " that are not a packet, dropped");
      return;
    }
    // No session is opened on this path; the packet itself goes on to the core below.
    engine_ = sender_;
    engineKnown_ = true;
    log_("packets from " + Text(sender_) + " before any greeting: taken as the engine");
  }
  std::vector<Packet> answers;
  core_.HandlePacket(LinkId::kUdp, buffer_, length, SteadyNowNs(), &answers);
  SendToEngine(answers);
}

void UdpLink::SendToEngine(const std::vector<Packet>& packets) {
  if (!engineKnown_) return;
  for (const Packet& p : packets) SendTo(p.data(), p.size(), engine_);
}

void UdpLink::SendTo(const uint8_t* data, size_t length, const udp::endpoint& to) {
  boost::system::error_code ec;
  // The error_code overload keeps a failed send from throwing out of io.run().
  socket_.send_to(asio::buffer(data, length), to, 0, ec);
  if (ec) log_("send to " + Text(to) + " failed: " + ec.message());
}

}  // namespace sim
