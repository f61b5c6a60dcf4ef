// The sender's transfer core against the simulator's receiver on a virtual
// clock, pinned to recorded fingerprints: every datagram it sends (bytes and
// instant), every wake-up it asks for, how and when it ends, and the text of
// its log lines. The file is read from disk as the sender reads it. How the
// file is read, when the timer is armed and whether log texts are built while
// the log is closed are matters of cost: none of them may move a fingerprint.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tools/sim/file_receiver_core.h"
#include "udpsend/file_source.h"
#include "udpsend/kiv_protocol.h"
#include "udpsend/send_core.h"
#include "udpsend/send_log.h"

namespace {

namespace fs = boost::filesystem;
using Bytes = std::vector<uint8_t>;
using UdpSend::TSendCore;

constexpr int64_t kUs = 1000;
constexpr int64_t kMs = 1000000;
constexpr int64_t kNever = INT64_MAX;
constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;

uint64_t Fnv(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

uint64_t Fnv64(uint64_t h, uint64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
  return Fnv(h, b, 8);
}

struct PinCase {
  const char* name;
  uint32_t window;
  uint32_t size;
  uint32_t upLoss, downLoss;  // per mille, each datagram on its own (the start is spared)
  int64_t oneWayNs;
  int64_t packetNs;  // the uplink's time per datagram
  bool minimalReceiver;
  uint64_t seed;
  // The recorded fingerprints.
  uint64_t wire, wakes, log;
};

struct Trace {
  uint64_t wire = kFnvBasis;   // every datagram sent: instant and bytes; then the ending
  uint64_t wakes = kFnvBasis;  // NextWakeUp after every call
  uint64_t log = kFnvBasis;    // the log lines' texts, stamps left out
  uint32_t datagrams = 0;
  uint32_t logLines = 0;
  uint32_t rewinds = 0;  // "File seek to" lines
  int32_t state = 0;
  uint32_t ownError = 0;
  int64_t endedAt = 0;
  bool imageMatches = false;
};

// How the driver wakes the core. Exact: at NextWakeUp. Lazy: as a shell
// whose timer is moved only when the wake-up comes earlier, so that the core
// is also woken at instants where it has nothing to do.
enum class Wake { Exact, Lazy };

class PinRun {
 public:
  PinRun(const PinCase& c, const std::string& path, const Bytes& file, UdpSend::TSendLog* log, Wake wake)
      : c_(c), file_(file), core_(Config(c), &source_, log), receiver_(Options(c)), random_(c.seed), wake_(wake) {
    EXPECT_TRUE(source_.Open(path));
  }

  Trace Run() {
    core_.Begin(c_.size, uint32_t(c_.seed * 37 % 256), 0);
    AfterCall(0);
    while (!core_.Ended() && Step()) {
    }
    trace_.state = core_.GetState();
    trace_.ownError = core_.GetOwnError();
    trace_.wire = Fnv64(Fnv64(Fnv64(trace_.wire, uint64_t(trace_.state)), trace_.ownError), uint64_t(trace_.endedAt));
    trace_.imageMatches = receiver_.Image() == file_;
    source_.Close();
    return trace_;
  }

 private:
  static TSendCore::Config Config(const PinCase& c) {
    TSendCore::Config config;
    config.protocol = std::make_shared<UdpSend::Protocol::kiv::Protocol>();
    config.id = std::string("\x01\x02\x03\x04", 4);
    config.fileName = "fw.tfw";
    config.windowSize = c.window;
    return config;
  }
  static sim::FileReceiverCore::Options Options(const PinCase& c) {
    sim::FileReceiverCore::Options o;
    o.minimal = c.minimalReceiver;
    return o;
  }

  bool Lost(uint32_t perMille) { return random_() % 1000 < perMille; }

  bool Step() {
    const int64_t up = up_.empty() ? kNever : up_.front().first;
    const int64_t down = down_.empty() ? kNever : down_.front().first;
    const int64_t receiver = receiver_.NextWakeUp();
    const int64_t sender = wake_ == Wake::Exact ? core_.NextWakeUp() : armed_;
    const int64_t next = std::min({up, down, receiver, sender});
    if (next == kNever || next > 600000 * kMs) return false;
    if (next == up) {
      const Bytes d = std::move(up_.front().second);
      up_.pop_front();
      Answer(receiver_.OnDatagram(d.data(), d.size(), next), next);
    } else if (next == receiver) {
      Answer(receiver_.OnTimer(next), next);
    } else if (next == down) {
      const Bytes d = std::move(down_.front().second);
      down_.pop_front();
      core_.OnDatagram(d.data(), d.size(), next, next);
      AfterCall(next);
    } else {
      armed_ = kNever;
      core_.OnTimer(next);
      AfterCall(next);
    }
    return true;
  }

  void Answer(const std::vector<Bytes>& answers, int64_t now) {
    for (const Bytes& a : answers) {
      if (Lost(c_.downLoss)) continue;
      downLast_ = std::max(now + c_.oneWayNs, downLast_ + 10 * kUs);
      down_.emplace_back(downLast_, a);
    }
  }

  void AfterCall(int64_t now) {
    for (const TSendCore::Outgoing& o : core_.TakeOutgoing()) {
      const int64_t at = std::max(now, senderFree_);
      core_.Sent(o, at);
      senderFree_ = at + kUs;
      ++trace_.datagrams;
      trace_.wire = Fnv(Fnv64(trace_.wire, uint64_t(at)), o.datagram->data(), o.datagram->size());
      if (o.session != 0 && Lost(c_.upLoss)) continue;
      upLast_ = std::max(at + c_.oneWayNs, upLast_ + c_.packetNs);
      up_.emplace_back(upLast_, *o.datagram);
    }
    const int64_t due = core_.NextWakeUp();
    if (wake_ == Wake::Exact) trace_.wakes = Fnv64(trace_.wakes, uint64_t(due));
    if (due < armed_) armed_ = due;
    if (core_.Ended()) trace_.endedAt = now;
  }

  const PinCase& c_;
  const Bytes& file_;
  UdpSend::TStreamFileSource source_;
  TSendCore core_;
  sim::FileReceiverCore receiver_;
  std::mt19937 random_;
  const Wake wake_;
  std::deque<std::pair<int64_t, Bytes>> up_, down_;
  int64_t upLast_ = 0, downLast_ = 0, senderFree_ = 0;
  int64_t armed_ = kNever;
  Trace trace_;
};

class SenderWirePin : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fs::unique_path("wire-pin-%%%%%%%%");
    fs::create_directories(dir_);
  }
  void TearDown() override {
    boost::system::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The file of case c on disk: random bytes of its seed.
  std::string WriteFile(const PinCase& c, Bytes* bytes) {
    std::mt19937_64 random(c.seed);
    bytes->resize(c.size);
    for (auto& b : *bytes) b = uint8_t(random() >> 24);
    const std::string path = (dir_ / (std::string(c.name) + ".tfw")).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return path;
  }

  // One run with the log open in a folder of its own, its lines fingerprinted.
  Trace RunLogged(const PinCase& c, const std::string& path, const Bytes& file) {
    const fs::path folder = dir_ / (std::string(c.name) + "-log");
    fs::create_directories(folder);
    UdpSend::TSendLog log;
    std::string logPath;
    EXPECT_TRUE(log.Open(folder.string(), &logPath));
    Trace t = PinRun(c, path, file, &log, Wake::Exact).Run();
    log.Close();
    std::ifstream in(logPath);
    for (std::string line; std::getline(in, line);) {
      const size_t text = line.find(" : ");
      EXPECT_NE(text, std::string::npos) << line;
      const std::string body = text == std::string::npos ? line : line.substr(text + 3);
      t.log = Fnv(t.log, reinterpret_cast<const uint8_t*>(body.data()), body.size());
      t.log = Fnv(t.log, reinterpret_cast<const uint8_t*>("\n"), 1);
      ++t.logLines;
      if (body.rfind("File seek to: ", 0) == 0) ++t.rewinds;
    }
    return t;
  }

  fs::path dir_;
};

// Recorded from the sender as it was before its reading, timer and log were
// made cheaper. A case whose fingerprint moves has changed what goes on the
// wire, when, or what is logged.
const PinCase kCases[] = {
    // name, window, size, up/down loss, one way, per packet, minimal receiver, seed, fingerprints
    {"lan_clean", 2048, 40000 + 77, 0, 0, 250 * kUs, 23 * kUs, false, 1, 0x0c966ab40f3f3037ull, 0x9de13dda1a05ea31ull,
     0x8767e7f0d63d9001ull},
    {"field_lossy", 2048, 24000 + 5, 50, 50, 10 * kMs, 232 * kUs, false, 2, 0xe8bdd88488259bb2ull,
     0x0575dd33f0ee69ecull, 0x062d03b91cad2f41ull},
    {"wide_window_minimal_receiver", 8192, 65536, 100, 30, 2 * kMs, 50 * kUs, true, 3, 0x67e32dd38ed63e86ull,
     0x24d9ab491867f05aull, 0x914b109921bb5b61ull},
    {"answers_lost", 2048, 3000, 0, 1000, 1 * kMs, 23 * kUs, false, 4, 0xefa613ea92f71205ull, 0x053ffe14057e0b98ull,
     0xf7e520f8d8f9be76ull},
};

TEST_F(SenderWirePin, DatagramsWakeUpsEndingAndLogStayAsRecorded) {
  for (const PinCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes file;
    const std::string path = WriteFile(c, &file);
    const Trace logged = RunLogged(c, path, file);
    char now[120];
    std::snprintf(now, sizeof now, "now 0x%016llxull, 0x%016llxull, 0x%016llxull",
                  static_cast<unsigned long long>(logged.wire), static_cast<unsigned long long>(logged.wakes),
                  static_cast<unsigned long long>(logged.log));
    EXPECT_EQ(logged.wire, c.wire) << now;
    EXPECT_EQ(logged.wakes, c.wakes) << now;
    EXPECT_EQ(logged.log, c.log) << now;

    // The log closed (as the boot engine runs the sender) sends the same.
    UdpSend::TSendLog closed;
    const Trace quiet = PinRun(c, path, file, &closed, Wake::Exact).Run();
    EXPECT_EQ(quiet.wire, logged.wire);
    EXPECT_EQ(quiet.wakes, logged.wakes);

    // Woken also where it has nothing to do, it still sends the same at the
    // same instants and ends alike.
    const Trace lazy = PinRun(c, path, file, nullptr, Wake::Lazy).Run();
    EXPECT_EQ(lazy.wire, logged.wire);
    EXPECT_EQ(lazy.datagrams, logged.datagrams);
  }
}

TEST_F(SenderWirePin, CasesCoverSuccessResendsRewindsAndTheProceedTimeOut) {
  // The fingerprints above mean something only if the cases reach these paths.
  Bytes file;
  const Trace clean = RunLogged(kCases[0], WriteFile(kCases[0], &file), file);
  EXPECT_EQ(clean.state, TSendCore::Success);
  EXPECT_TRUE(clean.imageMatches);
  EXPECT_EQ(clean.datagrams, 1 + (kCases[0].size + 255) / 256) << "nothing lost, nothing sent twice";

  uint32_t rewinds = 0;
  for (int i : {1, 2}) {
    SCOPED_TRACE(kCases[i].name);
    const Trace lossy = RunLogged(kCases[i], WriteFile(kCases[i], &file), file);
    EXPECT_EQ(lossy.state, TSendCore::Success);
    EXPECT_TRUE(lossy.imageMatches);
    EXPECT_GT(lossy.datagrams, 1 + (kCases[i].size + 255) / 256) << "losses were made good";
    rewinds += lossy.rewinds;
  }
  EXPECT_GT(rewinds, 0u) << "a rewind reads the file again from the acknowledged offset";

  const Trace silent = RunLogged(kCases[3], WriteFile(kCases[3], &file), file);
  EXPECT_EQ(silent.state, TSendCore::Failed);
  EXPECT_EQ(silent.ownError, 8u);
  EXPECT_EQ(silent.endedAt, 3000 * kMs + 1) << "one nanosecond past the proceed time-out";
  EXPECT_EQ(silent.datagrams, 1u);
}

}  // namespace
