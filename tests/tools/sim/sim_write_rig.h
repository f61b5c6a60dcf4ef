// The real boot engine against the simulated recorder in this process, in real
// time: the simulator's links (pty, UDP, the upload receiver) on an io_context
// that the test's thread polls between the engine's steps, as a front end's
// timer would step the engine. The engine's file sender runs in its own thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/boot_engine.h"
#include "engine/command_encoder.h"
#include "engine/firmware_file.h"
#include "engine/text_channel.h"
#include "tests/engine/fixtures.h"
#include "tools/sim/bootloader_core.h"
#include "tools/sim/pty_link.h"
#include "tools/sim/sim_log.h"
#include "tools/sim/udp_link.h"
#include "tools/sim/upload_link.h"
#include "tools/sim/upload_receiver.h"

namespace simwrite {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

inline size_t CountOf(const Lines& lines, const std::string& text) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
}

inline bool HasContaining(const Lines& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
}

// A firmware file of a valid header (version 2.1.5) and imageBytes seeded bytes of image.
inline std::string MakeFirmware(const fixtures::TempFolder& folder, size_t imageBytes, Bytes* image = nullptr) {
  Bytes data(imageBytes);
  uint32_t x = 0x9E3779B9u;
  for (uint8_t& b : data) {
    x = x * 1664525u + 1013904223u;
    b = uint8_t(x >> 24);
  }
  if (image) *image = data;
  return folder.Write("fw.tfw", fixtures::Concat(fixtures::HeaderOf({{"SYSTEM", "SAM3S4"},
                                                                     {"PROGRAM", "KIV main unit"},
                                                                     {"CRC", "77aa01"},
                                                                     {"VRS", "02010005"},
                                                                     {"DATE", "Mon Mar  2 10:00:00 2026"}}),
                                                 data));
}
constexpr uint32_t kFirmwareVersion = 0x02010005;

// Whether stored is the file at path as the engine sends it (its header
// rewritten at some second from `from` to `to`, then the file's image).
inline ::testing::AssertionResult IsRewrittenFile(const Bytes& stored, const std::string& path, std::time_t from,
                                                  std::time_t to) {
  const Bytes file = fixtures::ReadAll(path);
  if (stored.size() != file.size())
    return ::testing::AssertionFailure() << "stored " << stored.size() << " bytes, the file has " << file.size();
  if (!std::equal(file.begin() + kFirmwareHeaderSize, file.end(), stored.begin() + kFirmwareHeaderSize))
    return ::testing::AssertionFailure() << "the image bytes differ";
  for (std::time_t t = from; t <= to; ++t) {
    FirmwareHeader header;
    std::string error;
    if (!LoadFirmwareFile(path, t, &header, &error)) return ::testing::AssertionFailure() << error;
    if (std::equal(header.header, header.header + kFirmwareHeaderSize, stored.begin()))
      return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the header is not the file's rewritten one";
}

class SimWriteRig : public ::testing::Test {
 protected:
  // The simulator with these options: UDP on a free loopback port with the
  // upload receiver, and the pty when asked.
  void StartSim(const sim::BootloaderCore::Options& core, const sim::UploadReceiver::Options& upload = {},
                bool pty = false) {
    // A simulator of an earlier start goes first, its links before what they use.
    pty_.reset();
    uploadLink_.reset();
    upload_.reset();
    udp_.reset();
    core_.reset();
    core_ = std::make_unique<sim::BootloaderCore>(core, [this](const std::string& line) { simLog.push_back(line); });
    udp_ = std::make_unique<sim::UdpLink>(io_, boost::asio::ip::make_address("127.0.0.1"), 0, *core_, quiet_);
    upload_ = std::make_unique<sim::UploadReceiver>(upload, core.seed, *core_,
                                                    [this](const std::string& line) { simLog.push_back(line); });
    uploadLink_ = std::make_unique<sim::UploadLink>(io_, *udp_, *upload_);
    if (pty) {
      std::string error;
      pty_ = sim::PtyLink::Open(io_, *core_, quiet_, &error);
      ASSERT_NE(pty_, nullptr) << error;
    }
  }

  sim::BootloaderCore& Core() { return *core_; }
  const sim::UploadReceiver& Upload() const { return *upload_; }

  void Send(const std::string& command) { ASSERT_TRUE(PostText(engine.commandChannel(), command)); }

  // Opens the engine's COM port n on the simulator's pty.
  void ConnectCom(unsigned n) {
    ASSERT_NE(pty_, nullptr);
    const std::string variable = "BOOTKIV_COM" + std::to_string(n);
    setenv(variable.c_str(), pty_->DevicePath().c_str(), 1);
    char command[16];
    std::snprintf(command, sizeof command, "CONNECT%04u", n);
    Send(command);
    ASSERT_TRUE(RunUntil("@CONNECTED", 500)) << "COM" << n;
  }

  // A free local port, then "NETCONNECT" to the simulator at remote (0: the one
  // started here); does not wait for anything. Returns the engine's local port.
  uint16_t SendConnect(uint16_t remote = 0) {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket s(io, boost::asio::ip::udp::endpoint(boost::asio::ip::udp::v4(), 0));
    const uint16_t local = s.local_endpoint().port();
    s.close();
    if (!remote) remote = udp_->LocalPort();
    Send(NetConnectCommand(0x7F000001, remote, local, "123456"));
    return local;
  }

  // Connects and logs in over UDP, to the simulator started here or at remote.
  void ConnectNetwork(uint16_t remote = 0) {
    SendConnect(remote);
    ASSERT_TRUE(RunUntil("@CONNECTED", 500));
    // The engine's login completes at the token's echo, within its 500 ms.
    RunFor(600);
    ASSERT_TRUE(engine.IsConnected()) << "no login";
  }

  // Steps engine and simulator every few milliseconds while keepGoing() holds
  // and the time is not up; true when it stopped holding. Every engine line
  // goes into `lines`, and the engine's progress at every "@PROGRESS" into `progress`.
  bool RunWhile(const std::function<bool()>& keepGoing, int timeoutMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      engine.Proceed();
      reader.Drain(engine.outputChannel(), [&](const char* text, size_t n) {
        lines.emplace_back(text, n);
        if (lines.back() == "@PROGRESS") progress.push_back(engine.progress);
      });
      io_.poll();
      if (!keepGoing()) return true;
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Until a line equal to wanted arrives (after the lines already there).
  bool RunUntil(const std::string& wanted, int timeoutMs) {
    const size_t from = lines.size();
    return RunWhile([&] { return std::find(lines.begin() + from, lines.end(), wanted) == lines.end(); }, timeoutMs);
  }
  void RunFor(int ms) {
    RunWhile([] { return true; }, ms);
  }

  // Destroyed from the bottom up: the engine (which closes its session) before
  // the simulator's links, the io_context last.
  boost::asio::io_context io_;
  sim::SimLog quiet_{false};
  std::vector<std::string> simLog;
  std::unique_ptr<sim::BootloaderCore> core_;
  std::unique_ptr<sim::UdpLink> udp_;
  std::unique_ptr<sim::UploadReceiver> upload_;
  std::unique_ptr<sim::UploadLink> uploadLink_;
  std::unique_ptr<sim::PtyLink> pty_;
  fixtures::TempFolder folder;
  BootEngine engine;
  LineReader reader;
  Lines lines;
  std::vector<uint32_t> progress;
};

}  // namespace simwrite
