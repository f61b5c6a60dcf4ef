// The sender's transfer core against the simulator's receiver through a
// modelled link, on a virtual clock: how fast the rate control finds the
// link's pace, and that a slow recorder or lost datagrams still end in the
// whole file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "tools/sim/file_receiver_core.h"
#include "tools/sim/service_queue.h"
#include "udpsend/file_source.h"
#include "udpsend/kiv_protocol.h"
#include "udpsend/send_core.h"

namespace {

using Bytes = std::vector<uint8_t>;
using UdpSend::TSendCore;

// Simulates whole uploads in virtual time: Upload joins the sender's core, a modelled link, an
// optional service queue and the receiver's core, and jumps the clock from one event to the next.
// Nothing sleeps, and a seed fixes both the file and the losses. The tests compare the resulting
// Outcome with the link's own pace and with the time BoundNs works out. Times are in nanoseconds,
// except the rate estimate and PacketUs, which are in microseconds.
constexpr int64_t kUs = 1000;
constexpr int64_t kMs = 1000000;
constexpr uint32_t kWireBytes = 256 + 6 + 28;  // data, our header, IPv4 and UDP

struct Link {
  const char* name;
  uint64_t bitsPerSecond;  // towards the recorder; confirmations are too small to queue
  int64_t delayNs;         // one way
  double loss;             // each way, except the start datagram
  int64_t serviceNs;       // the recorder's time per data datagram
  size_t buffer;           // datagrams it holds waiting for service
  uint32_t window = 2048;
  uint32_t windowMax = 0;  // above window: auto, up to this

  // 290 bytes are 2320 bits: 23.2 us at 100 Mbit/s, 232 us at 10 Mbit/s, 2320 us at 1 Mbit/s.
  double PacketUs() const { return double(kWireBytes) * 8e6 / double(bitsPerSecond); }
};

struct Outcome {
  bool success = false;
  bool exact = false;
  int64_t durationNs = 0;
  uint32_t sessions = 0;
  uint32_t convergedAt = 0;  // sessions until a stayed within 10 % of target
  double a = 0;
  uint64_t dataSent = 0;
  uint32_t burst = 0;  // packets per session at the end
  uint32_t fallbacks = 0;
};

// One upload of size bytes. target: the pace a should find, in microseconds.
Outcome Upload(const Link& link, uint32_t size, double target, uint64_t seed) {
  std::vector<uint8_t> file(size);
  std::mt19937_64 random(seed);
  for (auto& b : file) b = uint8_t(random());
  UdpSend::TMemoryFileSource source(&file);
  TSendCore::Config config;
  config.protocol = std::make_shared<UdpSend::Protocol::kiv::Protocol>();
  config.id = std::string("\x05\x00\x01\x02", 4);
  config.fileName = "fw";
  config.windowSize = link.window;
  config.windowMax = link.windowMax;
  TSendCore core(config, &source, nullptr);
  sim::FileReceiverCore receiver;
  sim::ServiceQueue::Options serviceOptions;
  serviceOptions.serviceNs = link.serviceNs;
  serviceOptions.buffer = link.buffer;
  sim::ServiceQueue service(serviceOptions);
  std::bernoulli_distribution lost(link.loss);

  struct InFlight {
    bool toReceiver;
    Bytes bytes;
  };
  std::multimap<int64_t, InFlight> wire;
  int64_t now = 1000 * kMs, linkFree = 0;
  const int64_t packetNs = int64_t(link.PacketUs() * 1000);
  Outcome out;

  auto send = [&] {
    int64_t at = now;
    for (const TSendCore::Outgoing& o : core.TakeOutgoing()) {
      core.Sent(o, at);
      const Bytes& d = *o.datagram;
      const bool data = d.size() > 1 && d[1] == 0xC5;
      out.dataSent += data;
      at += 1 * kUs;  // our own cost per send call
      if (data && lost(random)) continue;
      linkFree = std::max(linkFree, at) + (data ? packetNs : 0);
      wire.emplace(linkFree + link.delayNs, InFlight{true, d});
    }
  };
  auto answer = [&](std::vector<Bytes> answers) {
    for (Bytes& d : answers)
      if (!lost(random)) wire.emplace(now + link.delayNs, InFlight{false, std::move(d)});
  };

  core.Begin(size, 7, now);
  send();
  const int64_t start = now, limit = now + 600 * 1000 * kMs;
  while (!core.Ended() && now < limit) {
    int64_t next = std::min({core.NextWakeUp(), receiver.NextWakeUp(), service.NextDone()});
    if (!wire.empty()) next = std::min(next, wire.begin()->first);
    now = std::max(now, next);
    if (!wire.empty() && wire.begin()->first <= now) {
      InFlight f = std::move(wire.begin()->second);
      wire.erase(wire.begin());
      if (!f.toReceiver) {
        core.OnDatagram(f.bytes.data(), f.bytes.size(), now, now + 2 * kUs);
      } else if (f.bytes[1] == 0xC5 && link.serviceNs) {
        service.Submit(std::move(f.bytes), now);
      } else {
        answer(receiver.OnDatagram(f.bytes.data(), f.bytes.size(), now));
      }
    }
    std::vector<Bytes> done;
    service.TakeDone(now, &done);
    for (const Bytes& d : done) answer(receiver.OnDatagram(d.data(), d.size(), now));
    if (receiver.NextWakeUp() <= now) answer(receiver.OnTimer(now));
    if (core.NextWakeUp() <= now) core.OnTimer(now);
    send();

    if (core.GetState() != TSendCore::Sending) continue;
    const double a = core.Rate().CoefA();
    const bool near = std::fabs(a - target) <= 0.1 * target;
    if (!near)
      out.convergedAt = 0;
    else if (!out.convergedAt)
      out.convergedAt = core.SessionCount();
  }
  out.success = core.IsSuccess();
  out.exact = receiver.Image() == file;
  out.durationNs = now - start;
  out.sessions = core.SessionCount();
  out.a = core.Rate().CoefA();
  out.burst = core.Window().Burst();
  out.fallbacks = core.Window().Fallbacks();
  return out;
}

// Four packets each round trip of the first packet plus the four packets' time on the wire.
double BoundNs(const Link& link, uint32_t size, uint32_t perSession) {
  const double sessions = std::ceil(double(size) / (256.0 * perSession));
  const double roundTrip = 2.0 * double(link.delayNs) + link.PacketUs() * 1000 + double(link.serviceNs);
  // The slower of link and recorder sets the pace. For 1 MiB at 100 Mbit/s in sessions of four:
  // 1024 sessions of 523.2 + 4 * 23.2 = 616 us, about 631 ms.
  return sessions * (roundTrip + perSession * std::max(link.PacketUs() * 1000, double(link.serviceNs)));
}

TEST(TransferConvergence, RateControlFindsTheLinkAndTheTransferKeepsPaceWithIt) {
  struct Case {
    Link link;
    uint32_t sessionsToConverge;  // at the most
    double ofBound;               // the time for the file at the most, against the bound
  };
  // The times in the names are round trips, twice delayNs.
  const Case cases[] = {
      {{"LAN, 100 Mbit/s, 0.5 ms", 100000000, 250 * kUs, 0, 0, 0}, 12, 1.25},
      {{"field, 10 Mbit/s, 20 ms", 10000000, 10 * kMs, 0, 0, 0}, 12, 1.25},
      {{"slow, 1 Mbit/s, 20 ms", 1000000, 10 * kMs, 0, 0, 0}, 6, 1.25},
      {{"LAN, window 8192", 100000000, 250 * kUs, 0, 0, 0, 8192}, 12, 1.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link.name);
    const uint32_t size = 1024 * 1024;
    // Half a window of 256-byte packets: 4 for a window of 2048, 16 for 8192.
    const uint32_t perSession = c.link.window / 512;
    for (uint64_t seed : {1, 2, 3}) {
      const Outcome o = Upload(c.link, size, c.link.PacketUs(), seed);
      ASSERT_TRUE(o.success) << "seed " << seed;
      EXPECT_TRUE(o.exact);
      EXPECT_GT(o.convergedAt, 0u) << "a ended at " << o.a << " us, the link takes " << c.link.PacketUs();
      EXPECT_LE(o.convergedAt, c.sessionsToConverge);
      EXPECT_LE(double(o.durationNs), c.ofBound * BoundNs(c.link, size, perSession))
          << double(o.durationNs) / 1e6 << " ms";
      EXPECT_EQ(o.dataSent, size / 256) << "nothing sent twice on a link that loses nothing";
    }
  }
}

TEST(TransferConvergence, SlowRecorderPullsTheEstimateUpToItsOwnPace) {
  // The link needs only 23.2 us a datagram, so the recorder's 200 us is the pace to be found.
  const Link link{"LAN to a recorder of 200 us per datagram", 100000000, 250 * kUs, 0, 200 * kUs, 16};
  const uint32_t size = 1024 * 1024;
  for (uint64_t seed : {1, 2, 3}) {
    const Outcome o = Upload(link, size, 200, seed);
    ASSERT_TRUE(o.success);
    EXPECT_TRUE(o.exact);
    EXPECT_GT(o.convergedAt, 0u) << "a ended at " << o.a << " us";
    EXPECT_LE(double(o.durationNs), 1.25 * BoundNs(link, size, 4));
    // 1 MiB is 4096 datagrams, so at most 81 may be resent.
    EXPECT_LT(double(o.dataSent), 1.02 * size / 256) << "resent more than 2 %";
  }
}

TEST(TransferConvergence, LossEachWayStillEndsInTheWholeFile) {
  const Link links[] = {
      {"field, 1 % loss each way", 10000000, 10 * kMs, 0.01, 0, 0},
      {"LAN, 5 % loss each way", 100000000, 250 * kUs, 0.05, 0, 0},
  };
  for (const Link& link : links) {
    SCOPED_TRACE(link.name);
    for (uint64_t seed : {1, 2, 3, 4, 5}) {
      // 512 packets. The target given here does not matter, since only success and content are
      // checked.
      const Outcome o = Upload(link, 128 * 1024, link.PacketUs(), seed);
      ASSERT_TRUE(o.success) << "seed " << seed;
      EXPECT_TRUE(o.exact);
    }
  }
}

}  // namespace

TEST(TransferConvergence, AutoWindowGrowsWhereEverythingPassesAndFindsASmallBuffer) {
  struct Case {
    Link link;
    double speedUp;       // over the fixed 2048-byte window, at the least
    double resentAtMost;  // data datagrams sent more than once, share of the file's
  };
  const Case cases[] = {
      {{"LAN, 100 Mbit/s, 0.5 ms", 100000000, 250 * kUs, 0, 0, 0}, 2.5, 0},
      {{"field, 10 Mbit/s, 20 ms", 10000000, 10 * kMs, 0, 0, 0}, 3.0, 0},
      {{"field, 1 % loss each way", 10000000, 10 * kMs, 0.01, 0, 0}, 2.0, 0.03},
      // 200 us per datagram and room for 8: a burst of more than 9 overruns it.
      {{"LAN to a recorder with a buffer of 8", 100000000, 250 * kUs, 0, 200 * kUs, 8}, 1.0, 0.02},
  };
  const uint32_t size = 1024 * 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link.name);
    Link fixed = c.link;
    Link grown = c.link;
    grown.windowMax = 8192;
    for (uint64_t seed : {1, 2, 3}) {
      SCOPED_TRACE(seed);
      const Outcome base = Upload(fixed, size, 0, seed);
      const Outcome o = Upload(grown, size, 0, seed);
      ASSERT_TRUE(o.success);
      EXPECT_TRUE(o.exact);
      EXPECT_GE(double(base.durationNs) / double(o.durationNs), c.speedUp)
          << double(base.durationNs) / 1e6 << " ms against " << double(o.durationNs) / 1e6 << " ms, burst " << o.burst
          << ", fallbacks " << o.fallbacks;
      EXPECT_LE(double(o.dataSent), (1 + c.resentAtMost) * size / 256) << o.dataSent << " data datagrams sent";
      if (c.link.loss == 0 && c.link.buffer == 0) {
        EXPECT_EQ(o.burst, 16u) << "nothing lost: grown to the largest";
      }
      if (c.link.buffer) {
        // 8 waiting, one in service, and a few served while the burst comes in.
        EXPECT_LE(o.burst, 12u) << "kept near what the buffer holds";
      }
    }
  }
}
