// The engine against a recorder that misbehaves, end to end in real time: an
// upload through heavy loss, a simulator killed in the middle of an upload,
// junk datagrams from the recorder's own address during a list read and a
// write, and a file that changes size while it goes out over the COM port.
#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

#include "tests/tools/sim/sim_process.h"
#include "tests/tools/sim/sim_write_rig.h"

namespace {

using namespace simwrite;
using sim::BootloaderCore;
using sim::FirmwareStore;
using sim::UploadReceiver;
namespace asio = boost::asio;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Datagrams of every shape from 127.0.0.1, the recorder's own address, to one
// port: empty ones, bootloader packets (0x80) with the codes the engine acts on
// and with random codes, oversized ones, and plain noise. Seeded, so a failure
// repeats.
class JunkFlood {
 public:
  JunkFlood(uint16_t port, uint32_t seed)
      : socket_(io_, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        to_(asio::ip::make_address("127.0.0.1"), port),
        random_(seed) {
    socket_.non_blocking(true);
  }

  // Sends count datagrams; a full socket buffer just loses them, as the network would.
  void Send(unsigned count) {
    static const uint8_t kCodes[] = {0xC0, 0xC1, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8,
                                     0xC9, 0xCB, 0xCC, 0xB0, 0x44, 0x8A, 0x81};
    for (unsigned i = 0; i < count; ++i) {
      Bytes d;
      switch (random_() % 5) {
        case 0:
          break;
        case 1:
          d = Noise(1 + random_() % 40);
          d.insert(d.begin(), {0x80, kCodes[random_() % sizeof kCodes]});
          break;
        case 2:
          d = Noise(random_() % 300);
          d.insert(d.begin(), {0x80, uint8_t(random_())});
          break;
        case 3:
          d = Noise(513 + random_() % 1500);
          d[0] = 0x80;
          break;
        default:
          d = Noise(1 + random_() % 64);
          break;
      }
      boost::system::error_code ec;
      socket_.send_to(asio::buffer(d), to_, 0, ec);
      ++sent_;
    }
  }
  uint64_t Sent() const { return sent_; }

 private:
  Bytes Noise(size_t n) {
    Bytes d(n);
    for (uint8_t& b : d) b = uint8_t(random_());
    return d;
  }

  asio::io_context io_;
  asio::ip::udp::socket socket_;
  asio::ip::udp::endpoint to_;
  std::mt19937 random_;
  uint64_t sent_ = 0;
};

class Robustness : public SimWriteRig {
 protected:
  // The engine's local port, from its line of the last session opened.
  uint16_t ConnectedLocalPort() const {
    const std::string key = ", local port ";
    for (auto l = lines.rbegin(); l != lines.rend(); ++l)
      if (l->rfind("Open network session from ip ", 0) == 0 && l->find(key) != l->npos)
        return static_cast<uint16_t>(std::stoul(l->substr(l->find(key) + key.size())));
    ADD_FAILURE() << "no network session opened";
    return 0;
  }

  // Steps until a line after from equals one of ends; that line, or "" at the time-out.
  std::string RunUntilOneOf(size_t from, const std::vector<std::string>& ends, int timeoutMs,
                            const std::function<void()>& eachStep = nullptr) {
    std::string found;
    RunWhile(
        [&] {
          if (eachStep) eachStep();
          for (size_t i = from; i < lines.size(); ++i)
            if (std::find(ends.begin(), ends.end(), lines[i]) != ends.end()) {
              found = lines[i];
              return false;
            }
          return true;
        },
        timeoutMs);
    return found;
  }

  // Sends "FWWRITE path" and steps until its "@ENDFWWRITE"; the engine's lines from there.
  Lines Write(const std::string& path, int timeoutMs, int64_t* ms, const std::function<void()>& eachStep = nullptr) {
    const size_t from = lines.size();
    const auto start = Clock::now();
    Send("FWWRITE " + path);
    EXPECT_EQ(RunUntilOneOf(from, {"@ENDFWWRITE"}, timeoutMs, eachStep), "@ENDFWWRITE") << "the write did not end";
    *ms = MsSince(start);
    RunFor(30);
    return Lines(lines.begin() + from, lines.end());
  }
};

TEST_F(Robustness, UploadThroughTwentyPercentLossEachWayCompletes) {
  // The faulty link spares the upload's start datagram: the sender sends it once.
  for (uint64_t seed : {uint64_t{7}, uint64_t{20260302}}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    BootloaderCore::Options core;
    core.seed = seed;
    UploadReceiver::Options upload;
    upload.in.loss = upload.out.loss = 0.20;
    lines.clear();
    progress.clear();
    engine.CloseSession();
    StartSim(core, upload);
    ConnectNetwork();
    const std::string path = MakeFirmware(folder, 24 * 1024);
    const Bytes file = fixtures::ReadAll(path);
    const std::time_t before = std::time(nullptr);
    int64_t ms = 0;
    const Lines written = Write(path, 20000, &ms);
    const std::time_t after = std::time(nullptr);
    std::printf("[ figures  ] 20 %% loss, seed %llu: %lld ms; upload datagrams lost %llu in, %llu out\n",
                static_cast<unsigned long long>(seed), static_cast<long long>(ms),
                static_cast<unsigned long long>(Upload().Inbound().Tally().lost),
                static_cast<unsigned long long>(Upload().Outbound().Tally().lost));

    EXPECT_EQ(CountOf(written, "New firmware file succesfully writed!"), 1u);
    EXPECT_EQ(CountOf(written, "@ENDFWWRITE"), 1u);
    EXPECT_EQ(CountOf(written, "Error writing firmware!"), 0u);
    EXPECT_EQ(CountOf(written, "Successfully writed firmware to SAM3S4: version: 2.1.5, length: 26624."), 1u);
    EXPECT_GT(Upload().Inbound().Tally().lost, 0u);
    EXPECT_GT(Upload().Outbound().Tally().lost, 0u);
    EXPECT_FALSE(fixtures::HasUploadCopy(path));
    EXPECT_EQ(fixtures::ReadAll(path), file);
    const FirmwareStore::Image* image = Core().Store().Get(2);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->file, nullptr);
    EXPECT_TRUE(IsRewrittenFile(*image->file, path, before, after));
  }
}

// The upload tallies of a --verbose simulator's "upload: complete" lines, summed.
struct UploadTally {
  unsigned uploads = 0;
  unsigned long long lostIn = 0, lostOut = 0;
};
UploadTally ReadUploadTally(const std::string& stderrPath) {
  UploadTally t;
  std::ifstream in(stderrPath);
  const std::string key = "upload: complete; in: ";
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(key);
    if (at == std::string::npos) continue;
    unsigned long long passedIn = 0, lostIn = 0, passedOut = 0, lostOut = 0;
    const char* text = line.c_str() + at + key.size();
    if (std::sscanf(text, "%llu passed, %llu lost", &passedIn, &lostIn) != 2) continue;
    const char* out = std::strstr(text, "; out: ");
    if (!out || std::sscanf(out, "; out: %llu passed, %llu lost", &passedOut, &lostOut) != 2) continue;
    ++t.uploads;
    t.lostIn += lostIn;
    t.lostOut += lostOut;
  }
  return t;
}

TEST_F(Robustness, MinimalRecorderTakesEveryWriteThroughLoss) {
  // The simulator as a program answers within a millisecond, and with
  // --minimal-upload confirms the start at once, each datagram once and
  // nothing on its own: the sender's resends and rewind do all the recovering.
  // Four free slots a recorder, so a fresh one for every four writes.
  constexpr int kWrites = 20, kPerRecorder = 4;
  for (const char* loss : {"0.01", "0.05"}) {
    SCOPED_TRACE(std::string("loss ") + loss);
    const std::string log = folder.Write("sim.log", Bytes());
    int stored = 0;
    int64_t total = 0, slowest = 0;
    UploadTally tally;
    for (int batch = 0; batch < kWrites / kPerRecorder; ++batch) {
      lines.clear();
      engine.CloseSession();
      RunFor(20);
      const std::string batchLog = log + "." + std::to_string(batch);
      SimProcess sim({"--port", "0", "--minimal-upload", "--upload-loss", loss, "--seed", std::to_string(1000 + batch),
                      "--verbose"},
                     1, batchLog);
      ASSERT_NE(sim.Port(), 0);
      ConnectNetwork(sim.Port());
      for (int i = 0; i < kPerRecorder; ++i) {
        const std::string path = MakeFirmware(folder, 24 * 1024);
        int64_t ms = 0;
        const Lines written = Write(path, 15000, &ms);
        const bool ok = CountOf(written, "New firmware file succesfully writed!") == 1 &&
                        CountOf(written, "Error writing firmware!") == 0;
        EXPECT_TRUE(ok) << "write " << batch * kPerRecorder + i << ": " << ::testing::PrintToString(written);
        stored += ok;
        total += ms;
        slowest = std::max(slowest, ms);
      }
      engine.CloseSession();
      RunFor(20);
      sim.Stop(SIGTERM);
      const UploadTally t = ReadUploadTally(batchLog);
      tally.uploads += t.uploads;
      tally.lostIn += t.lostIn;
      tally.lostOut += t.lostOut;
    }
    std::printf(
        "[ figures  ] minimal recorder, upload loss %s: %d/%d writes stored, %lld ms on average, %lld ms the "
        "slowest; upload datagrams lost %llu in, %llu out\n",
        loss, stored, kWrites, static_cast<long long>(total / kWrites), static_cast<long long>(slowest), tally.lostIn,
        tally.lostOut);
    EXPECT_EQ(stored, kWrites);
    EXPECT_EQ(tally.uploads, unsigned(kWrites));
    EXPECT_GT(tally.lostIn + tally.lostOut, 0u);
  }
}

TEST_F(Robustness, SimulatorKilledMidUploadEndsTheWriteCleanly) {
  // Rate-limited, so the upload takes seconds and the kill lands inside it.
  SimProcess sim({"--port", "0", "--upload-rate", "20000"});
  ASSERT_NE(sim.Port(), 0);
  ConnectNetwork(sim.Port());
  const std::string path = MakeFirmware(folder, 60000);
  const Bytes file = fixtures::ReadAll(path);
  const size_t from = lines.size();
  Send("FWWRITE " + path);
  // The recorder's start report: its write has begun.
  ASSERT_TRUE(
      RunWhile([&] { return !HasContaining(Lines(lines.begin() + from, lines.end()), "Start writing"); }, 3000));
  RunFor(500);
  ASSERT_EQ(CountOf(lines, "@ENDFWWRITE"), 0u) << "the upload ended before the kill";
  EXPECT_EQ(folder.List().size(), 2u) << "no copy beside the file";
  const auto killed = Clock::now();
  const int status = sim.Stop(SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  ASSERT_EQ(RunUntilOneOf(from, {"@ENDFWWRITE"}, 10000), "@ENDFWWRITE");
  const int64_t ms = MsSince(killed);
  RunFor(100);
  const Lines written(lines.begin() + from, lines.end());
  std::printf("[ figures  ] killed mid-upload: the write ended %lld ms after the kill%s\n", static_cast<long long>(ms),
              HasContaining(written, "Error ping to bootloader!") ? ", the session lost to pings" : "");
  EXPECT_EQ(CountOf(written, "@ENDFWWRITE"), 1u);
  EXPECT_EQ(CountOf(written, "Error writing firmware!"), 1u);
  EXPECT_EQ(CountOf(written, "New firmware file succesfully writed!"), 0u);
  EXPECT_FALSE(HasContaining(written, "Successfully writed firmware to"));
  EXPECT_FALSE(fixtures::HasUploadCopy(path));
  EXPECT_EQ(fixtures::ReadAll(path), file);
  EXPECT_EQ(folder.List(), std::vector<std::string>{"fw.tfw"});
}

TEST_F(Robustness, JunkFromTheRecordersAddressDuringAListReadIsSurvived) {
  struct Case {
    const char* name;
    bool fromConnect;  // else from the login's end, the list read's deadline still to come
    uint32_t seed;
  };
  // From the connect on, junk login challenges can make the login fail, which
  // ends the session before the list is published.
  const Case cases[] = {{"from the connect on", true, 1234}, {"after the login", false, 4321}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    StartSim(BootloaderCore::Options());
    const size_t from = lines.size();
    uint16_t local = 0;
    if (c.fromConnect) {
      local = SendConnect();
    } else {
      ConnectNetwork();
      local = ConnectedLocalPort();
      ASSERT_EQ(CountOf(lines, "@RENEW_LIST"), 0u) << "the list read ended before the junk";
    }
    JunkFlood flood(local, c.seed);
    const std::string end = RunUntilOneOf(from, {"@RENEW_LIST", "Error reading firmwares list!", "@DISCONNECTED"}, 6000,
                                          [&] { flood.Send(8); });
    std::printf("[ figures  ] junk during a list read, %s: %llu datagrams, the read ended with \"%s\"\n", c.name,
                static_cast<unsigned long long>(flood.Sent()), end.c_str());
    ASSERT_FALSE(end.empty()) << "the list read neither ended nor failed";
    EXPECT_GT(flood.Sent(), 500u);
    EXPECT_LE(engine.firmwareCount, BootEngine::kMaxRecords);
    for (unsigned i = 0; i < engine.firmwareCount; ++i) engine.GetFirmwareVersion(i);

    // Once the junk stops, a new session reads the recorder's list as it is.
    engine.CloseSession();
    lines.clear();
    ConnectNetwork();
    ASSERT_TRUE(RunUntil("@RENEW_LIST", 4000));
    EXPECT_EQ(engine.firmwareCount, FirmwareStore::kDemoImages);
    // Closed while the simulator still runs, so that its lines come in before the next case.
    engine.CloseSession();
    RunFor(20);
  }
}

TEST_F(Robustness, JunkFromTheRecordersAddressDuringANetworkWriteIsSurvived) {
  StartSim(BootloaderCore::Options());
  ConnectNetwork();
  // Junk during the session's own list read can fail it and close the session,
  // which ends a write as failed too; the write starts after it.
  ASSERT_TRUE(RunUntil("@RENEW_LIST", 4000));
  const size_t from = lines.size();
  const std::string path = MakeFirmware(folder, 30000);
  const Bytes file = fixtures::ReadAll(path);
  JunkFlood flood(ConnectedLocalPort(), 5678);
  const std::time_t before = std::time(nullptr);
  int64_t ms = 0;
  const Lines written = Write(path, 15000, &ms, [&] { flood.Send(8); });
  const std::time_t after = std::time(nullptr);
  // And on through the list read that follows the write.
  RunUntilOneOf(from, {"@RENEW_LIST", "Error reading firmwares list!", "@DISCONNECTED"}, 4000, [&] { flood.Send(8); });
  const bool stored = CountOf(written, "New firmware file succesfully writed!") == 1;
  std::printf("[ figures  ] junk during a network write: %llu datagrams, the write %s in %lld ms\n",
              static_cast<unsigned long long>(flood.Sent()), stored ? "completed" : "failed",
              static_cast<long long>(ms));
  EXPECT_GT(flood.Sent(), 500u);
  EXPECT_EQ(CountOf(written, "@ENDFWWRITE"), 1u);
  // The upload has a socket of its own, which the junk does not reach; but
  // answers to the engine's pings can drown in it, and a session lost to pings
  // ends the write as failed.
  EXPECT_NE(stored, CountOf(written, "Error writing firmware!") == 1) << ::testing::PrintToString(written);
  EXPECT_FALSE(fixtures::HasUploadCopy(path));
  EXPECT_EQ(fixtures::ReadAll(path), file);
  if (stored) {
    const FirmwareStore::Image* image = Core().Store().Get(2);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->file, nullptr);
    EXPECT_TRUE(IsRewrittenFile(*image->file, path, before, after));
  }
}

TEST_F(Robustness, FileThatChangesSizeDuringAComWrite) {
  struct Case {
    const char* name;
    bool grow;  // else shrink
  };
  // 8 KiB of image: 40 blocks, about 2 s at the engine's block pace.
  const size_t kImage = 8 * 1024;
  const size_t kFile = kFirmwareHeaderSize + kImage;
  const Case cases[] = {{"shrinks", false}, {"grows", true}};
  unsigned com = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    progress.clear();
    engine.CloseSession();
    StartSim(BootloaderCore::Options(), {}, true);
    ConnectCom(com++);
    const std::string path = MakeFirmware(folder, kImage);
    const std::string original = folder.Write("original.tfw", fixtures::ReadAll(path));
    const size_t from = lines.size();
    const std::time_t before = std::time(nullptr);
    Send("FWWRITE " + path);
    // A quarter through, the file changes under the engine.
    ASSERT_TRUE(RunWhile([&] { return progress.empty() || progress.back() < 25; }, 3000));
    ASSERT_EQ(CountOf(lines, "@ENDFWWRITE"), 0u);
    if (c.grow) {
      std::ofstream(path, std::ios::binary | std::ios::app) << std::string(4096, '\x5A');
    } else {
      std::filesystem::resize_file(path, kFile - 3000);
    }
    ASSERT_EQ(RunUntilOneOf(from, {"@ENDFWWRITE"}, 5000), "@ENDFWWRITE");
    const std::time_t after = std::time(nullptr);
    RunFor(30);
    const Lines written(lines.begin() + from, lines.end());
    EXPECT_EQ(CountOf(written, "@ENDFWWRITE"), 1u);
    if (c.grow) {
      // The length was taken at the checks; what was appended is not sent.
      EXPECT_EQ(CountOf(written, "New firmware file succesfully writed!"), 1u);
      EXPECT_EQ(CountOf(written, "Error writing firmware!"), 0u);
      const FirmwareStore::Image* image = Core().Store().Get(2);
      ASSERT_NE(image, nullptr);
      ASSERT_NE(image->file, nullptr);
      EXPECT_EQ(image->size, kFile);
      EXPECT_TRUE(IsRewrittenFile(*image->file, original, before, after));
    } else {
      EXPECT_EQ(CountOf(written, "Error writing firmware!"), 1u);
      EXPECT_EQ(CountOf(written, "New firmware file succesfully writed!"), 0u);
      EXPECT_EQ(Core().Store().Get(2), nullptr);
    }
    std::printf("[ figures  ] file %s during a COM write: the simulator's write %s afterwards\n", c.name,
                Core().Writing() ? "still open" : "closed");
    // The engine, and the recorder, take the next write; the recorder gives up
    // a write left open by the shrink, as the start of a new one.
    ASSERT_TRUE(engine.IsConnected());
    const size_t next = lines.size();
    Send("FWWRITE " + MakeFirmware(folder, 1000));
    ASSERT_EQ(RunUntilOneOf(next, {"@ENDFWWRITE"}, 3000), "@ENDFWWRITE");
    const Lines again(lines.begin() + next, lines.end());
    EXPECT_EQ(CountOf(again, "New firmware file succesfully writed!"), 1u);
    EXPECT_EQ(CountOf(again, "Error writing firmware to SAM3S4: version: 2.1.5, length: 10240."), c.grow ? 0u : 1u);
  }
}

}  // namespace
