// A bootkiv-sim fleet (--count), run as the user runs it, its recorders
// reached at once by real boot engines, one each: their own ports or
// addresses, stores, passwords and faults, and their own prefix in the
// verbose log.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/boot_engine.h"
#include "engine/text_channel.h"
#include "ferro/io_pool.h"
#include "tests/engine/fixtures.h"
#include "tests/tools/sim/sim_process.h"
#include "tests/tools/sim/sim_write_rig.h"

namespace {

using namespace simwrite;

constexpr uint32_t kLoopback = 0x7F000001;
constexpr char kListRead[] = "Firmwares list successfully readed!";

// One engine as a front end steps it, with every line it wrote.
struct Client {
  explicit Client(ferro::TIoPool* pool = nullptr) : engine(pool) {}
  BootEngine engine;
  LineReader reader;
  Lines lines;

  void Step() {
    engine.Proceed();
    reader.Drain(engine.outputChannel(), [&](const char* text, size_t n) { lines.emplace_back(text, n); });
  }
  bool Has(const std::string& line) const { return CountOf(lines, line) != 0; }
  // Connects to address:port with this password (logged in or not, see LoggedIn).
  void Connect(uint16_t port, const std::string& password = "123456", uint32_t address = kLoopback) {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket s(io, boost::asio::ip::udp::endpoint(boost::asio::ip::udp::v4(), 0));
    const uint16_t local = s.local_endpoint().port();
    s.close();
    char command[64];
    std::snprintf(command, sizeof command, "NETCONNECT %02x%02x%02x%02x %02x%02x %02x%02x %s", address & 0xFF,
                  (address >> 8) & 0xFF, (address >> 16) & 0xFF, address >> 24, port & 0xFF, port >> 8, local & 0xFF,
                  local >> 8, password.c_str());
    ASSERT_TRUE(PostText(engine.commandChannel(), command));
  }
  bool LoggedIn() const { return Has("@CONNECTED") && engine.IsConnected(); }
};

using Clients = std::vector<std::unique_ptr<Client>>;

Clients MakeClients(size_t n, ferro::TIoPool* pool = nullptr) {
  Clients c;
  for (size_t i = 0; i < n; ++i) c.push_back(std::make_unique<Client>(pool));
  return c;
}

// Steps every client every few milliseconds until each that `wanted` names
// has the line (all when wanted is empty), or the time is up.
bool RunUntil(Clients& clients, const std::string& line, int timeoutMs, const std::vector<size_t>& wanted = {}) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    bool all = true;
    for (size_t i = 0; i < clients.size(); ++i) {
      clients[i]->Step();
      const bool counts = wanted.empty() || std::count(wanted.begin(), wanted.end(), i);
      if (counts && !clients[i]->Has(line)) all = false;
    }
    if (!line.empty() && all) return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Long enough for every login to end: the engine's login completes at the
// token's echo, within its 500 ms.
void RunLogins(Clients& clients) { RunUntil(clients, "", 700); }

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(Fleet, FiveRecordersEachWithItsOwnPortStoreAndPassword) {
  fixtures::TempFolder folder;
  const std::string dir = folder.Path("fleet");
  const std::string own = "3=" + folder.Write("password3", Bytes{'6', '5', '4', '3', '2', '1', '\n'});
  SimProcess sim({"--count", "5", "--port", "0", "--store", dir, "--password-for", own}, 5);
  ASSERT_EQ(sim.Ports().size(), 5u);
  EXPECT_EQ(std::set<uint16_t>(sim.Ports().begin(), sim.Ports().end()).size(), 5u);

  // Recorder 3's own password fails with the others' and opens it alone.
  // (The right one comes second: a new engine takes over the recorder.)
  Clients clients = MakeClients(6);
  for (size_t k = 0; k < 5; ++k) clients[k]->Connect(sim.Ports()[k]);
  RunLogins(clients);
  for (size_t k = 0; k < 5; ++k) EXPECT_EQ(clients[k]->LoggedIn(), k != 3) << k;
  clients[5]->Connect(sim.Ports()[3], "654321");
  RunLogins(clients);
  EXPECT_TRUE(clients[5]->LoggedIn());
  const std::vector<size_t> in = {0, 1, 2, 4, 5};
  ASSERT_TRUE(RunUntil(clients, kListRead, 4000, in));
  for (size_t k : in) EXPECT_EQ(clients[k]->engine.firmwareCount, sim::FirmwareStore::kDemoImages) << k;

  // A write into recorder 2 lands in its store alone.
  const std::string path = MakeFirmware(folder, 6000);
  const std::time_t before = std::time(nullptr);
  ASSERT_TRUE(PostText(clients[2]->engine.commandChannel(), "FWWRITE " + path));
  ASSERT_TRUE(RunUntil(clients, "@ENDFWWRITE", 6000, {2}));
  EXPECT_TRUE(clients[2]->Has("New firmware file succesfully writed!"));
  const std::time_t after = std::time(nullptr);
  clients.clear();
  sim.Stop(SIGTERM);
  namespace fs = std::filesystem;
  EXPECT_TRUE(IsRewrittenFile(fixtures::ReadAll(dir + "/2/slot2.tfw"), path, before, after));
  for (unsigned k : {0u, 1u, 3u, 4u}) {
    EXPECT_TRUE(fs::exists(dir + "/" + std::to_string(k) + "/slots.txt")) << k;
    EXPECT_FALSE(fs::exists(dir + "/" + std::to_string(k) + "/slot2.tfw")) << k;
  }
}

// This process's threads now, where the system lists them (/proc); 0 elsewhere.
size_t ThreadsNow() {
  std::error_code error;
  size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error))
    ++n;
  return n;
}

// Engines given a pool run their links and their uploads on its threads: four
// recorders log in, list and take a write at once, and the process never holds
// a thread beyond the pool's (each would have had two of its own).
TEST(Fleet, EnginesSharingAPoolListAndWriteOnItsThreadsAlone) {
  fixtures::TempFolder folder;
  SimProcess sim({"--count", "4", "--port", "0", "--store", folder.Path("fleet")}, 4);
  ASSERT_EQ(sim.Ports().size(), 4u);
  ferro::TIoPool pool(2);
  const size_t threads = ThreadsNow();
  if (threads == 0) GTEST_SKIP() << "no /proc/self/task here";
  const std::string path = MakeFirmware(folder, 6000);
  {
    Clients clients = MakeClients(4, &pool);
    for (size_t k = 0; k < 4; ++k) clients[k]->Connect(sim.Ports()[k]);
    ASSERT_TRUE(RunUntil(clients, kListRead, 4000));
    for (auto& c : clients) ASSERT_TRUE(PostText(c->engine.commandChannel(), "FWWRITE " + path));
    size_t most = ThreadsNow();
    const auto until = Clock::now() + std::chrono::seconds(8);
    bool all = false;
    while (!all && Clock::now() < until) {
      all = true;
      for (auto& c : clients) {
        c->Step();
        all = all && c->Has("@ENDFWWRITE");
      }
      most = std::max(most, ThreadsNow());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(all);
    for (size_t k = 0; k < 4; ++k) EXPECT_TRUE(clients[k]->Has("New firmware file succesfully writed!")) << k;
    EXPECT_EQ(most, threads) << "an engine started a thread of its own";
  }
  sim.Stop(SIGTERM);
}

TEST(Fleet, FaultsHitTheirTargetOrEveryRecorder) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<bool> answers;
  };
  const Case cases[] = {
      {"target 1", {"--count", "3", "--fault-target", "1", "--silent-after", "0"}, {true, false, true}},
      {"no target", {"--count", "2", "--silent-after", "0"}, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--port", "0"});
    SimProcess sim(args, c.answers.size());
    ASSERT_EQ(sim.Ports().size(), c.answers.size());
    Clients clients = MakeClients(c.answers.size());
    for (size_t k = 0; k < clients.size(); ++k) clients[k]->Connect(sim.Ports()[k]);
    RunLogins(clients);
    for (size_t k = 0; k < clients.size(); ++k) EXPECT_EQ(clients[k]->LoggedIn(), c.answers[k]) << k;
  }
}

TEST(Fleet, ListenRangePutsRecordersOnConsecutiveAddressesOfOnePort) {
  boost::asio::io_context io;
  boost::asio::ip::udp::socket probe(io,
                                     boost::asio::ip::udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
  const uint16_t port = probe.local_endpoint().port();
  probe.close();
  const std::string p = std::to_string(port);
  SimProcess sim({"--count", "3", "--listen-range", "--port", p}, 3);
  ASSERT_EQ(sim.Endpoints(), (std::vector<std::string>{"127.0.0.1:" + p, "127.0.0.2:" + p, "127.0.0.3:" + p}));
  Clients clients = MakeClients(3);
  for (uint32_t k = 0; k < 3; ++k) clients[k]->Connect(port, "123456", kLoopback + k);
  ASSERT_TRUE(RunUntil(clients, kListRead, 4000));
  for (const auto& c : clients) EXPECT_EQ(c->engine.firmwareCount, sim::FirmwareStore::kDemoImages);
}

TEST(Fleet, VerboseLinesCarryTheRecorderOnlyInAFleet) {
  struct Case {
    const char* count;
    std::vector<std::string> seedLines;
    size_t reached;      // the one recorder the engine talks to
    std::string prefix;  // of every line after the seeds
  };
  const Case cases[] = {
      {"1", {"bootkiv-sim: seed 5"}, 0, "bootkiv-sim: "},
      {"3", {"bootkiv-sim: [0] seed 5", "bootkiv-sim: [1] seed 6", "bootkiv-sim: [2] seed 7"}, 1, "bootkiv-sim: [1] "},
  };
  fixtures::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const std::string log = folder.Path(std::string("stderr") + c.count);
    const size_t n = c.seedLines.size();
    {
      SimProcess sim({"--count", c.count, "--port", "0", "--verbose", "--seed", "5"}, n, log);
      ASSERT_EQ(sim.Ports().size(), n);
      Clients clients = MakeClients(1);
      clients[0]->Connect(sim.Ports()[c.reached]);
      RunLogins(clients);
      ASSERT_TRUE(clients[0]->LoggedIn());
    }
    const std::vector<std::string> got = ReadLines(log);
    ASSERT_GT(got.size(), n);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + n), c.seedLines);
    bool greeted = false;
    for (size_t i = n; i < got.size(); ++i) {
      EXPECT_EQ(got[i].compare(0, c.prefix.size(), c.prefix), 0) << got[i];
      EXPECT_NE(got[i].compare(c.prefix.size(), 1, "["), 0) << got[i];
      greeted = greeted || got[i].find("open greeting from") != std::string::npos;
    }
    EXPECT_TRUE(greeted);
  }
}

}  // namespace
