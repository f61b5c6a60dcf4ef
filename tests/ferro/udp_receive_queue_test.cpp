// The receive side of TUDPThread without a socket: datagrams go in through the
// worker's own enqueue (QueueReceived) and come out through the owner's
// operations, as the fuzzing harness of the engine uses them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ferro/udp_thread.h"
#include "tests/os_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBufferSize = 64;
constexpr uint32_t kQueueSize = 200;

// The worker is never started: the test's thread is both producer and consumer.
class QueueFeeder : public ferro::TUDPThread {
 public:
  QueueFeeder() : TUDPThread(5000, kBufferSize, kQueueSize, kQueueSize) {}
  bool Arrive(uint32_t address, uint16_t port, const Bytes& payload) {
    return QueueReceived(address, port, payload.data(), payload.size());
  }
};

bool NoticeRaised(const ferro::TUDPThread& udp) {
  return testsupport::Signalled(udp.ArrivalDescriptor(), std::chrono::milliseconds(0));
}

TEST(UdpReceiveQueue, DatagramsComeOutAsTheyWentIn) {
  struct Case {
    const char* name;
    size_t sent;      // payload bytes handed to the enqueue
    int32_t result;   // Receive's result
    bool emptyFirst;  // an empty datagram: 0 from Receive while a record is still pending
  };
  const Case cases[] = {
      {"one byte", 1, 1, false},
      {"buffer size", kBufferSize, int32_t(kBufferSize), false},
      {"longer than the buffer: cut", kBufferSize + 9, int32_t(kBufferSize), false},
      {"empty", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueueFeeder udp;
    Bytes payload(c.sent);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7 + 1);
    ASSERT_TRUE(udp.Arrive(0xC0A80001, 3000, payload));
    EXPECT_EQ(udp.ReceiveQueued(), ferro::TUDPThread::kRecordHeaderSize + uint32_t(c.result));
    uint8_t out[kBufferSize] = {};
    uint32_t address = 0;
    uint16_t port = 0;
    EXPECT_TRUE(udp.ReceivePending());
    EXPECT_EQ(udp.Receive(&address, &port, out, sizeof out), c.result);
    if (!c.emptyFirst) {
      EXPECT_EQ(address, 0xC0A80001u);
      EXPECT_EQ(port, 3000);
      EXPECT_EQ(Bytes(out, out + c.result), Bytes(payload.begin(), payload.begin() + c.result));
    }
    EXPECT_FALSE(udp.ReceivePending());
    EXPECT_EQ(udp.Receive(&address, &port, out, sizeof out), 0);
  }
}

TEST(UdpReceiveQueue, FullQueueDropsWholeDatagramsAndRaisesNoNotice) {
  QueueFeeder udp;
  EXPECT_FALSE(NoticeRaised(udp));
  const Bytes payload(40, 0x5A);  // records of 50 bytes: three fit in 199
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(udp.Arrive(1, 2, payload)) << i;
  EXPECT_TRUE(NoticeRaised(udp));
  udp.TakeArrivals();
  EXPECT_FALSE(NoticeRaised(udp));

  const uint32_t queued = udp.ReceiveQueued();
  EXPECT_FALSE(udp.Arrive(1, 2, payload));
  EXPECT_EQ(udp.ReceiveQueued(), queued);
  EXPECT_FALSE(NoticeRaised(udp));

  // Room again once the owner has taken one.
  uint8_t out[kBufferSize];
  EXPECT_EQ(udp.Receive(nullptr, nullptr, out, sizeof out), 40);
  EXPECT_TRUE(udp.Arrive(1, 2, payload));
  EXPECT_TRUE(NoticeRaised(udp));
  udp.ClearReceive();
  EXPECT_FALSE(udp.ReceivePending());
}

}  // namespace
