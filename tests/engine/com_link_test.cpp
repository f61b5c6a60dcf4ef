// The COM link on its own, over the in-memory serial device: frames split
// across steps, two in one step, a damaged one, and the session's end.
#include "engine/com_link.h"

#include <gtest/gtest.h>

#include "engine/engine_lines.h"
#include "ferro/com_port.h"
#include "pty_peer.h"
#include "recording_services.h"
#include "tests/ferro/fake_serial_device.h"

namespace {

// Keeps a copy of each packet's bytes and can turn deaf from inside the callback, so a test can
// end delivery between two frames of one step.
class Collector : public PacketReceiver {
 public:
  void OnPacket(const uint8_t* p, size_t length) override {
    packets.emplace_back(p, p + length);
    if (closeAfterFirst) listening = false;
  }
  bool Listening() const override { return listening; }

  std::vector<Bytes> packets;
  bool listening = true;
  bool closeAfterFirst = false;
};

class ComLinkTest : public ::testing::Test {
 protected:
  ComLinkTest() : link(services, std::make_unique<ferro::TComPort>(device)) {}

  // The link is built from services and device, so both stay declared above it: members are
  // constructed in this order and destroyed in reverse.
  RecordingServices services;
  FakeSerialDevice device;
  ComLink link;
  Collector collector;
};

TEST_F(ComLinkTest, FrameSplitAcrossStepsIsOnePacket) {
  ASSERT_TRUE(link.Open(7));
  const Bytes frame = PtyPeer::Frame({0x80, 0xC8, 3});
  // Each cut leaves at least one byte on both sides. The same link serves all cuts, so decoder
  // state left over from one would spoil the next.
  for (size_t cut = 1; cut < frame.size(); ++cut) {
    SCOPED_TRACE(cut);
    device.Feed(Bytes(frame.begin(), frame.begin() + cut));
    link.ReceiveStep(collector);
    EXPECT_TRUE(collector.packets.empty());
    device.Feed(Bytes(frame.begin() + cut, frame.end()));
    link.ReceiveStep(collector);
    // The leading 0x80 is stripped: 80 C8 03 arrives as C8 03.
    EXPECT_EQ(collector.packets, (std::vector<Bytes>{{0xC8, 3}}));
    collector.packets.clear();
  }
  EXPECT_TRUE(services.lines.empty());
}

TEST_F(ComLinkTest, PacketsStopWhenTheReceiverStopsListening) {
  ASSERT_TRUE(link.Open(7));
  Bytes two = PtyPeer::Frame({0x80, 0xC7});
  const Bytes second = PtyPeer::Frame({0x80, 0xC6, 1});
  two.insert(two.end(), second.begin(), second.end());
  device.Feed(two);
  collector.closeAfterFirst = true;
  link.ReceiveStep(collector);
  // Both frames were fed before the step, so the link has to ask Listening() again after the first
  // packet.
  EXPECT_EQ(collector.packets, (std::vector<Bytes>{{0xC7}}));
}

TEST_F(ComLinkTest, DamagedFrameIsReportedAndForeignOrShortPacketsDropped) {
  ASSERT_TRUE(link.Open(7));
  Bytes bad = PtyPeer::Frame({0x80, 0xC8, 3});
  bad[2] ^= 0x01;  // a byte of the packet changed: its CRC no longer holds
  device.Feed(bad);
  device.Feed(PtyPeer::Frame({0x81, 0xC8, 3}));  // not a bootloader packet
  device.Feed(PtyPeer::Frame({0x80}));           // no code
  link.ReceiveStep(collector);
  EXPECT_TRUE(collector.packets.empty());
  // Three frames, one line: only the damaged one is reported, the other two vanish silently.
  ASSERT_EQ(services.lines.size(), 1u);
  // With position 0, rfind returns 0 only if the line starts with the prefix.
  EXPECT_EQ(services.lines[0].rfind(engine_lines::kErrorPacketPrefix, 0), 0u);
}

TEST_F(ComLinkTest, PacketGoesOutFramedAndNothingGoesOverAClosedPort) {
  const uint8_t ping[] = {0xC7};
  link.SendPacket(ping, sizeof ping);
  EXPECT_TRUE(device.written.empty());
  ASSERT_TRUE(link.Open(7));
  link.SendPacket(ping, sizeof ping);
  EXPECT_EQ(device.written, PtyPeer::Frame({0x80, 0xC7}));
  EXPECT_EQ(link.InputDescriptor(), static_cast<ferro::WaitHandle>(FakeSerialDevice::kHandle));
  link.Close();
  EXPECT_EQ(link.InputDescriptor(), ferro::kNoWaitHandle);
}

}  // namespace
