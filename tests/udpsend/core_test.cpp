// The transfer core on a virtual clock: the start handshake, the data phase,
// resends, rewinds, time-outs and endings, against a receiver the test plays.
#include <set>

#include "core_harness.h"

namespace {

using namespace coretest;

// The receiver never answers, so the run passes through the start state alone. The session
// identifier 0x15A does not fit in a byte, which shows that only its low byte, 0x5A, goes into the
// datagram and comes back from Begin.
TEST(SendCore, SilentReceiverEndsWithProceedTimerAfterOneStartDatagram) {
  CoreHarness h(1000);
  const uint8_t session = h.Begin(0x15A);
  EXPECT_EQ(session, 0x5A) << "the compact codec carries the low byte";
  // 80 C4, id 11 22 33 44, size 1000 LE, the session byte
  ASSERT_EQ(h.Left().size(), 1u);
  EXPECT_EQ(h.Left()[0].bytes, (Bytes{0x80, 0xC4, 0x11, 0x22, 0x33, 0x44, 0xE8, 0x03, 0x00, 0x00, 0x5A}));

  h.Advance(3000 * kMs);
  EXPECT_FALSE(h.Core().Ended()) << "the time-out is later than 3000 ms, not at it";
  // The smallest step of the clock decides it: at exactly 3000 ms the transfer still waits, one
  // tick later it has failed with error 8.
  h.Advance(1);
  ASSERT_TRUE(h.Core().Ended());
  EXPECT_EQ(h.Core().GetOwnError(), 8u);
  EXPECT_EQ(h.Core().OwnErrorText(), "Proceed timer!");
  EXPECT_EQ(h.Core().GetState(), TSendCore::Failed);
  EXPECT_EQ(h.Left().size(), 1u) << "the start datagram is sent once, and no error report exists";
  EXPECT_EQ(h.Core().NextWakeUp(), TSendCore::kNever);
}

TEST(SendCore, WrongSessionByteAndSecondConfirmationAreIgnored) {
  CoreOptions o;
  o.speed = 2560;  // 100 ms per packet: sessions 400 ms apart
  CoreHarness h(2560, o);
  const uint8_t session = h.Begin();
  // Flipping one bit guarantees a byte that differs from the real session, whatever Begin
  // returned.
  h.ConfirmStart(uint8_t(session ^ 0x01));
  h.Advance(300 * kMs);
  EXPECT_EQ(h.Left().size(), 1u);

  const size_t mark = h.Mark();
  h.ConfirmStart(session);
  h.ConfirmStart(session);  // a second acceptance would begin another session at once
  // One millisecond short of the 400 ms period, so exactly one burst of 4 may be seen. If the
  // repeated confirmation started another session, 8 packets would show up here.
  h.Advance(399 * kMs);
  const auto burst = h.DataSince(mark);
  ASSERT_EQ(burst.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(burst[i].offset, i * 256);
}

TEST(SendCore, BurstsLeaveBackToBackOnceASessionPeriod) {
  struct Case {
    uint32_t window;
    size_t packets;
  };
  for (const Case& c : {Case{2048, 4}, Case{8192, 16}, Case{600, 1}}) {
    SCOPED_TRACE(c.window);
    CoreOptions o;
    o.windowSize = c.window;
    CoreHarness h(1 << 20, o);
    const auto burst = h.StartAndTakeBurst(h.Begin());
    ASSERT_EQ(burst.size(), c.packets);
    for (size_t i = 0; i < burst.size(); ++i) {
      EXPECT_EQ(burst[i].offset, i * 256);
      EXPECT_EQ(burst[i].at, burst[0].at) << "encoded before the burst, sent in one go";
    }
    // b + a * tryOutPckts with a = 256 / 12000 s (21333 us truncated) and b = 0.
    const size_t mark = h.Mark();
    const int64_t period = int64_t(21333 * c.packets) * kUs;
    h.Advance(period - 1);
    EXPECT_EQ(h.Mark(), mark);
    h.Advance(1);
    const auto next = h.DataSince(mark);
    ASSERT_EQ(next.size(), c.packets);
    EXPECT_EQ(next[0].offset, 0u) << "nothing acknowledged: rewound to 0";
  }
}

TEST(SendCore, ConfirmationsWaitUnreadOnlyForABurstPacedByAFit) {
  // The receiver confirms each packet `delay` after it left, so the first fit
  // gives b = delay / 2 and a one microsecond; the handshake of 2 ms puts the
  // rewind at 10 ms.
  struct Case {
    const char* name;
    uint32_t windowMax;
    int64_t delay;
    bool waits;
  };
  for (const Case& c :
       {Case{"a fixed window, paced by its fit", 0, 200 * kUs, true}, Case{"the auto window", 8192, 200 * kUs, false},
        Case{"a burst more than half the rewind time away", 0, 12 * kMs, false}}) {
    SCOPED_TRACE(c.name);
    CoreOptions o;
    o.windowMax = c.windowMax;
    CoreHarness h(1 << 20, o);
    const uint8_t session = h.Begin();
    EXPECT_EQ(h.Core().ReadsMayWaitUntil(h.Now()), h.Now()) << "the start confirmation is awaited";
    h.Advance(2 * kMs);
    const auto burst = h.StartAndTakeBurst(session);
    ASSERT_EQ(burst.size(), 4u);
    EXPECT_EQ(h.Core().ReadsMayWaitUntil(h.Now()), h.Now()) << "paced by the first guess";
    for (size_t i = 0; i < burst.size(); ++i) {
      h.Advance(burst[i].at + c.delay - h.Now());
      h.ConfirmData(uint32_t(i + 1) * 256, 0);
    }
    ASSERT_EQ(h.Core().Rate().LastApplied(), 1u);
    const size_t mark = h.Mark();
    h.Advance(0);
    ASSERT_GE(h.DataSince(mark).size(), 4u) << "the finished burst let the next go at once";
    const int64_t next = h.Core().NextWakeUp();
    EXPECT_EQ(h.Core().ReadsMayWaitUntil(h.Now()), c.waits ? next : h.Now());
  }
}

TEST(SendCore, ThousandByteFileGoesAsFourPacketsAndEndsOnlyOnAnEmptyMask) {
  CoreHarness h(1000);
  const auto burst = h.StartAndTakeBurst(h.Begin());
  ASSERT_EQ(burst.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(burst[i].offset, i * 256);
    EXPECT_EQ(burst[i].payload, kit::PatternAt(i * 256, i < 3 ? 256 : 232));
  }

  // Past the end, but the packet at 512 is missing: no success, a resend.
  h.ConfirmData(1024, 0x1);
  const size_t mark = h.Mark();
  h.Advance(100 * kMs);
  const auto again = h.DataSince(mark);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].offset, 512u);
  EXPECT_EQ(again[0].payload, kit::PatternAt(512, 256));
  EXPECT_EQ(h.Core().GetConfirmed(), 1024u);
  EXPECT_EQ(h.Core().GetProgress(), 102u);
  EXPECT_FALSE(h.Core().Ended());

  h.ConfirmData(1024, 0);
  ASSERT_TRUE(h.Core().Ended());
  EXPECT_TRUE(h.Core().IsSuccess());
  EXPECT_EQ(h.Core().GetState(), TSendCore::Success);
  EXPECT_EQ(h.Core().GetOwnError(), 0u);
  EXPECT_EQ(h.Core().GetConfirmed(), 1024u);
}

TEST(SendCore, ConfirmationOfTheFileSizeSucceedsAndKeepsTheEarlierConfirmed) {
  CoreHarness h(1000);
  h.StartAndTakeBurst(h.Begin());
  h.ConfirmData(1000, 0);
  ASSERT_TRUE(h.Core().IsSuccess());
  // The confirmation that ends the transfer does not move the confirmed offset. It is still 0
  // here, while the test above keeps 1024 because an earlier, masked confirmation had set it.
  EXPECT_EQ(h.Core().GetConfirmed(), 0u);
}

TEST(SendCore, ConfirmationBelowOnePacketAcknowledgesNothing) {
  CoreHarness h(1000);
  ASSERT_EQ(h.StartAndTakeBurst(h.Begin()).size(), 4u);
  // Offset 100: offset - 256 would wrap around and acknowledge every packet.
  h.ConfirmData(100, 0);
  h.ConfirmData(1024, 0x1);  // so the packet at 512 must still be held for a resend
  const size_t mark = h.Mark();
  h.Advance(100 * kMs);
  const auto again = h.DataSince(mark);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again[0].offset, 512u);
  EXPECT_EQ(again[0].payload, kit::PatternAt(512, 256));
}

TEST(SendCore, MaskedPacketsAreResentAtTheNextSessionAndAgainAfterTheirDeadline) {
  CoreOptions o;
  o.speed = 10240;  // 25 ms per packet: sessions 100 ms apart
  o.proceedTimeout = 10000;
  CoreHarness h(2048, o);
  const uint8_t session = h.Begin();
  // A 100 ms handshake makes the resend wait at least 500 ms, five sessions.
  h.Advance(100 * kMs);
  // The handshake is timed from the start datagram to its confirmation, so the clock had to move
  // before this call.
  ASSERT_EQ(h.StartAndTakeBurst(session).size(), 4u);

  h.ConfirmData(1024, 0x3);  // 768 acknowledged; 512 (bit 0) and 256 (bit 1) missing
  const int64_t t1 = h.Now();
  size_t mark = h.Mark();
  // Long enough for the first resend within 100 ms and a second one at least 500 ms after it.
  h.Advance(1500 * kMs);
  const auto seen = h.DataSince(mark);
  for (uint32_t offset : {256u, 512u}) {
    SCOPED_TRACE(offset);
    const auto at = SendsOf(seen, offset);
    ASSERT_GE(at.size(), 2u);
    EXPECT_LE(at[0] - t1, 100 * kMs) << "at the next session";
    EXPECT_GE(at[1] - at[0], 500 * kMs) << "not again before the deadline";
  }
  // Offsets 0 and 768 were acknowledged and must not come back. From 1024 on, packets are the
  // untouched second half of the file and may be sent at will.
  for (const Data& d : seen) EXPECT_TRUE(d.offset == 256 || d.offset == 512 || d.offset >= 1024) << d.offset;

  h.ConfirmData(1024, 0);  // both holes filled: the records leave the queue
  mark = h.Mark();
  h.Advance(800 * kMs);
  for (const Data& d : h.DataSince(mark)) EXPECT_GE(d.offset, 1024u) << "resent after it was covered";

  h.ConfirmData(2048, 0);
  EXPECT_TRUE(h.Core().IsSuccess());
}

TEST(SendCore, ConfirmationBelowConfirmedOnlyPrunesTheResendQueue) {
  CoreOptions o;
  o.proceedTimeout = 1500;
  CoreHarness h(1000, o);
  ASSERT_EQ(h.StartAndTakeBurst(h.Begin()).size(), 4u);

  h.ConfirmData(1024, 0x2);  // 256 missing
  const int64_t t1 = h.Now();
  size_t mark = h.Mark();
  h.Advance(600 * kMs);
  const auto resent = h.DataSince(mark);
  ASSERT_FALSE(resent.empty());
  // All four packets of the file have already left, so anything sent now is a resend, and mask 0x2
  // names only 1024 - 3 * 256 = 256.
  for (const Data& d : resent) EXPECT_EQ(d.offset, 256u);

  h.ConfirmData(512, 0);  // lower than confirmed; it says 256 arrived
  mark = h.Mark();
  // This ends 1000 ms after t1, still inside the 1500 ms time-out, so the silence comes from the
  // pruned record and not from a finished transfer.
  h.Advance(400 * kMs);
  EXPECT_TRUE(h.DataSince(mark).empty()) << "sent after the record was pruned";
  EXPECT_EQ(h.Core().GetConfirmed(), 1024u);

  // Progress was last made at t1.
  while (!h.Core().Ended()) h.Advance(kMs);
  EXPECT_EQ(h.Core().GetOwnError(), 8u);
  // The lower confirmation came 600 ms after t1. Had it counted as progress, the end would come
  // only after about 2100 ms. The extra millisecond is the step of the loop above.
  EXPECT_LE(h.Now() - t1, 1501 * kMs);
  EXPECT_EQ(h.Core().GetConfirmed(), 1024u);
}

TEST(SendCore, RepeatedConfirmationDoesNotRefreshProgress) {
  CoreOptions o;
  o.proceedTimeout = 800;
  CoreHarness h(1000, o);
  ASSERT_EQ(h.StartAndTakeBurst(h.Begin()).size(), 4u);
  h.ConfirmData(512, 0);
  const int64_t t1 = h.Now();
  // The 2500 ms limit keeps the test from looping forever if repeated confirmations did keep the
  // transfer alive.
  while (!h.Core().Ended() && h.Now() - t1 < 2500 * kMs) {
    h.Advance(100 * kMs);
    h.ConfirmData(512, 0);
  }
  EXPECT_EQ(h.Core().GetOwnError(), 8u);
  EXPECT_GT(h.Now() - t1, 800 * kMs);
  // The clock moves in steps of 100 ms, so a time-out just past 800 ms is seen at 900 ms at the
  // latest.
  EXPECT_LE(h.Now() - t1, 900 * kMs);
  EXPECT_EQ(h.Core().GetConfirmed(), 512u);
}

TEST(SendCore, NoResponseRewindsToTheConfirmedOffset) {
  CoreOptions o;
  o.speed = 2560000;  // 100 us per packet: the whole file leaves at once
  o.proceedTimeout = 10000;
  CoreHarness h(2048, o);
  const uint8_t session = h.Begin();
  h.Advance(20 * kMs);  // a handshake of 20 ms: rewind after 100 ms
  size_t mark = h.Mark();
  h.ConfirmStart(session);
  // Two sessions of 4 packets, 400 us apart, fit easily into 2 ms, well before the rewind.
  h.Advance(2 * kMs);
  const auto first = h.DataSince(mark);
  ASSERT_EQ(first.size(), 8u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(first[i].offset, i * 256);

  // Nothing acknowledged: everything again from 0, from the store.
  mark = h.Mark();
  // Long enough for one rewind at 100 ms but not for a second, so exactly 8 packets are expected.
  h.Advance(150 * kMs);
  const auto second = h.DataSince(mark);
  ASSERT_EQ(second.size(), 8u);
  EXPECT_GT(second[0].at - first.back().at, 95 * kMs);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(second[i].offset, i * 256);
  EXPECT_EQ(second[5].payload, first[5].payload);

  h.ConfirmData(1024, 0);
  mark = h.Mark();
  h.Advance(400 * kMs);
  const auto third = h.DataSince(mark);
  ASSERT_FALSE(third.empty());
  EXPECT_EQ(third[0].offset, 1024u);
  // Later rewinds within the 400 ms start from the confirmed 1024 again, never from 0.
  for (const Data& d : third) EXPECT_GE(d.offset, 1024u);

  h.ConfirmData(2048, 0);
  EXPECT_TRUE(h.Core().IsSuccess());
}

TEST(SendCore, FastHandshakeStillRewindsToRecoverALostTail) {
  // A receiver that confirms each datagram once and never on its own: the
  // last packet, or the confirmation that it arrived, lost once is seen again
  // only through the rewind. A handshake under a millisecond must not leave
  // the rewind off; it rewinds as after one of 1 ms, 5 ms without progress.
  struct Case {
    int64_t handshake;
    bool lostConfirmation;  // else the last data datagram is lost
  };
  const Case cases[] = {{0, false}, {400 * kUs, false}, {999 * kUs, true}, {kMs, false}, {kMs, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.handshake) + " ns, " + (c.lostConfirmation ? "confirmation" : "datagram") + " lost");
    CoreHarness h(1000);
    const uint8_t session = h.Begin();
    h.Advance(c.handshake);
    const auto burst = h.StartAndTakeBurst(session);
    ASSERT_EQ(burst.size(), 4u);
    // 0, 256 and 512 arrive and are confirmed; 768 or its confirmation is lost.
    for (uint32_t offset : {256u, 512u, 768u}) h.ConfirmData(offset, 0);
    const int64_t lastProgress = h.Now();
    const size_t mark = h.Mark();
    while (!h.Core().Ended() && SendsOf(h.DataSince(mark), 768).empty()) h.Advance(kMs);
    ASSERT_FALSE(h.Core().Ended()) << "own error " << h.Core().GetOwnError() << " " << h.Core().OwnErrorText();
    const auto again = h.DataSince(mark);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].payload, kit::PatternAt(768, 232));
    // Rewound 5 ms after the last progress, sent at the next session: the first
    // period (85.332 ms) from the burst.
    EXPECT_EQ(again[0].at - burst[0].at, 85332 * kUs);
    EXPECT_GT(h.Now() - lastProgress, 5 * kMs);
    h.ConfirmData(1024, 0);
    EXPECT_TRUE(h.Core().IsSuccess());
  }
}

TEST(SendCore, ReceiverErrorEndsTheTransfer) {
  struct Case {
    const char* name;
    bool accepted;  // sent after the start confirmation
    Bytes report;
    uint32_t code;
  };
  const Case cases[] = {
      {"while the start is awaited", false, {0x80, 0xC5, 0x07}, 7},
      {"while sending", true, {0x80, 0xC5, 0x02, 0x00, 0x00}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreHarness h(5000);
    const uint8_t session = h.Begin();
    if (c.accepted) {
      ASSERT_FALSE(h.StartAndTakeBurst(session).empty());
    }
    const size_t mark = h.Mark();
    // The error code may take one byte or several: 07 reads as 7, and 02 00 00 reads as 2.
    h.Deliver(c.report);
    ASSERT_TRUE(h.Core().Ended());
    EXPECT_EQ(h.Core().GetState(), TSendCore::RemoteError);
    EXPECT_EQ(h.Core().GetRemoteError(), c.code);
    EXPECT_EQ(h.Core().RemoteErrorText(), "");
    EXPECT_EQ(h.Core().GetOwnError(), 0u);
    EXPECT_EQ(h.Mark(), mark) << "nothing more is sent";
  }
}

TEST(SendCore, AbortEndsARunningTransferAndNothingAfterTheEnd) {
  CoreHarness h(100000);
  ASSERT_EQ(h.StartAndTakeBurst(h.Begin()).size(), 4u);
  h.Core().Abort();
  EXPECT_EQ(h.Core().GetOwnError(), 7u);
  EXPECT_EQ(h.Core().OwnErrorText(), "Aborted!");
  EXPECT_EQ(h.Core().GetState(), TSendCore::Failed);
  // The result stays as it ended, whatever comes later.
  const size_t mark = h.Mark();
  // This would mean success in a running transfer, and the 5000 ms after it exceed the proceed
  // time-out. Neither may replace the first result, error 7.
  h.ConfirmData(100000, 0);
  h.Advance(5000 * kMs);
  h.Core().Abort();
  EXPECT_EQ(h.Core().GetState(), TSendCore::Failed);
  EXPECT_EQ(h.Core().GetOwnError(), 7u);
  EXPECT_EQ(h.Mark(), mark);
}

TEST(SendCore, WindowBelowTwoPacketsSendsNothing) {
  CoreOptions o;
  // 512 would be the smallest window that sends: 512 / 256 / 2 = 1.
  o.windowSize = 511;  // 511 / 256 / 2 = 0 packets per session
  o.proceedTimeout = 600;
  CoreHarness h(1000, o);
  h.ConfirmStart(h.Begin());
  h.Advance(600 * kMs);
  EXPECT_EQ(h.Left().size(), 1u);
  h.Advance(1);
  EXPECT_EQ(h.Core().GetOwnError(), 8u);
}

TEST(SendCore, EmptyFileSucceedsOnlyOnAnEmptyConfirmation) {
  CoreHarness h(0);
  h.ConfirmStart(h.Begin());
  const Bytes& start = h.Left()[0].bytes;
  // The four size bytes of the start datagram are ORed together, so the result is 0 only if each
  // of them is 0.
  EXPECT_EQ(start[6] | start[7] | start[8] | start[9], 0);
  h.Advance(200 * kMs);
  EXPECT_EQ(h.Left().size(), 1u);
  // A size of 0 must not be used as a divisor; progress is reported as 0 instead.
  EXPECT_EQ(h.Core().GetProgress(), 0u);
  h.ConfirmData(0, 0);
  EXPECT_TRUE(h.Core().IsSuccess());
}

TEST(SendCore, ProgressOfALargeFileIsFormedIn64Bits) {
  CoreHarness h(100000000);
  h.ConfirmStart(h.Begin());
  h.ConfirmData(60000000, 0);
  // 60000000 * 100 is 6000000000, above the 32-bit limit of 4294967295. Wrapped, it would be
  // 1705032704 and give 17 instead of 60. The confirmed offset is accepted although far less has
  // been sent.
  EXPECT_EQ(h.Core().GetProgress(), 60u);
}

TEST(SendCore, FileThatShrinksWhileSentIsAnOwnError) {
  CoreHarness h(2048);
  ASSERT_EQ(h.StartAndTakeBurst(h.Begin()).size(), 4u);
  h.ConfirmData(1024, 0);  // else the next session sends the first burst again
  h.File().Shrink(1100);   // the packet at 1024 can no longer be read whole
  h.Advance(100 * kMs);
  ASSERT_TRUE(h.Core().Ended());
  EXPECT_EQ(h.Core().GetOwnError(), 10u);
  EXPECT_EQ(h.Core().OwnErrorText(), "Can't read sended file: fw.tfw!");
  for (const Data& d : h.DataSince(5)) ADD_FAILURE() << "sent " << d.offset << " short or padded";
}

// A codec that decodes start confirmations with a packet size of 0; it is not
// the compact one, so the whole session identifier and the size must match.
class ZeroPacketCodec : public UdpSend::Protocol::TUdpSendProtocol {
 public:
  // Remembers the full session identifier and size on their way out, because Parse needs them to
  // build a confirmation that the core accepts as its own.
  Bytes Print(const UdpSend::Protocol::MsgPtr& msg) const override {
    if (auto* start = dynamic_cast<const UdpSend::Protocol::StartSendMsg*>(msg.get())) {
      sessid_ = start->sessid;
      size_ = start->size;
    }
    return kiv_.Print(msg);
  }
  UdpSend::Protocol::MsgPtr Parse(const uint8_t* data, size_t length) const override {
    auto msg = kiv_.Parse(data, length);
    // Parse may yield no message, so the pointer is tested first. Messages of other kinds pass
    // through unchanged.
    if (msg && msg->GetType() == UdpSend::Protocol::kConfirmStartSend)
      return std::make_shared<UdpSend::Protocol::ConfirmStartSendMsg>("", size_, sessid_, 0, 0);
    return msg;
  }

 private:
  UdpSend::Protocol::kiv::Protocol kiv_;
  // Mutable because Print and Parse are const in the interface, yet one has to hand these values
  // to the other.
  mutable uint32_t sessid_ = 0, size_ = 0;
};

TEST(SendCore, StartConfirmationWithPacketSizeZeroIsAnOwnError) {
  CoreOptions o;
  o.codec = std::make_shared<ZeroPacketCodec>();
  CoreHarness h(1000, o);
  EXPECT_FALSE(h.Core().CompactCodec());
  h.ConfirmStart(h.Begin());
  // The end comes with the confirmation itself, without the clock moving. A confirmation that did
  // not match would be ignored and leave the transfer waiting.
  ASSERT_TRUE(h.Core().Ended());
  EXPECT_EQ(h.Core().GetOwnError(), 9u);
  EXPECT_EQ(h.Core().OwnErrorText(), "Wrong packet size!");
  EXPECT_EQ(h.Core().GetState(), TSendCore::Failed);
  EXPECT_EQ(h.Left().size(), 1u);
}

}  // namespace
