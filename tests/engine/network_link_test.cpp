// The network link's receive step over the real UDP thread's queue, fed
// without a socket: which datagrams reach the protocol and which are dropped.
#include "engine/network_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ferro/udp_thread.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRecorder = 0x7F000001;  // 127.0.0.1
constexpr uint32_t kStranger = 0x7F000002;  // 127.0.0.2

// The worker never runs: the test's thread queues datagrams as it would.
class FedUdp : public ferro::TUDPThread {
 public:
  FedUdp() : TUDPThread(5000, 2048, 65536, 65536) {}
  void SetActive(bool) override {}
  int32_t SendTo(uint32_t, uint16_t, const void*, uint32_t length) override { return int32_t(length); }
  bool Arrive(uint32_t address, const Bytes& payload) {
    return QueueReceived(address, 3000, payload.data(), payload.size());
  }
};

struct Collector : PacketReceiver {
  void OnPacket(const uint8_t* p, size_t length) override { packets.emplace_back(p, p + length); }
  bool Listening() const override { return true; }
  std::vector<Bytes> packets;
};

TEST(NetworkLinkReceive, DatagramsTooLongAreDroppedAloneWhoeverSentThem) {
  auto owned = std::make_unique<FedUdp>();
  FedUdp& udp = *owned;
  NetworkLink link(std::move(owned));
  ASSERT_TRUE(link.Open(kRecorder, 3000, 5000));

  const Bytes answer = {0x80, 0xC8, 0x03};  // an erase answer from the recorder
  const Bytes tooLong(600, 0x80);
  ASSERT_TRUE(udp.Arrive(kStranger, tooLong));
  ASSERT_TRUE(udp.Arrive(kRecorder, answer));
  ASSERT_TRUE(udp.Arrive(kRecorder, tooLong));
  ASSERT_TRUE(udp.Arrive(kStranger, answer));
  ASSERT_TRUE(udp.Arrive(kRecorder, answer));

  Collector to;
  link.ReceiveStep(to);
  EXPECT_EQ(to.packets, (std::vector<Bytes>{{0xC8, 0x03}, {0xC8, 0x03}}));
  EXPECT_FALSE(udp.ReceivePending());
}

}  // namespace
