// The simulated recorder's file receiver, driven datagram by datagram with a
// time the test sets.
#include "tools/sim/file_receiver_core.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/kit/bytes.h"
#include "tests/test_support.h"

namespace {

using sim::FileReceiverCore;
using Bytes = std::vector<uint8_t>;

constexpr int64_t kMs = 1000000;

using kit::Hex;

// 80 C4 | id | size LE | session byte
Bytes Start(uint32_t size, uint8_t session, const Bytes& id = {'f', 'w', '0', '1'}) {
  Bytes d = {0x80, 0xC4};
  d.reserve(2 + id.size() + 5);
  d.insert(d.end(), id.begin(), id.end());
  for (int i = 0; i < 4; ++i) d.push_back(uint8_t(size >> (8 * i)));
  d.push_back(session);
  return d;
}

uint8_t FileByte(uint32_t i) { return uint8_t(i * 13 + 5); }

// 80 C5 | offset LE | n file bytes from offset
Bytes Data(uint32_t offset, uint32_t n) {
  Bytes d = {0x80, 0xC5};
  for (int i = 0; i < 4; ++i) d.push_back(uint8_t(offset >> (8 * i)));
  for (uint32_t i = 0; i < n; ++i) d.push_back(FileByte(offset + i));
  return d;
}

// The data packet of slot s of a file of size bytes.
Bytes Slot(uint32_t s, uint32_t size) {
  const uint32_t off = s * 256;
  return Data(off, std::min<uint32_t>(256, size - off));
}

FileReceiverCore::Options NoDelay() {
  FileReceiverCore::Options o;
  o.startDelayNs = 0;
  return o;
}

struct Driver {
  explicit Driver(const FileReceiverCore::Options& o = NoDelay()) : core(o) {}
  std::vector<std::string> In(const Bytes& d) { return Hex(core.OnDatagram(d.data(), d.size(), now)); }
  std::vector<std::string> Tick(int64_t at) {
    now = at;
    return Hex(core.OnTimer(now));
  }
  FileReceiverCore core;
  int64_t now = 1000 * kMs;
};

using Lines = std::vector<std::string>;

TEST(FileReceiverCore, StartIsConfirmedWithItsSessionByte) {
  Driver d;
  EXPECT_EQ(d.In(Start(1000, 0x5A)), Lines{"80 C4 00 00 00 00 00 5A"});
  EXPECT_EQ(d.core.FileSize(), 1000u);
  EXPECT_EQ(d.core.SessionByte(), 0x5A);
  EXPECT_EQ(d.core.Id()[1], 'w');
  EXPECT_EQ(d.core.GetState(), FileReceiverCore::State::Receiving);
}

TEST(FileReceiverCore, StartConfirmationWaitsForItsDelay) {
  FileReceiverCore::Options o;
  o.startDelayNs = 3 * kMs;
  Driver d(o);
  const int64_t t0 = d.now;
  EXPECT_TRUE(d.In(Start(1000, 7)).empty());
  EXPECT_EQ(d.core.NextWakeUp(), t0 + 3 * kMs);
  // Data cannot come before the confirmation: it is dropped.
  EXPECT_TRUE(d.In(Slot(0, 1000)).empty());
  EXPECT_EQ(d.core.DatagramsRejected(), 1u);
  EXPECT_TRUE(d.Tick(t0 + 2 * kMs).empty());
  EXPECT_EQ(d.Tick(t0 + 3 * kMs), Lines{"80 C4 00 00 00 00 00 07"});
  EXPECT_EQ(d.In(Slot(0, 1000)), Lines{"80 C4 01 00 01 00 00"});
}

TEST(FileReceiverCore, RefusedAndOversizedFilesGetAReceiverError) {
  FileReceiverCore::Options refusing = NoDelay();
  refusing.refuseCode = 6;
  Driver r(refusing);
  EXPECT_EQ(r.In(Start(1000, 1)), Lines{"80 C5 06 00 00"});
  EXPECT_EQ(r.core.GetState(), FileReceiverCore::State::Idle);

  FileReceiverCore::Options small = NoDelay();
  small.maxImageSize = 1024;
  Driver s(small);
  EXPECT_EQ(s.In(Start(1025, 1)), Lines{"80 C5 02 00 00"});
  EXPECT_TRUE(s.In(Slot(0, 1025)).empty());
  EXPECT_TRUE(s.core.Image().empty());
  // 64 MiB by default: the size field cannot make it allocate 4 GiB.
  Driver big;
  EXPECT_EQ(big.In(Start(0xFFFFFFFF, 1)), Lines{"80 C5 02 00 00"});
  EXPECT_EQ(big.In(Start(64u << 20, 1)), Lines{"80 C4 00 00 00 00 00 01"});
}

TEST(FileReceiverCore, DataConfirmationsGiveOffsetAndMissingMask) {
  struct Step {
    Bytes in;
    const char* answer;
  };
  const uint32_t size = 1000;  // slots 0-3, the last of 232 bytes
  const Step steps[] = {
      // offset 256: slot 0 is the newest acknowledged
      {Slot(0, size), "80 C4 01 00 01 00 00"},
      // offset 768: slot 2 newest, bit 0 names offset 768 - 2 * 256 = 256 missing
      {Slot(2, size), "80 C4 01 00 03 00 00 01 00 00 00"},
      // the hole filled: offset 768, empty mask
      {Slot(1, size), "80 C4 01 00 03 00 00"},
      // complete: offset 1024 >= 1000, empty mask
      {Slot(3, size), "80 C4 01 00 04 00 00"},
      // a duplicate is confirmed again, in case the confirmation was lost
      {Slot(3, size), "80 C4 01 00 04 00 00"},
  };
  Driver d;
  d.In(Start(size, 1));
  for (const Step& s : steps) {
    SCOPED_TRACE(s.answer);
    EXPECT_EQ(d.In(s.in), Lines{s.answer});
  }
  EXPECT_EQ(d.core.GetState(), FileReceiverCore::State::Complete);
  EXPECT_EQ(d.core.DuplicatesReceived(), 1u);
  ASSERT_EQ(d.core.Image().size(), size);
  for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(d.core.Image()[i], FileByte(i)) << i;
}

TEST(FileReceiverCore, DataThatDoesNotFitTheFileIsDropped) {
  const uint32_t size = 1000;
  Bytes shortLast = Data(768, 200);
  Bytes longLast = Data(768, 256);
  const Bytes cases[] = {
      Data(100, 256),         // not on a packet boundary
      Data(1024, 256),        // past the end
      Data(0xFFFFFF00, 256),  // far past the end
      Data(256, 100),         // a middle packet cut short
      longLast,               // the last packet longer than the file
      shortLast,
      {0x80, 0xC5, 0, 0, 0},  // no room for an offset
      {0x80, 0xC4, 0, 0},     // neither start nor data
  };
  Driver d;
  d.In(Start(size, 1));
  for (const Bytes& c : cases) {
    SCOPED_TRACE(Hex(Bytes(c.begin(), c.begin() + std::min<size_t>(c.size(), 6))));
    EXPECT_TRUE(d.In(c).empty());
  }
  EXPECT_EQ(d.core.DatagramsRejected(), 8u);
  EXPECT_EQ(d.core.PacketsReceived(), 0u);
  for (uint8_t b : d.core.Image()) ASSERT_EQ(b, 0);
}

TEST(FileReceiverCore, NeverAcknowledgesMoreThan32PacketsAboveAHole) {
  const uint32_t size = 100 * 256;
  Driver d;
  d.In(Start(size, 1));
  d.In(Slot(0, size));
  Lines last;
  for (uint32_t s = 2; s <= 60; ++s) last = d.In(Slot(s, size));
  // Slot 1 is missing: the newest acknowledged is slot 33 (offset 34 * 256),
  // and bit 31 names slot 33 - 32 = 1.
  EXPECT_EQ(last, Lines{"80 C4 01 00 22 00 00 00 00 00 80"});
  // Once the hole is filled, everything up to slot 60 is acknowledged.
  EXPECT_EQ(d.In(Slot(1, size)), Lines{"80 C4 01 00 3D 00 00"});
}

TEST(FileReceiverCore, LostLastPacketIsNamedAfterAQuietInterval) {
  const uint32_t size = 1000;
  Driver d;  // no start delay: the sender's own rewind is off
  d.In(Start(size, 1));
  d.In(Slot(0, size));
  d.In(Slot(1, size));
  EXPECT_EQ(d.In(Slot(2, size)), Lines{"80 C4 01 00 03 00 00"});
  const int64_t quiet = d.now + 20 * kMs;
  EXPECT_EQ(d.core.NextWakeUp(), quiet);
  EXPECT_TRUE(d.Tick(quiet - 1).empty());
  // Offset 1280: the slot past the end acknowledged, bit 0 names 1280 - 512 = 768.
  EXPECT_EQ(d.Tick(quiet), Lines{"80 C4 01 00 05 00 00 01 00 00 00"});
  // The final confirmation is not lower than that offset, or the sender would ignore it.
  EXPECT_EQ(d.In(Slot(3, size)), Lines{"80 C4 01 00 05 00 00"});
  EXPECT_EQ(d.core.GetState(), FileReceiverCore::State::Complete);
}

TEST(FileReceiverCore, MinimalReceiverAnswersEachDatagramOnceAndNothingOnItsOwn) {
  FileReceiverCore::Options o;  // the start delay and the quiet interval are left as they are
  o.minimal = true;
  Driver d(o);
  const uint32_t size = 1000;
  EXPECT_EQ(d.In(Start(size, 4)), Lines{"80 C4 00 00 00 00 00 04"}) << "at once";
  // Neither the start confirmation (no data yet) nor anything later is repeated.
  EXPECT_EQ(d.core.NextWakeUp(), FileReceiverCore::kNever);
  EXPECT_TRUE(d.Tick(d.now + 1000 * kMs).empty());
  EXPECT_EQ(d.In(Slot(0, size)), Lines{"80 C4 01 00 01 00 00"});
  EXPECT_EQ(d.In(Slot(2, size)), Lines{"80 C4 01 00 03 00 00 01 00 00 00"}) << "a hole is still named";
  EXPECT_EQ(d.In(Slot(1, size)), Lines{"80 C4 01 00 03 00 00"});
  // The last packet lost: no tail named past the end after the silence.
  EXPECT_EQ(d.core.NextWakeUp(), FileReceiverCore::kNever);
  EXPECT_TRUE(d.Tick(d.now + 1000 * kMs).empty());
  EXPECT_EQ(d.In(Slot(2, size)), Lines{"80 C4 01 00 03 00 00"}) << "a copy is confirmed once";
  EXPECT_EQ(d.In(Slot(3, size)), Lines{"80 C4 01 00 04 00 00"});
  EXPECT_EQ(d.core.GetState(), FileReceiverCore::State::Complete);
  EXPECT_EQ(d.core.NextWakeUp(), FileReceiverCore::kNever) << "the final confirmation is not repeated";
  EXPECT_TRUE(d.Tick(d.now + 1000 * kMs).empty());
  EXPECT_EQ(d.In(Slot(3, size)), Lines{"80 C4 01 00 04 00 00"});
}

TEST(FileReceiverCore, QuietRepeatsAreBounded) {
  FileReceiverCore::Options o = NoDelay();
  o.maxQuietRepeats = 3;
  o.maxFinalRepeats = 2;
  Driver d(o);
  const uint32_t size = 512;
  d.In(Start(size, 9));
  // No data yet: the start confirmation may have been lost, so it is repeated.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(d.core.NextWakeUp(), FileReceiverCore::kNever);
    EXPECT_EQ(d.Tick(d.core.NextWakeUp()), Lines{"80 C4 00 00 00 00 00 09"});
  }
  EXPECT_EQ(d.core.NextWakeUp(), FileReceiverCore::kNever);

  // Data wakes it again; once complete, the final confirmation is repeated twice.
  d.now += 100 * kMs;
  d.In(Slot(0, size));
  EXPECT_EQ(d.In(Slot(1, size)), Lines{"80 C4 01 00 02 00 00"});
  for (int i = 0; i < 2; ++i) EXPECT_EQ(d.Tick(d.core.NextWakeUp()), Lines{"80 C4 01 00 02 00 00"});
  EXPECT_EQ(d.core.NextWakeUp(), FileReceiverCore::kNever);
}

TEST(FileReceiverCore, SameStartKeepsTheImageAndANewOneReplacesIt) {
  const uint32_t size = 1000;
  Driver d;
  d.In(Start(size, 1));
  d.In(Slot(0, size));
  EXPECT_EQ(d.In(Start(size, 1)), Lines{"80 C4 00 00 00 00 00 01"});
  EXPECT_EQ(d.core.PacketsReceived(), 1u);

  EXPECT_EQ(d.In(Start(300, 2)), Lines{"80 C4 00 00 00 00 00 02"});
  EXPECT_EQ(d.core.PacketsReceived(), 0u);
  EXPECT_EQ(d.core.Image().size(), 300u);
  EXPECT_EQ(d.In(Slot(1, 300)), Lines{"80 C4 01 00 02 00 00 01 00 00 00"});
}

TEST(FileReceiverCore, EmptyFileIsConfirmedAtOnce) {
  Driver d;
  EXPECT_EQ(d.In(Start(0, 3)), (Lines{"80 C4 00 00 00 00 00 03", "80 C4 01 00 01 00 00"}));
  EXPECT_EQ(d.core.GetState(), FileReceiverCore::State::Complete);
}

}  // namespace
