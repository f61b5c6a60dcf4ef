// The serial port's real peer for the engine: a pseudo-terminal pair standing
// in for the recorder's serial port (Linux), speaking framed bootloader packets.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ferro/frame.h"
#include "tests/engine/link_peers.h"
#include "tests/test_support.h"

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
  // Sends bytes (or the packets' frames) and waits until the device the engine
  // reads (its input wait, a descriptor here) holds every one of them unread,
  // so that one step takes them all: a pty passes bytes on in its own time.
  // Generous, for the sanitizers; false when the limit passed first.
  bool SendBytesTo(ferro::WaitHandle device, const Bytes& bytes) {
    const size_t before = Unread(device);
    SendBytes(bytes);
    return testsupport::WaitFor([&] { return Unread(device) >= before + bytes.size(); }, std::chrono::seconds(10));
  }
  bool SendPacketsTo(ferro::WaitHandle device, const std::vector<Bytes>& packets) {
    Bytes frames;
    for (const Bytes& p : packets) {
      const Bytes f = Frame(p);
      frames.insert(frames.end(), f.begin(), f.end());
    }
    return SendBytesTo(device, frames);
  }
  static size_t Unread(ferro::WaitHandle device) {
    int unread = 0;
    return ioctl(int(device), FIONREAD, &unread) == 0 && unread > 0 ? size_t(unread) : 0;
  }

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
