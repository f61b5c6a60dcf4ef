// The COM write's block sender: the order blocks leave in, the probe pauses,
// acknowledgements, the watchdog and the contradictions that end a write.
// The watchdog runs on a clock the test moves, 50 ms per step as the engine
// paces it; one test uses the real clock with a short time-out.
#include "engine/block_sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Sender = ferro::TSlWndStreamProtocolSender;
using Choice = std::optional<uint32_t>;

constexpr int64_t kMs = 1'000'000;

std::atomic<int64_t> fakeNow{0};
int64_t FakeNow() { return fakeNow.load(); }

class BlockSender : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeNow = 1'000'000 * kMs;
    engine_clock::SetClockForTesting(&FakeNow);
  }
  void TearDown() override { engine_clock::SetClockForTesting(nullptr); }

  static void Advance(int64_t ns) { fakeNow += ns; }
  // One paced step: the 50 ms write deadline expired, the engine asks for a block.
  static Choice Step(Sender& s) {
    Advance(50 * kMs);
    return s.NextBlock();
  }
  // n steps, each expected to send the next block from `first` on.
  static void SendInOrder(Sender& s, uint32_t first, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(Step(s), Choice(first + i)) << "step " << i;
  }
};

// A bootloader that keeps every block that arrives and answers with the next
// block it expects and a bitmap of the blocks it holds beyond that one.
struct Bootloader {
  explicit Bootloader(uint32_t total) : held(total, false) {}
  void Receive(uint32_t b) {
    held.at(b) = true;
    while (expected < held.size() && held[expected]) ++expected;
  }
  uint32_t Bitmap() const {
    uint32_t bits = 0;
    for (uint32_t i = 1; i < 32 && expected + i < held.size(); ++i)
      if (held[expected + i]) bits |= 1u << i;
    return bits;
  }
  std::vector<bool> held;
  uint32_t expected = 0;
};

TEST(BlockSenderSizes, BlocksOfAFileAndWhereEachBlockComesFrom) {
  struct Case {
    const char* name;
    uint32_t size;
    uint32_t blocks;
  };
  const Case cases[] = {
      {"empty", 0, 0},
      {"one byte", 1, 1},
      {"one block", 256, 1},
      {"one byte more", 257, 2},
      {"header only", 2048, 8},
      {"header and one byte", 2049, 9},
      {"largest", 0xFFFFFFFFu, 0x1000000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sender::BlocksOf(c.size), c.blocks);
    if (c.blocks == 0) continue;
    auto last = Sender::Span(c.blocks - 1, c.size);
    EXPECT_EQ(uint64_t(last.offset) + last.length, c.size);
    EXPECT_GE(last.length, 1u);
    EXPECT_LE(last.length, 256u);
    EXPECT_EQ(Sender::Span(c.blocks, c.size).length, 0u);  // one beyond the file: nothing to read
  }
  EXPECT_EQ(Sender::Span(0xFFFFFFFFu, 2049).length, 0u);
}

// Header-only and header-plus-one-byte files through a bootloader that loses
// nothing: every block once, in order, from the right buffer.
TEST_F(BlockSender, HeaderFilesGoOutBlockByBlockFromTheRightSource) {
  struct Case {
    const char* name;
    uint32_t size;
  };
  for (const Case& c : {Case{"2048 bytes", 2048}, Case{"2049 bytes", 2049}}) {
    SCOPED_TRACE(c.name);
    Sender s(Sender::BlocksOf(c.size));
    Bootloader boot(s.total());
    std::vector<Sender::TBlockSpan> spans;
    for (int step = 0; step < 100 && s.state() == Sender::kRunning; ++step) {
      auto b = Step(s);
      if (!b) continue;
      spans.push_back(Sender::Span(*b, c.size));
      boot.Receive(*b);
      s.Ack(boot.expected, boot.Bitmap());
    }
    EXPECT_EQ(s.state(), uint32_t(Sender::kAllAcknowledged));
    EXPECT_EQ(s.ProgressPercent(), 100u);
    ASSERT_EQ(spans.size(), s.total());
    for (uint32_t b = 0; b < 8; ++b) {
      EXPECT_EQ(spans[b].offset, b * 256);
      EXPECT_EQ(spans[b].length, 256u);
      EXPECT_TRUE(spans[b].fromHeader);
    }
    if (c.size == 2049) {
      EXPECT_EQ(spans[8].offset, 2048u);
      EXPECT_EQ(spans[8].length, 1u);
      EXPECT_FALSE(spans[8].fromHeader);
    }
  }
}

// 24 blocks and a silent bootloader: the window once, then probes of its last
// block after 0, 1, 2, ... idle steps, until 7000 ms after the first step.
TEST_F(BlockSender, SilentBootloaderGetsTheWindowThenGrowingProbesThenTimesOut) {
  Sender s(24);
  std::vector<Choice> expected;
  for (uint32_t b = 0; b < 24; ++b) expected.push_back(b);
  // Steps at 0, 50, ..., 7000 ms run; the one at 7050 ms finds the watchdog expired.
  for (int idle = 0; expected.size() < 141; ++idle) {
    for (int i = 0; i < idle && expected.size() < 141; ++i) expected.push_back(std::nullopt);
    if (expected.size() < 141) expected.push_back(23u);
  }
  std::vector<Choice> got;
  got.push_back(s.NextBlock());  // the first step, where the watchdog starts
  for (int i = 1; i < 141; ++i) {
    got.push_back(Step(s));
    ASSERT_EQ(s.CheckWatchdog(), uint32_t(Sender::kRunning)) << "step " << i;
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(s.base(), 0u);
  EXPECT_EQ(s.sent(), 24u);

  EXPECT_EQ(Step(s), Choice(0u));
  EXPECT_EQ(s.state(), uint32_t(Sender::kTimedOut));
  // A failed write keeps yielding block 0 and ignores acknowledgements.
  EXPECT_EQ(Step(s), Choice(0u));
  EXPECT_EQ(s.Ack(1, 0), uint32_t(Sender::kTimedOut));
  EXPECT_EQ(s.base(), 0u);
}

TEST_F(BlockSender, WatchdogRunsFromTheLastChangeOfBaseOrBitmap) {
  struct Case {
    const char* name;
    uint32_t ackB, ackBitmap;  // sent at 5000 ms, after blocks 0..9
    int64_t expiresAfterMs;    // from the first step
  };
  const Case cases[] = {
      {"no change", 0, 0, 7000},
      {"base moves", 4, 0, 12000},
      {"bitmap grows", 0, 0b100, 12000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t start = fakeNow;
    Sender s(40);
    ASSERT_EQ(s.NextBlock(), Choice(0u));
    for (uint32_t b = 1; b < 10; ++b) ASSERT_EQ(Step(s), Choice(b));
    fakeNow = start + 5000 * kMs;
    ASSERT_EQ(s.Ack(c.ackB, c.ackBitmap), uint32_t(Sender::kRunning));

    fakeNow = start + c.expiresAfterMs * kMs;
    EXPECT_EQ(s.CheckWatchdog(), uint32_t(Sender::kRunning));
    // An acknowledgement that changes nothing neither re-arms nor trips it early.
    EXPECT_EQ(s.Ack(c.ackB, c.ackBitmap), uint32_t(Sender::kRunning));
    Advance(1);
    // The repeated acknowledgement itself finds the watchdog expired.
    EXPECT_EQ(s.Ack(c.ackB, c.ackBitmap), uint32_t(Sender::kTimedOut));
    EXPECT_EQ(s.NextBlock(), Choice(0u));
  }
}

TEST_F(BlockSender, NextBlockFindsTheExpiredWatchdogItself) {
  Sender s(3);
  int64_t start = fakeNow;
  ASSERT_EQ(s.NextBlock(), Choice(0u));
  fakeNow = start + 7000 * kMs;
  EXPECT_EQ(s.NextBlock(), Choice(1u));
  fakeNow = start + 7000 * kMs + 1;
  EXPECT_EQ(s.NextBlock(), Choice(0u));
  EXPECT_EQ(s.state(), uint32_t(Sender::kTimedOut));
}

TEST(BlockSenderRealClock, WatchdogExpiresOnTheSteadyClock) {
  Sender slow(3, 24, 5000);
  Sender quick(3, 24, 50);
  ASSERT_EQ(slow.NextBlock(), Choice(0u));
  ASSERT_EQ(quick.NextBlock(), Choice(0u));
  EXPECT_EQ(slow.CheckWatchdog(), uint32_t(Sender::kRunning));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(quick.CheckWatchdog(), uint32_t(Sender::kTimedOut));
  EXPECT_EQ(quick.NextBlock(), Choice(0u));
}

// Blocks 0..9 sent, then an acknowledgement with nothing held: the window
// moves, the cursor with it, and sending goes on with block 10 whether the
// cursor stays inside the window or falls behind its new start.
TEST_F(BlockSender, InOrderAckMovesWindowAndCursorTogether) {
  struct Case {
    const char* name;
    uint32_t b;
    uint32_t cursor;
    bool rewind;
    uint32_t progress;
  };
  const Case cases[] = {
      {"b = 5", 5, 4, false, 12},  // 5 * 100 div 40
      {"up to the block chosen last", 9, 0, false, 22},
      {"all sent", 10, 0, true, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sender s(40);
    SendInOrder(s, 0, 10);
    EXPECT_EQ(s.cursor(), 9u);
    EXPECT_EQ(s.Ack(c.b, 0), uint32_t(Sender::kRunning));
    EXPECT_EQ(s.base(), c.b);
    EXPECT_EQ(s.sent(), 10 - c.b);
    EXPECT_EQ(s.mask(), 0u);
    EXPECT_EQ(s.cursor(), c.cursor);
    EXPECT_EQ(s.rewind(), c.rewind);
    EXPECT_EQ(s.ProgressPercent(), c.progress);
    SendInOrder(s, 10, 5);
  }
}

// The widest window: the whole bitmap shifts out when all 32 blocks are
// acknowledged at once.
TEST_F(BlockSender, WidestWindowShiftsTheWholeBitmapOut) {
  Sender s(100, 40);
  ASSERT_EQ(s.window(), 32u);
  SendInOrder(s, 0, 32);
  ASSERT_EQ(s.Ack(0, 0xFFFFFFFEu), uint32_t(Sender::kRunning));
  ASSERT_EQ(s.Ack(32, 0), uint32_t(Sender::kRunning));
  EXPECT_EQ(s.mask(), 0u);
  EXPECT_EQ(s.sent(), 0u);
  SendInOrder(s, 32, 32);
  EXPECT_EQ(s.Ack(32, 1u << 31), uint32_t(Sender::kRunning));
}

// b = 3 with blocks 4 and 5 held: back to the start of the window, skipping
// what the bootloader has.
TEST_F(BlockSender, OutOfOrderReportResendsOnlyTheMissingBlocks) {
  Sender s(40);
  SendInOrder(s, 0, 10);
  EXPECT_EQ(s.Ack(3, 0b0110), uint32_t(Sender::kRunning));
  EXPECT_TRUE(s.rewind());
  EXPECT_EQ(s.sent(), 7u);
  EXPECT_EQ(Step(s), Choice(3u));
  EXPECT_EQ(Step(s), Choice(6u));
  SendInOrder(s, 7, 10);  // 7..9 again, then new blocks
  // A further report while some are already known does not go back again.
  EXPECT_EQ(s.Ack(3, 0b1110110), uint32_t(Sender::kRunning));
  EXPECT_FALSE(s.rewind());
  EXPECT_EQ(Step(s), Choice(17u));
}

TEST_F(BlockSender, AckPastTheCursorStartsTheWindowAgain) {
  Sender s(40);
  SendInOrder(s, 0, 10);
  ASSERT_EQ(s.Ack(0, 0b1000), uint32_t(Sender::kRunning));  // rewind: block 0 again, 1, 2, skip 3
  EXPECT_EQ(Step(s), Choice(0u));
  EXPECT_EQ(Step(s), Choice(1u));
  // Block 6 expected: the cursor (1) is behind the new base, so the scan restarts there.
  ASSERT_EQ(s.Ack(6, 0), uint32_t(Sender::kRunning));
  EXPECT_TRUE(s.rewind());
  SendInOrder(s, 6, 5);
}

TEST_F(BlockSender, AcknowledgementsDuringPausesShortenThem) {
  Sender s(60);
  SendInOrder(s, 0, 24);
  // Let the probe pause grow to 4 idle steps between probes.
  while (s.pause() < 5) Step(s);
  ASSERT_NE(s.pauseLeft(), 0);
  uint16_t grown = s.pause();
  // Each acknowledgement frees one block; the new one ends the window again
  // and starts a pause, which the next acknowledgement interrupts.
  for (uint32_t i = 1; i <= 3; ++i) {
    ASSERT_NE(s.pauseLeft(), 0) << i;
    ASSERT_EQ(s.Ack(i, 0), uint32_t(Sender::kRunning));
    EXPECT_EQ(s.pauseLeft(), 0);
    EXPECT_EQ(Step(s), Choice(23 + i));
  }
  EXPECT_EQ(s.pause(), grown - 1);
  EXPECT_EQ(s.calm(), 0);
}

TEST_F(BlockSender, ContradictionsEndTheWrite) {
  struct Ack {
    uint32_t b, bitmap;
  };
  struct Case {
    const char* name;
    std::vector<Ack> acks;  // after blocks 0..9 were sent; the last one decides
    uint32_t state;
  };
  const Case cases[] = {
      {"block expected is held", {{0, 0b1}}, Sender::kProtocolError},
      {"held bit 0 after progress", {{3, 0b1}}, Sender::kProtocolError},
      {"bit withdrawn", {{0, 0b100}, {0, 0b010}}, Sender::kProtocolError},
      {"bit withdrawn as the window moves", {{0, 0b1000}, {2, 0}}, Sender::kProtocolError},
      {"held block becomes the expected one", {{0, 0b1000}, {3, 0}}, Sender::kProtocolError},
      {"backwards", {{5, 0}, {4, 0}}, Sender::kProtocolError},
      {"beyond the blocks sent", {{11, 0}}, Sender::kProtocolError},
      {"held beyond the blocks sent", {{0, 1u << 10}}, Sender::kProtocolError},
      {"held bit 31", {{0, 1u << 31}}, Sender::kProtocolError},
      {"held beyond after progress", {{4, 1u << 6}}, Sender::kProtocolError},
      // The same shapes within bounds are accepted.
      {"all sent acknowledged", {{10, 0}}, Sender::kRunning},
      {"last sent held", {{0, 1u << 9}}, Sender::kRunning},
      {"held beyond after progress, in range", {{4, 1u << 5}}, Sender::kRunning},
      {"held block passed by the base", {{0, 0b1000}, {4, 0}}, Sender::kRunning},
      {"same report twice", {{2, 0b10}, {2, 0b10}}, Sender::kRunning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sender s(40);
    SendInOrder(s, 0, 10);
    uint32_t state = 0;
    for (const auto& a : c.acks) state = s.Ack(a.b, a.bitmap);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(s.state(), c.state);
    if (c.state != Sender::kProtocolError) continue;
    uint32_t base = s.base(), mask = s.mask(), sent = s.sent();
    EXPECT_EQ(s.Ack(base + 1, 0), uint32_t(Sender::kProtocolError));
    EXPECT_EQ(Step(s), Choice(0u));
    EXPECT_EQ(Step(s), Choice(0u));
    EXPECT_EQ(s.base(), base);
    EXPECT_EQ(s.mask(), mask);
    EXPECT_EQ(s.sent(), sent);
  }
}

// The scan runs out (the end of a full window, or the last block of one the
// image cuts short) while the bitmap shows blocks missing below those held: the
// window is gone over again for the missing ones, with the growing pause
// between passes, until the bootloader moves or the watchdog ends the write.
TEST_F(BlockSender, WhenTheScanRunsOutTheMissingBlocksGoAgain) {
  constexpr Choice _ = std::nullopt;
  struct Case {
    const char* name;
    uint32_t total;
    uint32_t sentBefore;  // blocks 0.. sent in order before the acknowledgement
    uint32_t ackB, ackBitmap;
    std::vector<Choice> next;  // the steps after it, with no further acknowledgement
  };
  // Blocks 4..23 held and 3 missing: the first resend of 3 is lost, new blocks
  // fill the window, then 3 goes again with those not yet acknowledged.
  constexpr uint32_t k4To23 = ((1u << 20) - 1) << 1;
  const Case cases[] = {
      {"full window, a block lost again",
       40,
       24,
       3,
       k4To23,
       {3u, 24u, 25u, 26u, 3u, 24u, 25u, 26u, _, 3u, 24u, 25u, 26u, _, _, 3u}},
      {"full window, its last block held", 30, 24, 0, 1u << 23, {0u,  1u,  2u,  3u,  4u,  5u,  6u,  7u,  8u,  9u,
                                                                 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u,
                                                                 20u, 21u, 22u, 0u,  1u,  2u,  3u,  4u,  5u,  6u,
                                                                 7u,  8u,  9u,  10u, 11u, 12u, 13u, 14u, 15u, 16u,
                                                                 17u, 18u, 19u, 20u, 21u, 22u, _,   0u}},
      {"short window, all but the first held", 5, 5, 0, 0b11110, {0u, 0u, _, 0u, _, _, 0u, _, _, _, 0u}},
      {"short window, its last block missing", 5, 5, 0, 0b0110, {0u, 3u, 4u, 0u, 3u, 4u, _, 0u, 3u, 4u, _, _, 0u}},
      {"short window after progress", 6, 6, 4, 0b10, {4u, 4u, _, 4u, _, _, 4u}},
      // Nothing held beyond base: no pass but the probe of the last block, in
      // every step of a short window.
      {"short window, nothing held", 5, 5, 0, 0, {4u, 4u, 4u, 4u, 4u}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sender s(c.total);
    SendInOrder(s, 0, c.sentBefore);
    ASSERT_EQ(s.Ack(c.ackB, c.ackBitmap), uint32_t(Sender::kRunning));
    const int64_t changed = s.watchdog().start;  // the acknowledgement, when it told something new
    std::vector<Choice> got;
    for (size_t i = 0; i < c.next.size(); ++i) got.push_back(Step(s));
    EXPECT_EQ(got, c.next);
    // A bootloader that has gone quiet still ends the write 7000 ms after its
    // last change, however the passes run.
    while (s.state() == Sender::kRunning && fakeNow - changed <= 7000 * kMs) {
      auto b = Step(s);
      if (s.state() == Sender::kRunning) {
        if (b) {
          ASSERT_EQ((s.mask() >> (*b - s.base())) & 1u, 0u) << "resent a block the bootloader holds";
        }
        ASSERT_EQ(s.CheckWatchdog(), uint32_t(Sender::kRunning)) << (fakeNow - changed) / kMs << " ms";
      }
    }
    EXPECT_EQ(s.state(), uint32_t(Sender::kTimedOut));
    EXPECT_EQ(fakeNow - changed, 7050 * kMs);  // the first step after 7000 ms
  }
}

// A bootloader that loses blocks and acknowledgements at random: never a
// protocol error; up to 10 % loss each way every write completes, and beyond
// that a write either completes or times out.
TEST_F(BlockSender, LossyLinkNeverLooksLikeAContradiction) {
  std::mt19937 rng(20240611);
  const double blockLosses[] = {0, 0.01, 0.05, 0.1, 0.3};
  const double ackLosses[] = {0, 0.05, 0.1, 0.4};
  int completed = 0, timedOut = 0;
  for (int run = 0; run < 400; ++run) {
    uint32_t total = 1 + rng() % 120;
    double blockLoss = blockLosses[run % 5];
    double ackLoss = ackLosses[run / 5 % 4];
    std::bernoulli_distribution loseBlock(blockLoss), loseAck(ackLoss);
    Sender s(total);
    Bootloader boot(total);
    for (int step = 0; step < 20000 && s.state() == Sender::kRunning; ++step) {
      auto b = Step(s);
      if (s.CheckWatchdog() != Sender::kRunning) break;
      if (!b) continue;
      ASSERT_LT(*b, total);
      if (loseBlock(rng)) continue;
      boot.Receive(*b);
      if (loseAck(rng)) continue;
      ASSERT_NE(s.Ack(boot.expected, boot.Bitmap()), uint32_t(Sender::kProtocolError)) << "run " << run;
    }
    ASSERT_NE(s.state(), uint32_t(Sender::kRunning)) << "run " << run;
    if (s.state() == Sender::kAllAcknowledged) {
      ++completed;
      EXPECT_EQ(boot.expected, total);
    } else {
      ++timedOut;
    }
    if (blockLoss <= 0.1 && ackLoss <= 0.1) {
      EXPECT_EQ(s.state(), uint32_t(Sender::kAllAcknowledged))
          << "run " << run << ", " << total << " blocks, loss " << blockLoss << " / " << ackLoss;
    }
  }
  EXPECT_GT(completed, 0);
  RecordProperty("timedOut", timedOut);
}

// Arbitrary acknowledgements between steps: the sender's own bookkeeping stays
// inside its window whatever the bootloader says.
TEST_F(BlockSender, ArbitraryAcknowledgementsKeepTheWindowConsistent) {
  std::mt19937 rng(7);
  for (int run = 0; run < 2000; ++run) {
    uint32_t total = rng() % 3 == 0 ? 1 + rng() % 8 : 1 + rng() % 200;
    uint32_t window = rng() % 4 == 0 ? rng() % 40 : 24;
    Sender s(total, window);
    ASSERT_GE(s.window(), 1u);
    ASSERT_LE(s.window(), 32u);
    uint32_t settled = 0;  // the state once it left kRunning
    for (int op = 0; op < 300; ++op) {
      uint32_t before = s.state();
      uint32_t base = s.base(), sent = s.sent();
      if (rng() % 3 != 0) {
        auto b = Step(s);
        if (before != Sender::kRunning || s.state() != Sender::kRunning) {
          ASSERT_EQ(b, Choice(0u));
        } else if (b) {
          ASSERT_GE(*b, s.base());
          ASSERT_LT(*b - s.base(), s.sent());
          ASSERT_LT(*b, total);
          ASSERT_EQ((s.mask() >> (*b - s.base())) & 1u, 0u) << "sent a block the bootloader holds";
          ASSERT_EQ(*b - s.base(), s.cursor());
        }
      } else {
        uint32_t b, bitmap;
        switch (rng() % 4) {
          case 0:  // anything at all
            b = uint32_t(rng());
            bitmap = uint32_t(rng());
            break;
          case 1:  // in range, arbitrary bits
            b = base + rng() % (sent + 2);
            bitmap = uint32_t(rng());
            break;
          default:  // in range, bits only where blocks were sent, old bits kept
            b = base + (sent ? rng() % (sent + 1) : 0);
            uint32_t d = b - base;
            uint32_t kept = d < 32 ? s.mask() >> d : 0;
            uint32_t room = sent > d ? sent - d : 0;
            uint32_t allowed = room >= 32 ? 0xFFFFFFFEu : ((1u << room) - 1) & ~1u;
            bitmap = (kept | (uint32_t(rng()) & allowed)) & ~1u;
            break;
        }
        if (rng() % 8 == 0) Advance(int64_t(rng() % 9000) * kMs);
        uint32_t state = s.Ack(b, bitmap);
        ASSERT_EQ(state, s.state());
        if (before != Sender::kRunning) {
          ASSERT_EQ(state, before);
        }
      }
      if (settled) {
        ASSERT_EQ(s.state(), settled) << "a finished write changed state";
      }
      if (s.state() != Sender::kRunning) settled = s.state();
      ASSERT_LE(s.state(), 3u);
      ASSERT_LE(s.sent(), s.window());
      ASSERT_LE(s.base(), total);
      ASSERT_LE(uint64_t(s.base()) + s.sent(), total);
      ASSERT_EQ(uint64_t(s.mask()) >> s.sent(), 0u);
      if (s.state() == Sender::kRunning) {
        ASSERT_EQ(s.mask() & 1u, 0u);
        ASSERT_LE(s.pauseLeft(), s.pause());
        ASSERT_GE(s.pause(), 1);
        ASSERT_LE(s.calm(), 2);
      }
      ASSERT_LE(s.ProgressPercent(), 100u);
    }
  }
}

}  // namespace
