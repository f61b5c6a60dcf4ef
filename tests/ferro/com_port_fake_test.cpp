// TComPort's own decisions, over a fake device layer: what it asks of the
// driver when it opens and configures, how Poll fills the ring, and how
// SendBlock paces itself against the output queue and gives up on a stall.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_serial_device.h"
#include "ferro/com_port.h"
#include "tests/kit/bytes.h"

using ferro::TComPort;
using ferro::TRtsControl;

namespace {

using kit::Pattern;

// Takes bytes until the ring is empty. Asking NotEmpty each time, not looking for a 0 from
// GetByte, lets zero bytes in the data through.
std::vector<uint8_t> Drain(ferro::TByteRing* ring) {
  std::vector<uint8_t> out;
  while (ferro::NotEmpty(ring)) out.push_back(ferro::GetByte(ring));
  return out;
}

class ComPortFake : public ::testing::Test {
 protected:
  // Declared before the port because the port refers to it and calls Close on it from its
  // destructor. Members are destroyed in reverse order, so the device outlives the port.
  FakeSerialDevice dev;
  TComPort port{dev};
};

TEST_F(ComPortFake, FreshPortIsClosedWithDefaultSettingsAndAnEmptyRing) {
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.PortNumber(), 1u);
  EXPECT_EQ(port.BaudIndex(), 11u);
  EXPECT_EQ(TComPort::kBaudRates[port.BaudIndex()], 57600u);
  EXPECT_EQ(port.DataBitsCode(), 3u);
  EXPECT_EQ(port.StopBitsCode(), 0u);
  EXPECT_EQ(port.ParityCode(), 0u);
  EXPECT_EQ(port.HardwareFlowControl(), 0u);
  EXPECT_EQ(port.SoftwareFlowControl(), 0u);
  EXPECT_EQ(port.InputQueueSize(), 2048u);
  EXPECT_EQ(port.OutputQueueSize(), 2048u);
  EXPECT_EQ(port.ReceiveRingSize(), 8192u);
  EXPECT_EQ(port.WriteTimeout(), 4000u);
  EXPECT_TRUE(port.DtrOn());
  // An 8204-byte block: an 8-byte header and 8196 bytes of data.
  EXPECT_EQ(port.ReceiveRing()->capacity, 8196u);
  // One byte below the capacity, since the ring keeps one byte free to tell full from empty.
  EXPECT_EQ(ferro::FreeSpace(port.ReceiveRing()), 8195u);
  // Building a port must not reach the driver; the first call comes with Open.
  EXPECT_TRUE(dev.calls.empty());
}

TEST_F(ComPortFake, OpenConfiguresPurgesSizesQueuesThenSetsTimeouts) {
  ASSERT_TRUE(port.Open());
  EXPECT_TRUE(port.IsOpen());
  // The exact order is compared. Later tests rely on it too: LineSettingsFollowTheFields looks for
  // the queue sizes at index 3.
  EXPECT_EQ(dev.calls, (std::vector<std::string>{"Open", "SetLineState", "Purge in out", "SetQueueSizes 2048 2048",
                                                 "SetTimeouts"}));
  const ferro::TSerialLineState& s = dev.lastState;
  EXPECT_EQ(s.baudRate, 57600u);
  EXPECT_EQ(s.dataBits, 8);
  EXPECT_EQ(s.parity, 0);
  EXPECT_EQ(s.stopBits, 0);
  EXPECT_TRUE(s.binary);
  EXPECT_FALSE(s.parityCheck);
  EXPECT_FALSE(s.dsrOutFlow);
  EXPECT_FALSE(s.dsrSensitivity);
  EXPECT_TRUE(s.dtrEnabled);
  EXPECT_FALSE(s.ctsOutFlow);
  EXPECT_EQ(s.rts, TRtsControl::Disabled);
  EXPECT_FALSE(s.xonXoffOut);
  EXPECT_FALSE(s.xonXoffIn);
  EXPECT_EQ(s.xonChar, 0x11);
  EXPECT_EQ(s.xoffChar, 0x13);
  // A quarter of the input queue size: 2048 / 4 = 512 here, and 25 for the queue of 100 in the
  // settings table.
  EXPECT_EQ(s.xonLimit, 512);
  EXPECT_EQ(s.xoffLimit, 1);
  EXPECT_FALSE(s.abortOnError);
  const ferro::TSerialTimeouts& t = dev.lastTimeouts;
  EXPECT_EQ(t.readInterval, 1u);
  EXPECT_EQ(t.readTotalMultiplier, 0u);
  EXPECT_EQ(t.readTotalConstant, 1u);
  // The driver gets zero write totals; the limit on a stuck write is WriteTimeout, which SendBlock
  // measures itself.
  EXPECT_EQ(t.writeTotalMultiplier, 0u);
  EXPECT_EQ(t.writeTotalConstant, 0u);
}

TEST_F(ComPortFake, LineSettingsFollowTheFields) {
  // The first fields go into the setters, and those from dataBits on are what the device must
  // receive. The data bits code is an offset from 5, so code 0 gives 5 bits and code 3 gives 8,
  // while stop bits and parity reach the device as the codes themselves.
  struct Case {
    const char* name;
    uint32_t dataBitsCode, stopBitsCode, parityCode, hardwareFlow, softwareFlow;
    bool dtrOn;
    uint16_t inputQueueSize;
    uint8_t dataBits;
    bool cts;
    TRtsControl rts;
    bool xonXoff;
    uint16_t xonLimit;
  };
  const Case cases[] = {
      {"5 bits, 1.5 stop, odd", 0, 1, 1, 0, 0, true, 2048, 5, false, TRtsControl::Disabled, false, 512},
      {"7 bits, two stop, even", 2, 2, 2, 0, 0, true, 2048, 7, false, TRtsControl::Disabled, false, 512},
      {"mark parity", 3, 0, 3, 0, 0, true, 2048, 8, false, TRtsControl::Disabled, false, 512},
      {"space parity", 3, 0, 4, 0, 0, true, 2048, 8, false, TRtsControl::Disabled, false, 512},
      {"hardware flow", 3, 0, 0, 1, 0, true, 2048, 8, true, TRtsControl::Handshake, false, 512},
      {"software flow", 3, 0, 0, 0, 1, true, 2048, 8, false, TRtsControl::Disabled, true, 512},
      {"DTR off", 3, 0, 0, 0, 0, false, 2048, 8, false, TRtsControl::Disabled, false, 512},
      {"small input queue", 3, 0, 0, 0, 0, true, 100, 8, false, TRtsControl::Disabled, false, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own device and port, so settings do not carry over and the recorded calls
    // start from an empty list.
    FakeSerialDevice d;
    TComPort p(d);
    ASSERT_TRUE(p.SetDataBitsCode(c.dataBitsCode));
    ASSERT_TRUE(p.SetStopBitsCode(c.stopBitsCode));
    ASSERT_TRUE(p.SetParityCode(c.parityCode));
    ASSERT_TRUE(p.SetHardwareFlowControl(c.hardwareFlow));
    ASSERT_TRUE(p.SetSoftwareFlowControl(c.softwareFlow));
    ASSERT_TRUE(p.SetInputQueueSize(c.inputQueueSize));
    p.SetDtrOn(c.dtrOn);
    EXPECT_TRUE(d.calls.empty()) << "a closed port configures nothing";
    ASSERT_TRUE(p.Open());
    EXPECT_EQ(d.lastState.dataBits, c.dataBits);
    EXPECT_EQ(d.lastState.stopBits, c.stopBitsCode);
    EXPECT_EQ(d.lastState.parity, c.parityCode);
    // One hardware flow setting drives both directions: output waits for CTS, and RTS changes from
    // Disabled to Handshake.
    EXPECT_EQ(d.lastState.ctsOutFlow, c.cts);
    EXPECT_EQ(d.lastState.rts, c.rts);
    EXPECT_EQ(d.lastState.xonXoffOut, c.xonXoff);
    EXPECT_EQ(d.lastState.xonXoffIn, c.xonXoff);
    EXPECT_EQ(d.lastState.dtrEnabled, c.dtrOn);
    EXPECT_EQ(d.lastState.xonLimit, c.xonLimit);
    EXPECT_EQ(d.calls[3], "SetQueueSizes " + std::to_string(c.inputQueueSize) + " 2048");
  }
}

TEST_F(ComPortFake, EveryBaudIndexAppliesAtOnceWhileOpen) {
  ASSERT_TRUE(port.Open());
  for (uint32_t i = 0; i < TComPort::kBaudCount; ++i) {
    SCOPED_TRACE(i);
    size_t before = dev.calls.size();
    ASSERT_TRUE(port.SetBaudIndex(i));
    EXPECT_EQ(dev.lastState.baudRate, TComPort::kBaudRates[i]);
    // An open port answers a baud change with three device calls, the line state first. Counting
    // from before keeps the calls made by Open out of the comparison.
    ASSERT_EQ(dev.calls.size(), before + 3);
    EXPECT_EQ(dev.calls[before], "SetLineState");
  }
  // The loop compares the device with the table itself, so a changed or reordered table would pass
  // there. This written-out list fixes which rate each index selects.
  EXPECT_EQ((std::vector<uint32_t>(std::begin(TComPort::kBaudRates), std::end(TComPort::kBaudRates))),
            (std::vector<uint32_t>{110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200}));
}

TEST_F(ComPortFake, OutOfRangeSettingsAndOpenQueueSizesChangeNothing) {
  // Each value is the first one past its range; for instance 13 rates take the indexes 0 to 12.
  // The getters below then confirm that a refused setter kept the old value.
  EXPECT_FALSE(port.SetBaudIndex(13));
  EXPECT_FALSE(port.SetDataBitsCode(4));
  EXPECT_FALSE(port.SetStopBitsCode(3));
  EXPECT_FALSE(port.SetParityCode(5));
  EXPECT_FALSE(port.SetHardwareFlowControl(2));
  EXPECT_FALSE(port.SetSoftwareFlowControl(2));
  EXPECT_FALSE(port.SetReceiveRingSize(TComPort::kMaxReceiveRingSize + 1));
  EXPECT_EQ(port.BaudIndex(), 11u);
  EXPECT_EQ(port.DataBitsCode(), 3u);
  EXPECT_EQ(port.StopBitsCode(), 0u);
  EXPECT_EQ(port.ParityCode(), 0u);
  EXPECT_EQ(port.HardwareFlowControl(), 0u);
  EXPECT_EQ(port.SoftwareFlowControl(), 0u);
  EXPECT_EQ(port.ReceiveRingSize(), 8192u);

  ASSERT_TRUE(port.Open());
  size_t before = dev.calls.size();
  // Queue sizes are handed to the device during Open, and the setters refuse a change while the
  // port is open instead of storing one that the device does not have.
  EXPECT_FALSE(port.SetInputQueueSize(100));
  EXPECT_FALSE(port.SetOutputQueueSize(100));
  EXPECT_EQ(port.InputQueueSize(), 2048u);
  EXPECT_EQ(port.OutputQueueSize(), 2048u);
  // DTR and the write time-out wait for the next Configure and SendBlock.
  port.SetDtrOn(false);
  port.SetWriteTimeout(10);
  EXPECT_EQ(dev.calls.size(), before);
  // Configure sends the stored DTR choice to the device, which SetDtrOn had left alone.
  port.Configure();
  EXPECT_FALSE(dev.lastState.dtrEnabled);
}

TEST_F(ComPortFake, OpenTwiceOpensOnceAndPortNumberWaitsForClose) {
  port.SetPortNumber(3);
  ASSERT_TRUE(port.Open());
  // Opening an open port reports success without reaching the device, so openedPorts still has one
  // entry.
  EXPECT_TRUE(port.Open());
  EXPECT_EQ(dev.openedPorts, std::vector<uint32_t>{3});
  // Ignored while the port is open, so PortNumber keeps naming the port that is in use. The new
  // number has to be set again after Close.
  port.SetPortNumber(8);
  EXPECT_EQ(port.PortNumber(), 3u);
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  // A second Close does nothing; the count below finds one device call for the two.
  port.Close();
  EXPECT_EQ(std::count(dev.calls.begin(), dev.calls.end(), "Close"), 1);
  port.SetPortNumber(8);
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(dev.openedPorts, (std::vector<uint32_t>{3, 8}));
}

TEST_F(ComPortFake, FailedOpenStaysClosedAndTouchesNothing) {
  dev.openFails = true;
  EXPECT_FALSE(port.Open());
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(dev.calls, std::vector<std::string>{"Open"});
  EXPECT_EQ(port.Poll(), 0u);
  // A closed port reports the largest 16-bit value and not 0, so this result must not be read as
  // proof that the port can send.
  EXPECT_EQ(port.OutQueueFree(), 65535u);
  EXPECT_FALSE(port.SetDtr(true));
  EXPECT_FALSE(port.SetRts(true));
}

TEST_F(ComPortFake, DestructorClosesAnOpenPort) {
  {
    // Shares the device with the fixture's own port. That one stays closed and makes no calls, so
    // the last recorded call belongs to this port.
    TComPort scoped(dev);
    ASSERT_TRUE(scoped.Open());
  }
  EXPECT_EQ(dev.calls.back(), "Close");
}

TEST_F(ComPortFake, ModemLinesGoStraightToTheDevice) {
  ASSERT_TRUE(port.Open());
  EXPECT_TRUE(port.SetDtr(false));
  EXPECT_TRUE(port.SetRts(true));
  EXPECT_EQ(dev.calls[dev.calls.size() - 2], "DTR down");
  EXPECT_EQ(dev.calls.back(), "RTS up");
}

TEST_F(ComPortFake, PollOnAClosedPortLeavesTheRingAlone) {
  dev.Feed({1, 2, 3});
  // The device holds bytes, yet Poll returns 0 and leaves them there, so they are not lost by
  // polling before Open.
  EXPECT_EQ(port.Poll(), 0u);
  EXPECT_FALSE(ferro::NotEmpty(port.ReceiveRing()));
  EXPECT_EQ(dev.incoming.size(), 3u);
}

TEST_F(ComPortFake, PollReadsAtMostTheInputQueueSizeAndKeepsOrder) {
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(port.Poll(), 0u) << "nothing arrived";
  std::vector<uint8_t> sent = Pattern(3000);
  dev.Feed(sent);
  // One Poll is limited by the input queue size of 2048, so 3000 bytes need two: 2048, then 3000 -
  // 2048 = 952.
  EXPECT_EQ(port.Poll(), 2048u);
  EXPECT_EQ(port.Poll(), 952u);
  EXPECT_EQ(port.Poll(), 0u);
  EXPECT_EQ(dev.readRequests.front(), 2048u);
  EXPECT_EQ(Drain(port.ReceiveRing()), sent);
}

TEST_F(ComPortFake, PollLeavesWhatTheRingCannotTakeInTheDevice) {
  ASSERT_TRUE(port.Open());
  ASSERT_TRUE(port.SetReceiveRingSize(100));  // capacity 104, room for 103
  std::vector<uint8_t> sent = Pattern(2048);
  dev.Feed(sent);
  // Poll fits its read to the ring's room, so 103 bytes move and 2048 - 103 = 1945 stay in the
  // device. Reading more would take bytes that have nowhere to go.
  EXPECT_EQ(port.Poll(), 103u);
  EXPECT_EQ(ferro::FreeSpace(port.ReceiveRing()), 0u);
  EXPECT_EQ(port.Poll(), 0u) << "a full ring reads nothing";
  std::vector<uint8_t> got;
  while (got.size() < sent.size()) {
    std::vector<uint8_t> piece = Drain(port.ReceiveRing());
    got.insert(got.end(), piece.begin(), piece.end());
    if (got.size() < sent.size()) {
      // Besides checking progress, this ends the test if a Poll brings nothing, since the loop
      // would otherwise run without end.
      ASSERT_GT(port.Poll(), 0u);
    }
  }
  EXPECT_EQ(got, sent);
}

TEST_F(ComPortFake, PollFailuresStoreNothing) {
  ASSERT_TRUE(port.Open());
  dev.Feed(Pattern(10));
  dev.readFails = true;
  EXPECT_EQ(port.Poll(), 0u);
  EXPECT_FALSE(ferro::NotEmpty(port.ReceiveRing()));

  // A layer that claims more than it was asked for does not carry the copy past the buffer.
  dev.readFails = false;
  dev.readOverReport = 5;
  dev.Feed(Pattern(3000));
  // The result is held to the 2048 bytes that were asked for, whatever count the device reports,
  // so the ring receives just what the buffer can hold.
  EXPECT_EQ(port.Poll(), 2048u);
  EXPECT_EQ(ferro::Count(port.ReceiveRing()), 2048u);
}

TEST_F(ComPortFake, ReceiveRingResizeCarriesTheOldestBytesThatFit) {
  ASSERT_TRUE(port.Open());
  std::vector<uint8_t> sent = Pattern(500);
  dev.Feed(sent);
  ASSERT_EQ(port.Poll(), 500u);
  ASSERT_TRUE(port.SetReceiveRingSize(1000));
  EXPECT_EQ(port.ReceiveRing()->capacity, 1004u);
  EXPECT_EQ(ferro::Count(port.ReceiveRing()), 500u);
  ASSERT_TRUE(port.SetReceiveRingSize(100));
  // The smaller ring has room for 103 bytes, so the first 103 of the 500 survive and the 397
  // newest are dropped. Keeping the oldest leaves the stream unbroken up to the cut.
  EXPECT_EQ(Drain(port.ReceiveRing()), std::vector<uint8_t>(sent.begin(), sent.begin() + 103));
  ASSERT_TRUE(port.SetReceiveRingSize(TComPort::kMaxReceiveRingSize));
  // The largest block a 16-bit size can describe is 65535 bytes, and 8 of them are the header,
  // which leaves 65527.
  EXPECT_EQ(port.ReceiveRing()->capacity, 65527u);
}

TEST_F(ComPortFake, OutQueueFreeIsTheRoomLeftInTheNominalQueue) {
  EXPECT_EQ(port.OutQueueFree(), 65535u) << "closed";
  ASSERT_TRUE(port.Open());
  struct Case {
    uint32_t queued;
    uint16_t free;
  };
  // Room is the nominal 2048 less what is queued, so 2000 queued leaves 48. A driver holding more
  // than the nominal size, as with 5000, must give 0; a plain unsigned subtraction would wrap to a
  // large number.
  for (const Case& c : {Case{0, 2048}, Case{2000, 48}, Case{2047, 1}, Case{2048, 0}, Case{5000, 0}}) {
    SCOPED_TRACE(c.queued);
    dev.outQueued = c.queued;
    EXPECT_EQ(port.OutQueueFree(), c.free);
  }
}

TEST_F(ComPortFake, SendBlockOnAClosedPortOrWithNothingToSend) {
  uint8_t byte = 0x7E;
  int status = -1;
  // The return value is 0 both here and for an empty block on an open port, so a caller has to
  // look at the status to tell the two apart.
  EXPECT_EQ(port.SendBlock(&byte, 1, status), 0u);
  EXPECT_EQ(status, TComPort::kSendClosed);
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(port.SendBlock(&byte, 0, status), 0u);
  EXPECT_EQ(status, TComPort::kSendDone);
  EXPECT_TRUE(dev.writeRequests.empty());
}

TEST_F(ComPortFake, SendBlockHandsTheDriverNoMoreThanItsRoom) {
  ASSERT_TRUE(port.Open());
  dev.queueWrites = true;
  // With 2000 of 2048 bytes already queued, the first write may be 48 bytes long. The queue then
  // empties by 300 per pause, so the rest has to go in further pieces.
  dev.outQueued = 2000;
  dev.drainPerPause = 300;
  std::vector<uint8_t> data = Pattern(10000);
  int status = -1;
  EXPECT_EQ(port.SendBlock(data.data(), uint16_t(data.size()), status), 10000u);
  EXPECT_EQ(status, TComPort::kSendDone);
  // Comparing the whole content shows that no piece was repeated or skipped between writes.
  EXPECT_EQ(dev.written, data);
  ASSERT_FALSE(dev.writeRequests.empty());
  EXPECT_EQ(dev.writeRequests.front(), 48u);
  for (uint32_t request : dev.writeRequests) EXPECT_LE(request, 2048u);
}

TEST_F(ComPortFake, SendBlockFollowsPartialWrites) {
  ASSERT_TRUE(port.Open());
  // The device takes at most 7 bytes per write, so 1000 bytes need at least 143 writes, and
  // SendBlock must move on by the count accepted and not by the count it asked for.
  dev.acceptLimit = 7;
  std::vector<uint8_t> data = Pattern(1000);
  int status = -1;
  EXPECT_EQ(port.SendBlock(data.data(), uint16_t(data.size()), status), 1000u);
  EXPECT_EQ(status, TComPort::kSendDone);
  EXPECT_EQ(dev.written, data);
}

TEST_F(ComPortFake, FullOutputQueueStallsForTheWriteTimeout) {
  struct Case {
    const char* name;
    uint32_t startTicks;
    uint32_t timeoutMs;
  };
  const Case cases[] = {
      {"default", 1000, 4000},
      {"tick counter wraps during the wait", 0xFFFFF000u, 4000},
      {"short time-out", 5, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSerialDevice d;
    TComPort p(d);
    ASSERT_TRUE(p.Open());
    p.SetWriteTimeout(c.timeoutMs);
    // Set after Open and just before sending, so that the wait is measured from a known tick.
    d.ticks = c.startTicks;
    d.queueWrites = true;  // and never drains
    std::vector<uint8_t> data = Pattern(5000);
    int status = -1;
    // The empty queue takes 2048 bytes and then stays full. SendBlock waits out the time-out for
    // the other 2952 and returns what was accepted, so the caller knows how much of the block has
    // gone.
    EXPECT_EQ(p.SendBlock(data.data(), uint16_t(data.size()), status), 2048u);
    EXPECT_EQ(status, TComPort::kSendStalled);
    EXPECT_EQ(d.written, std::vector<uint8_t>(data.begin(), data.begin() + 2048));
    uint32_t waited = d.ticks - c.startTicks;
    // The wait must exceed the time-out, not just reach it; the next line allows 2 ms more for the
    // step between checks.
    EXPECT_GT(waited, c.timeoutMs);
    EXPECT_LE(waited, c.timeoutMs + 2);
  }
}

// With 100 bytes accepted at a time, 500 bytes take several gaps. Gaps of 3000 ms add up to far
// more than the 4000 ms limit and still succeed, because the limit applies to the time since the
// last accepted byte.
TEST_F(ComPortFake, EveryAcceptedByteRestartsTheStallClock) {
  struct Case {
    const char* name;
    uint32_t gapMs;
    int status;
    // The bytes accepted before the result. A gap of 4002 ms passes the limit after the first 100
    // bytes, so the send stops there, while a gap of exactly 4000 ms lets the whole block through.
    uint16_t written;
  };
  const Case cases[] = {
      {"slow but never stalled for 4 s", 3000, TComPort::kSendDone, 500},
      {"exactly the time-out is no stall yet", 4000, TComPort::kSendDone, 500},
      {"one gap longer than the time-out", 4002, TComPort::kSendStalled, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSerialDevice d;
    TComPort p(d);
    ASSERT_TRUE(p.Open());
    d.acceptLimit = 100;
    d.acceptGapMs = c.gapMs;
    std::vector<uint8_t> data = Pattern(500);
    int status = -1;
    EXPECT_EQ(p.SendBlock(data.data(), uint16_t(data.size()), status), c.written);
    EXPECT_EQ(status, c.status);
    // The written bytes must be the start of the block, in order, even when the send ends early.
    EXPECT_EQ(d.written, std::vector<uint8_t>(data.begin(), data.begin() + c.written));
  }
}

}  // namespace
