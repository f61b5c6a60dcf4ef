// The UDP socket thread against a plain blocking peer socket on 127.0.0.1.
#include "ferro/udp_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/kit/bytes.h"
#include "tests/kit/io_forms.h"
#include "tests/os_support.h"
#include "tests/test_support.h"

namespace {

using namespace std::chrono_literals;
using boost::asio::ip::udp;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1, first octet most significant
constexpr uint32_t kBuffer = 8192;
constexpr uint32_t kQueue = 65536;

using testsupport::WaitFor;

using kit::Pattern;

struct Datagram {
  Bytes bytes;
  uint16_t sourcePort;
};

// A plain blocking socket on 127.0.0.1 with a receive time-out.
class Peer {
 public:
  explicit Peer(uint16_t port = 0) : socket_(io_, udp::endpoint(boost::asio::ip::address_v4::loopback(), port)) {}

  uint16_t Port() const { return socket_.local_endpoint().port(); }

  void Send(uint16_t port, const Bytes& bytes) {
    socket_.send_to(boost::asio::buffer(bytes), udp::endpoint(boost::asio::ip::address_v4::loopback(), port));
  }

  std::optional<Datagram> Receive(std::chrono::milliseconds limit = 3s) {
    // Asio's blocking receive waits again after a socket time-out, so wait here.
    if (!testsupport::SocketReadable(socket_.native_handle(), limit)) return std::nullopt;
    Bytes buffer(70000);
    udp::endpoint from;
    boost::system::error_code error;
    const size_t n = socket_.receive_from(boost::asio::buffer(buffer), from, 0, error);
    if (error) return std::nullopt;
    buffer.resize(n);
    return Datagram{buffer, from.port()};
  }

 private:
  boost::asio::io_context io_;
  udp::socket socket_;
};

// A port that was free a moment ago on every local address.
uint16_t FreePort() {
  boost::asio::io_context io;
  udp::socket s(io, udp::endpoint(udp::v4(), 0));
  return s.local_endpoint().port();
}

// Counts activations and tells when the socket is bound. Like every derived
// class it joins its worker in its own destructor.
class Udp : public ferro::TUDPThread {
 public:
  Udp(ferro::TIoPool* pool, uint16_t port, uint32_t buffer = kBuffer, uint32_t sendQueue = kQueue,
      uint32_t receiveQueue = kQueue)
      : TUDPThread(port, buffer, sendQueue, receiveQueue, pool) {}
  ~Udp() override {
    RequestStop();
    Join();
  }

  std::atomic<int> activations{0};
  std::atomic<bool> bound{false};
  std::atomic<long> workerTid{0};

  // Other processes take ports too: when the bind fails, the next attempt
  // moves to another free port (allowed while inactive, as after a failure).
  bool ActivateAndWaitBound(int attempts = 10) {
    for (int i = 0; i < attempts; ++i) {
      bound = false;
      SetActive(true);
      if (!WaitFor([&] { return bound || !IsActive(); })) return false;
      if (bound) return true;
      SetLocalPort(FreePort());
    }
    return false;
  }

  int32_t SendTo(uint16_t port, const Bytes& b) { return TUDPThread::SendTo(kLoopback, port, b.data(), b.size()); }

 protected:
  void BeforeRun() override {
    ++activations;
    workerTid = testsupport::CurrentThreadId();
    TUDPThread::BeforeRun();
    // Once bound, the kernel keeps what arrives until the worker reads it.
    bound = IsActive();
  }
};

// Every case on the link's own thread and on a shared pool.
class UdpThreadTest : public kit::IoFormTest {};

struct Received {
  int32_t result;
  Bytes bytes;
  uint32_t address;
  uint16_t port;
};

Received Take(ferro::TUDPThread& udp, uint32_t maxLength) {
  Received r{0, Bytes(maxLength + 16, 0xEE), 0, 0};
  r.result = udp.Receive(&r.address, &r.port, r.bytes.data(), maxLength);
  r.bytes.resize(r.result > 0 ? size_t(r.result) : 0);
  return r;
}

TEST_P(UdpThreadTest, DatagramsTravelBothWaysInOrderWithTheirAddresses) {
  Udp udp(Pool(), FreePort());
  Peer peer;
  ASSERT_TRUE(udp.ActivateAndWaitBound());
  const uint16_t port = udp.LocalPort();

  std::vector<Bytes> sent;
  for (int i = 0; i < 40; ++i) sent.push_back(Pattern(1 + (i * 211) % 1500, uint8_t(i)));

  for (const Bytes& b : sent) peer.Send(port, b);
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(WaitFor([&] { return udp.ReceiveQueued() > 0; }));
    const Received r = Take(udp, 1500);
    ASSERT_EQ(r.result, int32_t(sent[i].size()));
    EXPECT_EQ(r.bytes, sent[i]);
    EXPECT_EQ(r.address, kLoopback);
    EXPECT_EQ(r.port, peer.Port());
  }
  EXPECT_EQ(Take(udp, 1500).result, 0) << "an empty queue gives 0";

  for (const Bytes& b : sent) {
    EXPECT_EQ(udp.SendTo(peer.Port(), b), int32_t(b.size() + ferro::TUDPThread::kRecordHeaderSize));
  }
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    auto d = peer.Receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bytes, sent[i]);
    EXPECT_EQ(d->sourcePort, port) << "queued datagrams leave from the bound socket";
  }
}

TEST_P(UdpThreadTest, SettingTheStateItAlreadyHasDoesNothing) {
  Peer peer;
  Udp idle(Pool(), FreePort());
  idle.SetActive(false);
  EXPECT_FALSE(idle.IsActive());
  EXPECT_FALSE(idle.Started());
  EXPECT_EQ(idle.SendTo(peer.Port(), Pattern(5, 1)), 5) << "inactive: sent directly";
  ASSERT_TRUE(peer.Receive());

  Udp udp(Pool(), FreePort());
  ASSERT_TRUE(udp.ActivateAndWaitBound());
  const int activations = udp.activations;
  udp.SetActive(true);
  EXPECT_TRUE(udp.IsActive());
  std::this_thread::sleep_for(120ms);  // a restarted worker would have bound again by now
  EXPECT_EQ(udp.activations, activations);
  EXPECT_EQ(udp.SendTo(peer.Port(), Pattern(5, 2)), 15);
  auto d = peer.Receive();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes, Pattern(5, 2));
}

TEST_P(UdpThreadTest, DeactivateThenActivateWaitsForTheOldWorkerAndBindsAgain) {
  Udp udp(Pool(), FreePort());
  Peer peer;
  ASSERT_TRUE(udp.ActivateAndWaitBound());
  const uint16_t port = udp.LocalPort();
  const int activations = udp.activations;
  udp.SetActive(false);
  EXPECT_FALSE(udp.IsActive());
  // The old socket must be closed before the new worker binds the same port
  // (no address reuse is set), so this bind succeeding shows the wait.
  ASSERT_TRUE(udp.ActivateAndWaitBound(1));
  EXPECT_EQ(udp.activations, activations + 1);
  EXPECT_TRUE(udp.IsActive());

  peer.Send(port, Pattern(9, 3));
  ASSERT_TRUE(WaitFor([&] { return udp.ReceiveQueued() > 0; }));
  const Received r = Take(udp, 512);
  EXPECT_EQ(r.bytes, Pattern(9, 3));
}

TEST_P(UdpThreadTest, DatagramsQueuedJustBeforeDeactivationAreStillSentThenDirectSendsFollow) {
  Udp udp(Pool(), FreePort());
  Peer peer;
  ASSERT_TRUE(udp.ActivateAndWaitBound());
  const uint16_t port = udp.LocalPort();
  for (int i = 0; i < 5; ++i) ASSERT_GT(udp.SendTo(peer.Port(), Pattern(20, uint8_t(i))), 0);
  udp.SetActive(false);
  // Inactive now, while the worker may still be sending the queue: this one
  // goes directly, after the worker has let go of the socket.
  EXPECT_EQ(udp.SendTo(peer.Port(), Pattern(20, 5)), 20);

  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    auto d = peer.Receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bytes, Pattern(20, uint8_t(i)));
    if (i < 5) {
      EXPECT_EQ(d->sourcePort, port);
    }
  }
  EXPECT_TRUE(udp.Finished());
}

TEST_P(UdpThreadTest, ReceiveOutcomesForEmptyAndOversizedDatagrams) {
  Udp udp(Pool(), FreePort());
  Peer peer;
  ASSERT_TRUE(udp.ActivateAndWaitBound());
  const uint16_t port = udp.LocalPort();

  // An empty datagram is queued as a bare 10-byte record, which Receive drops.
  peer.Send(port, {});
  ASSERT_TRUE(WaitFor([&] { return udp.ReceiveQueued() == 10; }));
  EXPECT_EQ(Take(udp, 512).result, 0);
  EXPECT_EQ(udp.ReceiveQueued(), 0u);

  // 600 bytes against the caller's buffer: -1 while it is too small, and the
  // record stays until it is taken or cleared.
  peer.Send(port, Pattern(600, 4));
  ASSERT_TRUE(WaitFor([&] { return udp.ReceiveQueued() == 610; }));
  struct Case {
    uint32_t maxLength;
    int32_t result;
    uint32_t queuedAfter;
  };
  const Case cases[] = {{512, -1, 610}, {512, -1, 610}, {599, -1, 610}, {600, 600, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxLength);
    const Received r = Take(udp, c.maxLength);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(udp.ReceiveQueued(), c.queuedAfter);
    if (c.result > 0) {
      EXPECT_EQ(r.bytes, Pattern(600, 4));
      EXPECT_EQ(r.port, peer.Port());
    }
  }

  peer.Send(port, Pattern(600, 5));
  peer.Send(port, Pattern(3, 6));
  ASSERT_TRUE(WaitFor([&] { return udp.ReceiveQueued() == 610 + 13; }));
  EXPECT_EQ(Take(udp, 512).result, -1);
  udp.ClearReceive();
  EXPECT_EQ(udp.ReceiveQueued(), 0u);
  EXPECT_EQ(Take(udp, 512).result, 0);
}

TEST_P(UdpThreadTest, SmallBufferCutsIncomingDatagramsButGrowsForOutgoingOnes) {
  Udp udp(Pool(), FreePort(), 256);
  Peer peer;
  ASSERT_TRUE(udp.ActivateAndWaitBound());
  const uint16_t port = udp.LocalPort();

  struct Case {
    size_t sent;
    size_t kept;
  };
  for (const Case c : {Case{600, 256}, Case{256, 256}, Case{255, 255}}) {
    SCOPED_TRACE(c.sent);
    const Bytes b = Pattern(c.sent, uint8_t(c.sent));
    peer.Send(port, b);
    ASSERT_TRUE(WaitFor([&] { return udp.ReceiveQueued() > 0; }));
    const Received r = Take(udp, 1024);
    ASSERT_EQ(r.result, int32_t(c.kept));
    EXPECT_EQ(r.bytes, Bytes(b.begin(), b.begin() + c.kept));
  }

  const Bytes big = Pattern(3000, 9);
  EXPECT_EQ(udp.SendTo(peer.Port(), big), 3010);
  auto d = peer.Receive();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes, big);
}

TEST_P(UdpThreadTest, FullReceiveQueueDropsWholeDatagrams) {
  Udp udp(Pool(), FreePort(), kBuffer, kQueue, 1024);  // holds 1023 bytes: nine 110-byte records
  Peer peer;
  ASSERT_TRUE(udp.ActivateAndWaitBound());
  const uint16_t port = udp.LocalPort();
  for (int i = 0; i < 20; ++i) peer.Send(port, Pattern(100, uint8_t(i)));
  ASSERT_TRUE(WaitFor([&] { return udp.ReceiveQueued() == 990; }));
  std::this_thread::sleep_for(100ms);  // let the worker meet the other eleven
  EXPECT_EQ(udp.ReceiveQueued(), 990u);
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    const Received r = Take(udp, 512);
    EXPECT_EQ(r.bytes, Pattern(100, uint8_t(i)));
  }
  EXPECT_EQ(Take(udp, 512).result, 0);
}

TEST_P(UdpThreadTest, FullSendQueueMakesSendToDropAndReturnZero) {
  Udp udp(Pool(), FreePort(), kBuffer, 256, kQueue);  // holds 255 bytes: two 110-byte records
  Peer peer;
  ASSERT_TRUE(udp.ActivateAndWaitBound());
  EXPECT_EQ(udp.SendTo(peer.Port(), Pattern(100, 1)), 110);
  EXPECT_EQ(udp.SendTo(peer.Port(), Pattern(100, 2)), 110);
  EXPECT_EQ(udp.SendTo(peer.Port(), Pattern(100, 3)), 0);
  for (uint8_t seed : {1, 2}) {
    auto d = peer.Receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bytes, Pattern(100, seed));
  }
  EXPECT_FALSE(peer.Receive(300ms)) << "the dropped datagram must never leave";
}

TEST_P(UdpThreadTest, BindFailureLeavesTheObjectInactiveWithDirectSends) {
  auto blocker = std::make_unique<Peer>();
  const uint16_t taken = blocker->Port();
  Udp udp(Pool(), taken);
  Peer peer;
  udp.SetActive(true);
  ASSERT_TRUE(WaitFor([&] { return !udp.IsActive(); }));
  ASSERT_TRUE(WaitFor([&] { return udp.Finished(); }));
  EXPECT_EQ(udp.activations, 1);
  EXPECT_FALSE(udp.bound);

  EXPECT_EQ(udp.SendTo(peer.Port(), Pattern(7, 1)), 7) << "inactive after the failure: sent directly";
  auto d = peer.Receive();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes, Pattern(7, 1));
  EXPECT_NE(d->sourcePort, taken);

  // Once the port is free, the next activation binds it.
  blocker.reset();
  ASSERT_TRUE(udp.ActivateAndWaitBound(1));
  EXPECT_EQ(udp.activations, 2);
  peer.Send(taken, Pattern(4, 2));
  ASSERT_TRUE(WaitFor([&] { return udp.ReceiveQueued() > 0; }));
  EXPECT_EQ(Take(udp, 512).bytes, Pattern(4, 2));
}

TEST_P(UdpThreadTest, LocalPortZeroPicksARandomPortOfAtLeast1024) {
  // One seed whose 16-bit draw lands below 1024 (and is lifted by 1024), one
  // whose draw is used as it is.
  struct Case {
    const char* name;
    unsigned seed;
    uint16_t expected;
  };
  std::vector<Case> cases;
  bool low = false, high = false;
  for (unsigned seed = 1; seed < 1000000 && !(low && high); ++seed) {
    std::srand(seed);
    const uint16_t draw = uint16_t(std::rand());
    if (!low && draw <= 1023) {
      cases.push_back({"lifted", seed, uint16_t(draw + 1024)});
      low = true;
    } else if (!high && draw >= 1024) {
      cases.push_back({"as drawn", seed, draw});
      high = true;
    }
  }
  ASSERT_EQ(cases.size(), 2u);

  Peer peer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::srand(c.seed);
    Udp udp(Pool(), 0);
    EXPECT_EQ(udp.LocalPort(), c.expected);
    EXPECT_GE(udp.LocalPort(), 1024);
    if (!udp.ActivateAndWaitBound(1)) continue;  // the drawn port may be in use here
    peer.Send(udp.LocalPort(), Pattern(3, 7));
    ASSERT_TRUE(WaitFor([&] { return udp.ReceiveQueued() > 0; }));
    EXPECT_EQ(Take(udp, 512).bytes, Pattern(3, 7));
  }
}

TEST_P(UdpThreadTest, QueuedDatagramsLeaveInBurstsEveryFiftyMilliseconds) {
  using Clock = std::chrono::steady_clock;
  Udp udp(Pool(), FreePort());
  Peer peer;
  ASSERT_TRUE(udp.ActivateAndWaitBound());

  std::atomic<bool> sending{true};
  std::vector<std::pair<Clock::time_point, Clock::time_point>> arrivals;  // queued, arrived
  std::thread listener([&] {
    while (auto d = peer.Receive(sending ? 1000ms : 300ms)) {
      Clock::rep queuedAt;
      std::memcpy(&queuedAt, d->bytes.data(), sizeof queuedAt);
      arrivals.emplace_back(Clock::time_point(Clock::duration(queuedAt)), Clock::now());
    }
  });
  const auto end = Clock::now() + 1000ms;
  int queued = 0;
  while (Clock::now() < end) {
    const Clock::rep now = Clock::now().time_since_epoch().count();
    Bytes b(sizeof now);
    std::memcpy(b.data(), &now, sizeof now);
    if (udp.SendTo(peer.Port(), b) > 0) ++queued;
    std::this_thread::sleep_for(2ms);
  }
  sending = false;
  listener.join();
  ASSERT_EQ(int(arrivals.size()), queued);

  // Bursts: arrivals separated by more than 20 ms start a new one.
  std::vector<Clock::time_point> burstStarts;
  Clock::duration worstWait{};
  for (size_t i = 0; i < arrivals.size(); ++i) {
    if (i == 0 || arrivals[i].second - arrivals[i - 1].second > 20ms) burstStarts.push_back(arrivals[i].second);
    worstWait = std::max(worstWait, arrivals[i].second - arrivals[i].first);
  }
  // One tick every 50 ms over one second, with generous slack for a busy machine.
  EXPECT_GE(burstStarts.size(), 14u);
  EXPECT_LE(burstStarts.size(), 22u);
  const auto meanPeriod = (burstStarts.back() - burstStarts.front()) / (burstStarts.size() - 1);
  EXPECT_GT(meanPeriod, 40ms);
  EXPECT_LT(meanPeriod, 65ms);
  EXPECT_LT(worstWait, 150ms) << "a queued datagram leaves at the next tick";
}

// How often a thread of this process has gone to sleep and been woken.
// The kernel counts a thread's sleeps in /proc, which only Linux has.
#ifdef __linux__
long VoluntarySwitches(long tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}

// With nothing to send the worker sleeps instead of ticking; a datagram queued
// then still leaves at the next tick, and a stop still ends the worker at once.
TEST_P(UdpThreadTest, IdleWorkerSleepsUntilSomethingIsQueuedOrAStopIsAsked) {
  using Clock = std::chrono::steady_clock;
  Udp udp(Pool(), FreePort());
  Peer peer;
  ASSERT_TRUE(udp.ActivateAndWaitBound());
  std::this_thread::sleep_for(120ms);  // past the first tick, which finds the queue empty
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const long before = VoluntarySwitches(udp.workerTid);
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(600ms);  // twelve ticks' worth
    EXPECT_LE(VoluntarySwitches(udp.workerTid) - before, 2) << "the worker woke while there was nothing to do";
    const auto queued = Clock::now();
    ASSERT_GT(udp.SendTo(peer.Port(), Pattern(20, uint8_t(round))), 0);
    auto d = peer.Receive(1000ms);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bytes, Pattern(20, uint8_t(round)));
    EXPECT_LT(Clock::now() - queued, 150ms) << "a queued datagram leaves at the next tick";
  }
  std::this_thread::sleep_for(200ms);
  const auto asked = Clock::now();
  udp.SetActive(false);
  ASSERT_TRUE(WaitFor([&] { return udp.Finished(); }, 1000ms));
  EXPECT_LT(Clock::now() - asked, 150ms);
}
#endif

BOOTKIV_IO_FORMS(UdpThreadTest);

}  // namespace
