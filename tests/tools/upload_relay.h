// A UDP relay on loopback between bootkiv-cli and bootkiv-sim that notes when
// each of the upload's data datagrams passes, so that a test can see the bursts
// of the engine's file sender on the wire without touching either program.
//
// Each client of the relay (the engine's bootloader socket, each file sender's
// socket) gets an upstream socket of its own towards the simulator, and the
// simulator's answers go back to that client from the relay's port. The
// simulator knows the engine by the port named in its greetings, so those name
// the engine's upstream socket instead. A client whose first datagram is a
// transfer start (80 C4, 11 bytes) is an upload; its data datagrams (80 C5)
// are the ones timed. The simulator's answers to an upload are held back
// kAnswerDelay, so that the sender's next burst, which a confirmation may let
// go at once, always follows a gap.
//
// With muteAfterUpload the engine's bootloader datagrams are dropped once an
// upload began: the recorder seems to stop answering after the write's start,
// so that the check after the upload waits for a list that never comes.
//
// Threads: one worker relays; the test reads FirstBurst from its own thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace clitest {

class UploadRelay {
 public:
  explicit UploadRelay(uint16_t simPort, bool muteAfterUpload = false)
      : simPort_(simPort), muteAfterUpload_(muteAfterUpload) {
    front_ = BoundSocket(&port_);
    worker_ = std::thread([this] { Run(); });
  }
  ~UploadRelay() {
    stop_ = true;
    worker_.join();
    close(front_);
    for (auto& c : clients_) close(c.second.upstream);
  }
  UploadRelay(const UploadRelay&) = delete;
  UploadRelay& operator=(const UploadRelay&) = delete;

  uint16_t port() const { return port_; }

  struct Burst {
    size_t datagrams = 0;  // in the first upload's first burst
    bool ended = false;    // a later data datagram came after a gap
  };
  // The first upload's first data datagrams that followed each other by less
  // than gap.
  Burst FirstBurst(std::chrono::milliseconds gap) const {
    std::lock_guard<std::mutex> lock(mutex_);
    Burst b;
    for (size_t i = 0; i < dataTimes_.size(); ++i) {
      if (i > 0 && dataTimes_[i] - dataTimes_[i - 1] >= gap) {
        b.ended = true;
        break;
      }
      ++b.datagrams;
    }
    return b;
  }

 private:
  using Clock = std::chrono::steady_clock;

  struct Client {
    int upstream = -1;
    uint16_t upstreamPort = 0;
    bool upload = false;
  };

  static int BoundSocket(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
  }

  static void SendTo(int fd, uint16_t port, const uint8_t* data, size_t n) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, data, n, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }

  struct Held {
    Clock::time_point due;
    uint16_t port;
    std::vector<uint8_t> bytes;
  };

  void Run() {
    uint8_t buf[2048];
    while (!stop_) {
      while (!held_.empty() && held_.front().due <= Clock::now()) {
        SendTo(front_, held_.front().port, held_.front().bytes.data(), held_.front().bytes.size());
        held_.pop_front();
      }
      std::vector<pollfd> fds{{front_, POLLIN, 0}};
      std::vector<uint16_t> owners{0};
      for (auto& c : clients_) {
        fds.push_back({c.second.upstream, POLLIN, 0});
        owners.push_back(c.first);
      }
      int wait = 20;
      if (!held_.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(held_.front().due - Clock::now());
        wait = std::max(0, std::min(wait, int(left.count()) + 1));
      }
      if (poll(fds.data(), fds.size(), wait) <= 0) continue;
      for (size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fds[i].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) continue;
        if (i == 0)
          FromClient(ntohs(from.sin_port), buf, static_cast<size_t>(n));
        else if (clients_[owners[i]].upload)  // the simulator's answer
          held_.push_back(Held{Clock::now() + kAnswerDelay, owners[i], std::vector<uint8_t>(buf, buf + n)});
        else
          SendTo(front_, owners[i], buf, static_cast<size_t>(n));
      }
    }
  }

  void FromClient(uint16_t clientPort, uint8_t* d, size_t n) {
    auto found = clients_.find(clientPort);
    if (found == clients_.end()) {
      Client c;
      c.upstream = BoundSocket(&c.upstreamPort);
      c.upload = n == 11 && d[0] == 0x80 && d[1] == 0xC4;
      found = clients_.emplace(clientPort, c).first;
    }
    const Client& c = found->second;
    uploadBegan_ = uploadBegan_ || c.upload;
    if (muteAfterUpload_ && uploadBegan_ && !c.upload) return;
    // Open and close greetings (81 / 82 and a port, little-endian).
    if (n == 3 && (d[0] == 0x81 || d[0] == 0x82)) {
      d[1] = static_cast<uint8_t>(c.upstreamPort);
      d[2] = static_cast<uint8_t>(c.upstreamPort >> 8);
    }
    if (c.upload && n >= 6 && d[0] == 0x80 && d[1] == 0xC5) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (firstUpload_ == 0) firstUpload_ = clientPort;
      if (clientPort == firstUpload_) dataTimes_.push_back(Clock::now());
    }
    SendTo(c.upstream, simPort_, d, n);
  }

  static constexpr std::chrono::milliseconds kAnswerDelay{15};

  const uint16_t simPort_;
  const bool muteAfterUpload_;
  bool uploadBegan_ = false;  // the worker's alone
  std::deque<Held> held_;     // answers to uploads, oldest first; the worker's alone
  int front_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::map<uint16_t, Client> clients_;  // by the client's port; the worker's alone
  mutable std::mutex mutex_;
  uint16_t firstUpload_ = 0;
  std::vector<Clock::time_point> dataTimes_;
  std::thread worker_;
};

}  // namespace clitest
