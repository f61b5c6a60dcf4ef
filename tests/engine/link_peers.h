// Real peers for the engine's links: a UDP socket on loopback standing in for
// the recorder's bootloader (the serial port's, a pty pair, is in pty_peer.h).
// It speaks raw bootloader packets (0x80, code, data).
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/os_support.h"

using Bytes = std::vector<uint8_t>;

// A UDP port that no socket holds: one the system picked for a socket bound to
// port 0 on every interface (as the engine binds), read back and released.
// Ports computed from the process id collide with other tests and with the
// system's own ephemeral ports.
inline uint16_t FreeUdpPort() {
  boost::asio::io_context io;
  boost::asio::ip::udp::socket socket(io);
  boost::system::error_code error;
  socket.open(boost::asio::ip::udp::v4(), error);
  if (!error) socket.bind(boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::any(), 0), error);
  const uint16_t port = error ? 0 : socket.local_endpoint(error).port();
  return error ? 0 : port;
}

// A UDP socket on a loopback address with a free port.
class UdpPeer {
 public:
  explicit UdpPeer(const char* address = "127.0.0.1") : socket_(io_) {
    namespace ip = boost::asio::ip;
    boost::system::error_code error;
    socket_.open(ip::udp::v4(), error);
    socket_.bind(ip::udp::endpoint(ip::make_address_v4(address, error), 0), error);
    port_ = socket_.local_endpoint(error).port();
  }
  uint16_t port() const { return port_; }
  uint16_t lastSenderPort() const { return lastPort_; }

  void SendTo(uint16_t port, const Bytes& datagram) {
    boost::system::error_code ignored;
    socket_.send_to(boost::asio::buffer(datagram),
                    boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), port), 0, ignored);
  }

  // Every datagram that arrives within the wait.
  std::vector<Bytes> Receive(int waitMs) {
    std::vector<Bytes> out;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (!testsupport::SocketReadable(socket_.native_handle(), left)) continue;
      uint8_t buf[2048];
      boost::asio::ip::udp::endpoint from;
      boost::system::error_code error;
      const size_t n = socket_.receive_from(boost::asio::buffer(buf), from, 0, error);
      if (error) continue;
      lastPort_ = from.port();
      out.emplace_back(buf, buf + n);
    }
    return out;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::udp::socket socket_;
  uint16_t port_ = 0;
  uint16_t lastPort_ = 0;
};

// The "NETCONNECT" command for 127.0.0.1: each field a little-endian byte image in hex.
inline std::string NetConnectCommand(uint16_t remotePort, uint16_t localPort, const std::string& password) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "NETCONNECT 0100007f %02x%02x %02x%02x %s", remotePort & 0xFF, remotePort >> 8,
                localPort & 0xFF, localPort >> 8, password.c_str());
  return buf;
}
