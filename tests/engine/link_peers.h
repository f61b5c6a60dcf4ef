// Real peers for the engine's links: a pseudo-terminal standing in for the
// recorder's serial port, and a UDP socket on loopback standing in for its
// bootloader. Both speak raw bootloader packets (0x80, code, data).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ferro/frame.h"

using Bytes = std::vector<uint8_t>;

// The master side of a pty pair; BOOTKIV_COM<n> points the engine's port n at the slave.
class PtyPeer {
 public:
  explicit PtyPeer(unsigned comNumber) : env_("BOOTKIV_COM" + std::to_string(comNumber)) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    unlockpt(master_);
    char name[128] = {};
    ptsname_r(master_, name, sizeof name);
    termios t{};
    tcgetattr(master_, &t);
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
    setenv(env_.c_str(), name, 1);
    ferro::InitDecoder(&decoder_, buffer_);
  }
  ~PtyPeer() {
    unsetenv(env_.c_str());
    close(master_);
  }

  void SendBytes(const Bytes& bytes) { (void)!write(master_, bytes.data(), bytes.size()); }
  void SendPacket(const Bytes& packet) { SendBytes(Frame(packet)); }

  static Bytes Frame(const Bytes& packet) {
    Bytes frame(ferro::FrameCapacity(static_cast<uint32_t>(packet.size())));
    uint32_t n = 0;
    ferro::EncodeFrame(frame.data(), packet.data(), static_cast<uint32_t>(packet.size()), &n);
    frame.resize(n);
    return frame;
  }

  // Every packet that arrives within the wait.
  std::vector<Bytes> Receive(int waitMs) {
    std::vector<Bytes> packets;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < until) {
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 10) <= 0 || !(fd.revents & POLLIN)) continue;
      uint8_t chunk[512];
      ssize_t n = read(master_, chunk, sizeof chunk);
      for (ssize_t i = 0; i < n; ++i) {
        if (uint16_t len = ferro::FeedByte(&decoder_, chunk[i])) packets.emplace_back(buffer_, buffer_ + len);
      }
    }
    return packets;
  }

 private:
  std::string env_;
  int master_ = -1;
  uint8_t buffer_[ferro::kFrameBufferSize];
  ferro::TFrameDecoder decoder_{};
};

// A UDP socket on a loopback address with a free port.
// A UDP port that no socket holds: one the system picked for a socket bound to
// port 0 on every interface (as the engine binds), read back and released.
// Ports computed from the process id collide with other tests and with the
// system's own ephemeral ports.
inline uint16_t FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

class UdpPeer {
 public:
  explicit UdpPeer(const char* address = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~UdpPeer() { close(fd_); }
  uint16_t port() const { return port_; }
  uint16_t lastSenderPort() const { return lastPort_; }

  void SendTo(uint16_t port, const Bytes& datagram) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }

  // Every datagram that arrives within the wait.
  std::vector<Bytes> Receive(int waitMs) {
    std::vector<Bytes> out;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fd{fd_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      uint8_t buf[2048];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      lastPort_ = ntohs(from.sin_port);
      out.emplace_back(buf, buf + n);
    }
    return out;
  }

 private:
  int fd_ = -1;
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
