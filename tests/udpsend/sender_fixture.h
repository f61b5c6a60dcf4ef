// A scripted receiver on real loopback UDP for the tests of the file sender's
// shell (socket, thread, files), with helpers for test files. The test thread
// drives the script; the sender runs in its own thread. Waits are for a
// datagram, bounded; the protocol itself is tested on a virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/kit/bytes.h"
#include "tests/kit/packets.h"
#include "tests/os_support.h"
#include "udpsend/kiv_protocol.h"
#include "udpsend/udp_sender.h"

namespace sendertest {

namespace asio = boost::asio;
namespace fs = boost::filesystem;
using asio::ip::udp;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint32_t kLoopback = 0x7F000001;
const std::string kId("\x11\x22\x33\x44", 4);

struct Data {
  uint32_t offset = 0;
  Bytes payload;
  Clock::time_point at;
};

// A loopback socket that plays the recorder's file receiver, one datagram at a time.
class ScriptedReceiver {
 public:
  ScriptedReceiver() : socket_(io_, udp::endpoint(asio::ip::address_v4::loopback(), 0)) {}

  uint16_t Port() const { return socket_.local_endpoint().port(); }

  // Waits at most timeout for one datagram; false when none came.
  bool Receive(Bytes* out, std::chrono::milliseconds timeout, udp::endpoint* from = nullptr) {
    if (!testsupport::SocketReadable(socket_.native_handle(), timeout)) return false;
    out->resize(65536);
    udp::endpoint source;
    const size_t n = socket_.receive_from(asio::buffer(*out), source);
    out->resize(n);
    if (from) *from = source;
    return true;
  }

  // The start datagram; learns the sender's endpoint. Returns its session byte.
  uint8_t AwaitStart(Bytes* start = nullptr) {
    Bytes d;
    EXPECT_TRUE(Receive(&d, 3000ms, &sender_)) << "no start datagram";
    EXPECT_EQ(d.size(), 11u);
    if (d.size() != 11) return 0;
    EXPECT_EQ(d[0], 0x80);
    EXPECT_EQ(d[1], 0xC4);
    if (start) *start = d;
    return d[10];
  }

  // The next data datagram within timeout; false when none came (or another kind).
  bool ReceiveData(Data* data, std::chrono::milliseconds timeout) {
    Bytes d;
    if (!Receive(&d, timeout)) return false;
    if (d.size() < 6 || d[0] != 0x80 || d[1] != 0xC5) {
      ADD_FAILURE() << "not a data datagram, " << d.size() << " bytes";
      return false;
    }
    data->offset = uint32_t(d[2]) | uint32_t(d[3]) << 8 | uint32_t(d[4]) << 16 | uint32_t(d[5]) << 24;
    data->payload.assign(d.begin() + 6, d.end());
    data->at = Clock::now();
    return true;
  }

  // Every data datagram that arrives within period.
  std::vector<Data> Collect(std::chrono::milliseconds period) {
    std::vector<Data> all;
    const auto end = Clock::now() + period;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) break;
      Data d;
      if (!ReceiveData(&d, left)) break;
      all.push_back(d);
    }
    return all;
  }

  void Send(const Bytes& d) { socket_.send_to(asio::buffer(d), sender_); }
  void ConfirmStart(uint8_t session) { Send(kit::WriteStartTaken(session)); }
  void ConfirmData(uint32_t offset, uint32_t mask) {
    Bytes d = {0x80, 0xC4, 0x01, uint8_t(offset), uint8_t(offset >> 8), uint8_t(offset >> 16), uint8_t(offset >> 24)};
    if (mask) d.insert(d.end(), {uint8_t(mask), uint8_t(mask >> 8), uint8_t(mask >> 16), uint8_t(mask >> 24)});
    Send(d);
  }

  const udp::endpoint& SenderEndpoint() const { return sender_; }
  asio::io_context& Io() { return io_; }

 private:
  asio::io_context io_;
  udp::socket socket_;
  udp::endpoint sender_;
};

class TempFolder {
 public:
  TempFolder() : path_(fs::temp_directory_path() / fs::unique_path("udpsend-%%%%%%%%")) {
    fs::create_directories(path_);
  }
  ~TempFolder() {
    boost::system::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

  // A file of size bytes of the test kit's pattern (kit::Pattern); returns its path.
  std::string File(const std::string& name, size_t size) const {
    const std::string p = (path_ / name).string();
    std::ofstream out(p, std::ios::binary);
    for (size_t i = 0; i < size; ++i) out.put(char(kit::PatternByte(i)));
    return p;
  }

 private:
  fs::path path_;
};

struct SenderOptions {
  uint32_t speed = 12000;
  uint32_t proceedTimeout = 3000;
  uint32_t windowSize = 2048;
  bool logEnabled = false;
  std::string logsDir = "d:\\";
  std::shared_ptr<UdpSend::Protocol::TUdpSendProtocol> codec;
  ferro::TIoPool* pool = nullptr;  // null: the sender's own thread
};

inline std::shared_ptr<UdpSend::UdpSender> StartSender(uint16_t port, const std::string& file,
                                                       const SenderOptions& o = SenderOptions()) {
  auto codec = o.codec ? o.codec : std::make_shared<UdpSend::Protocol::kiv::Protocol>();
  auto s = std::make_shared<UdpSend::UdpSender>(codec, kLoopback, port, kId, file, o.logsDir, o.speed, o.proceedTimeout,
                                                o.windowSize, o.logEnabled, 0, o.pool);
  s->Start();
  return s;
}

}  // namespace sendertest
