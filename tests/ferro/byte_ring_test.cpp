// The byte rings: boundary cases as scripts run against both flavours, the
// command channel's message limit, and one stream between two threads.
#include "ferro/byte_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ferro;

// A block aligned for either header, with a known fill so that a refused Init shows.
template <class Ring>
struct Block {
  using Index = decltype(Ring::readIndex);
  // The pattern is non-zero, so an Init that stored zeroed indexes into a block it should have
  // refused would change bytes that Untouched compares.
  static constexpr uint8_t kFill = 0xA5;

  // The size is rounded up to whole 8-byte words and one spare word is added. A 72-byte block gets
  // (72 + 7) / 8 + 1 = 10 words, or 80 bytes, so at least 8 filled bytes lie past the block and
  // show an overrun. The parameter hides the member of the same name, so words does not depend on
  // size being set first.
  explicit Block(uint32_t size) : words((size + 7) / 8 + 1), size(size) {
    std::memset(words.data(), kFill, words.size() * 8);
  }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words.data()); }
  // The ring header lies at the start of the same storage. Its fields hold fill bytes until Init
  // has accepted the block, so read them after that.
  Ring* ring() { return reinterpret_cast<Ring*>(words.data()); }
  // Compares the block proper and leaves out the spare word behind it.
  bool Untouched() {
    for (uint32_t i = 0; i < size; ++i)
      if (bytes()[i] != kFill) return false;
    return true;
  }

  std::vector<uint64_t> words;
  uint32_t size;
};

// The ring's data starts right after its header, so a block's capacity is its size less this: 2060
// - 8 = 2052 for the 16-bit ring, and 65552 - 16 = 65536 for the 32-bit one.
template <class Ring>
constexpr uint32_t kHeader = sizeof(Ring);

// ---- Init ----

struct InitCase {
  const char* name;
  bool wide;  // TByteRing32
  uint32_t blockSize;
  bool accepted;
  // Expected only when accepted is true; refused cases leave it 0 and CheckInit returns before
  // comparing it.
  uint32_t capacity;
};

// Runs Init on a filled block. A refusal gives no return value to test, so it is recognised by the
// block keeping its fill; an accepted block must have the full header and an empty ring.
template <class Ring>
void CheckInit(const InitCase& c) {
  Block<Ring> block(c.blockSize);
  Init(block.ring(), static_cast<typename Block<Ring>::Index>(c.blockSize));
  if (!c.accepted) {
    EXPECT_TRUE(block.Untouched());
    return;
  }
  Ring* r = block.ring();
  EXPECT_EQ(r->readIndex, 0u);
  EXPECT_EQ(r->writeIndex, 0u);
  EXPECT_EQ(r->dataOffset, kHeader<Ring>);
  EXPECT_EQ(r->capacity, c.capacity);
  EXPECT_EQ(Count(r), 0u);
  // One byte of the capacity stays unused, because equal indexes already mean empty. A ring of
  // capacity 8 therefore holds at most 7 bytes.
  EXPECT_EQ(FreeSpace(r), c.capacity - 1);
}

// The limit is a capacity of 2. Ten bytes less the 8-byte header leave 2, which store one byte;
// nine bytes would leave 1, which could store none.
TEST(ByteRingInit, SmallestBlockAndLargest) {
  const InitCase cases[] = {
      {"16-bit, 9 bytes refused", false, 9, false, 0},      {"16-bit, 10 bytes holds one byte", false, 10, true, 2},
      {"16-bit, command channel", false, 2060, true, 2052}, {"16-bit, largest block", false, 65535, true, 65527},
      {"32-bit, 17 bytes refused", true, 17, false, 0},     {"32-bit, 18 bytes holds one byte", true, 18, true, 2},
      {"32-bit, UDP queue", true, 65536 + 16, true, 65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.wide)
      CheckInit<TByteRing32>(c);
    else
      CheckInit<TByteRing>(c);
  }
}

// ---- Scripted boundary cases ----

enum class Op {
  Write,        // n; expect result
  Read,         // n; expect result, bytes checked against the model
  ReadByBytes,  // n bytes by NotEmpty + GetByte, checked against the model
  GetByte,      // expect the model's oldest byte, or 0 when empty
  // PutByte and Poke return 0 for success and 1 for refusal, the reverse sense of the block calls,
  // which return the length taken or 0.
  PutByte,      // expect 0 or 1
  Peek,         // offset; expect the model's byte (or 0 when empty)
  PeekBlock,    // n, offset; expect result, bytes checked
  Skip,         // n
  WriteAt,      // n, offset; expect result
  Poke,         // offset; expect 0 or 1
  Commit,       // n; expect result
  Count,        // expect
  FreeSpace,    // expect
  NotEmpty,     // expect 0 or 1
};

// One operation of a script. Fields the operation has no use for are written as 0, and for
// ReadByBytes, Skip, GetByte and the single Peek the runner ignores expect and relies on the
// model.
struct Step {
  Op op;
  uint32_t n;
  uint32_t offset;
  uint32_t expect;
};

struct ScriptCase {
  const char* name;
  // Counts data bytes without the header; the runner adds the header when it sizes the block.
  uint32_t capacity;
  std::vector<Step> steps;
  // The final indexes pin down where the ring wrapped, which the bytes read back could not show.
  uint32_t readIndex;  // after the script
  uint32_t writeIndex;
};

// Runs a script against a ring and a plain model of it: every byte written is
// the next value of a counter, every byte read must be the model's oldest.
template <class Ring>
class ScriptRunner {
 public:
  using Index = typename Block<Ring>::Index;

  explicit ScriptRunner(uint32_t capacity) : block_(capacity + kHeader<Ring>) {
    Init(block_.ring(), static_cast<Index>(capacity + kHeader<Ring>));
  }

  // Applies each step to the ring and to the model and compares them. A failed ASSERT in a step
  // returns from Run, which skips the remaining steps and the final index checks, since the two
  // sides would no longer match; the caller then goes on with its next script.
  void Run(const ScriptCase& c) {
    Ring* r = block_.ring();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& s = c.steps[i];
      const Index n = static_cast<Index>(s.n);
      const Index off = static_cast<Index>(s.offset);
      switch (s.op) {
        case Op::Write: {
          // The counter moves on even when the Write is refused, so the refused values are left
          // out of the model. If such a byte got into the ring, a later read would show a
          // mismatch.
          std::vector<uint8_t> src = NextBytes(s.n);
          ASSERT_EQ(Write(r, src.data(), n), s.expect);
          if (s.expect) model_.insert(model_.end(), src.begin(), src.end());
          break;
        }
        case Op::Read: {
          // The extra element keeps dst[0] present when n is 0, so the check for an untouched
          // buffer works for zero-length reads too.
          std::vector<uint8_t> dst(s.n + 1, 0xEE);
          ASSERT_EQ(Read(r, dst.data(), n), s.expect);
          if (s.expect) {
            TakeAndCheck(dst.data(), s.n);
          } else {
            EXPECT_EQ(dst[0], 0xEE) << "a refused Read copied bytes";
          }
          break;
        }
        case Op::ReadByBytes:
          for (uint32_t k = 0; k < s.n; ++k) {
            // GetByte returns 0 on an empty ring, which looks like a stored zero, so NotEmpty has
            // to be asked before each byte.
            ASSERT_TRUE(NotEmpty(r));
            uint8_t b = GetByte(r);
            TakeAndCheck(&b, 1);
          }
          break;
        case Op::GetByte: {
          uint8_t expected = model_.empty() ? 0 : model_.front();
          EXPECT_EQ(GetByte(r), expected);
          if (!model_.empty()) model_.pop_front();
          break;
        }
        case Op::PutByte: {
          // The counter advances after a successful put, unlike in Write, so a refused value is
          // offered again by the next step that needs one.
          uint8_t b = next_;
          ASSERT_EQ(PutByte(r, b), int(s.expect));
          if (s.expect == 0) {
            ++next_;
            model_.push_back(b);
          }
          break;
        }
        case Op::Peek:
          // The deque does not check its index, so a script that peeks into a non-empty ring must
          // keep the offset below the number of bytes held.
          EXPECT_EQ(Peek(r, off), model_.empty() ? 0 : model_[s.offset]);
          break;
        // Nothing is taken from the model here, as peeking must not consume. With 6 bytes held, 4
        // bytes at offset 2 end exactly at 6 and are copied, while 4 bytes at offset 3 would end
        // at 7 and are refused as a whole.
        case Op::PeekBlock: {
          std::vector<uint8_t> dst(s.n + 1, 0xEE);
          ASSERT_EQ(PeekBlock(r, dst.data(), n, off), s.expect);
          if (s.expect) {
            for (uint32_t k = 0; k < s.n; ++k) EXPECT_EQ(dst[k], model_[s.offset + k]) << "byte " << k;
          } else {
            EXPECT_EQ(dst[0], 0xEE) << "a refused PeekBlock copied bytes";
          }
          break;
        }
        case Op::Skip:
          Skip(r, n);
          // Skip stops at what the ring holds, so the model erases the smaller of the two counts;
          // erasing s.n elements from a shorter deque would be undefined.
          model_.erase(model_.begin(), model_.begin() + std::min<size_t>(s.n, model_.size()));
          break;
        case Op::WriteAt: {
          std::vector<uint8_t> src = NextBytes(s.n);
          ASSERT_EQ(WriteAt(r, src.data(), n, off), s.expect);
          // Placed bytes are kept apart from the model, keyed by their offset from the write
          // index, because Count must not include them before a Commit. Placing at the same offset
          // again replaces the earlier value.
          if (s.expect)
            for (uint32_t k = 0; k < s.n; ++k) staged_[s.offset + k] = src[k];
          break;
        }
        case Op::Poke: {
          uint8_t b = next_;
          ASSERT_EQ(Poke(r, b, off), int(s.expect));
          if (s.expect == 0) {
            ++next_;
            staged_[s.offset] = b;
          }
          break;
        }
        // A successful Commit moves the staged bytes 0 to n - 1 into the model. In the record
        // script, WriteAt fills offsets 0-1, Poke offset 2 and a second WriteAt offsets 3-5, so
        // Commit of 6 finds them all placed.
        case Op::Commit:
          ASSERT_EQ(Commit(r, n), s.expect);
          if (s.expect) {
            for (uint32_t k = 0; k < s.n; ++k) {
              ASSERT_EQ(staged_.count(k), 1u) << "the script commits a byte it never placed: " << k;
              model_.push_back(staged_[k]);
            }
            // Offsets count from the write index, which has just moved, so staged bytes beyond the
            // committed part no longer mean anything. After a refused Commit they stay, and the
            // script may commit a shorter length.
            staged_.clear();
          }
          break;
        case Op::Count:
          EXPECT_EQ(Count(r), s.expect);
          break;
        case Op::FreeSpace:
          EXPECT_EQ(FreeSpace(r), s.expect);
          break;
        case Op::NotEmpty:
          EXPECT_EQ(NotEmpty(r), s.expect != 0);
          break;
      }
      // The model and the ring agree after every step, and the invariants hold.
      EXPECT_EQ(Count(r), model_.size());
      // The two counts add up to capacity - 1 whatever the position of the indexes, including when
      // the data crosses the end.
      EXPECT_EQ(Count(r) + FreeSpace(r), c.capacity - 1);
      // An index that reaches the capacity must return to 0; a value equal to the capacity would
      // address one byte past the data.
      EXPECT_LT(r->readIndex, r->capacity);
      EXPECT_LT(r->writeIndex, r->capacity);
    }
    EXPECT_EQ(r->readIndex, c.readIndex);
    EXPECT_EQ(r->writeIndex, c.writeIndex);
    EXPECT_EQ(r->dataOffset, kHeader<Ring>);
    EXPECT_EQ(r->capacity, c.capacity);
  }

 private:
  // Values start at 1 and grow, so in these short scripts no written byte is 0 and none can be
  // mistaken for the 0 that an empty ring returns. After 255 the counter would wrap to 0.
  std::vector<uint8_t> NextBytes(uint32_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = next_++;
    return v;
  }
  // Pops what it compares, so the model shrinks along with the ring. The failed size check returns
  // from this helper alone, not from Run.
  void TakeAndCheck(const uint8_t* got, uint32_t n) {
    ASSERT_GE(model_.size(), n);
    for (uint32_t k = 0; k < n; ++k) {
      EXPECT_EQ(got[k], model_.front()) << "byte " << k;
      model_.pop_front();
    }
  }

  Block<Ring> block_;
  std::deque<uint8_t> model_;
  // Bytes placed by WriteAt or Poke and not yet published by a Commit.
  std::map<uint32_t, uint8_t> staged_;
  uint8_t next_ = 1;
};

// Each script ends with the read and write index it must leave. For a block across the end with
// capacity 8: writing and skipping 5 puts both indexes at 5; writing 6 fills positions 5, 6, 7, 0,
// 1, 2 and leaves the write index at 5 + 6 - 8 = 3; reading 6 brings the read index to 3 too.
// Capacities must fit both flavours, since the same list drives them.
const std::vector<ScriptCase>& BoundaryCases() {
  static const std::vector<ScriptCase> cases = {
      {"fresh ring",
       16,
       {{Op::Count, 0, 0, 0},
        {Op::FreeSpace, 0, 0, 15},
        {Op::NotEmpty, 0, 0, 0},
        {Op::GetByte, 0, 0, 0},
        {Op::Peek, 0, 0, 0},
        {Op::Read, 1, 0, 0},
        {Op::PeekBlock, 1, 0, 0},
        {Op::Skip, 1, 0, 0}},
       0,
       0},
      {"zero-length transfers do nothing",
       16,
       {{Op::Write, 3, 0, 3},
        {Op::Write, 0, 0, 0},
        {Op::Read, 0, 0, 0},
        {Op::PeekBlock, 0, 0, 0},
        {Op::WriteAt, 0, 0, 0},
        {Op::Commit, 0, 0, 0},
        {Op::Skip, 0, 0, 0}},
       0,
       3},
      {"smallest block holds one byte",
       2,
       {{Op::PutByte, 0, 0, 0},
        {Op::PutByte, 0, 0, 1},
        {Op::Write, 1, 0, 0},
        {Op::FreeSpace, 0, 0, 0},
        {Op::GetByte, 0, 0, 0},
        {Op::PutByte, 0, 0, 0},
        {Op::Read, 1, 0, 1},
        {Op::Write, 1, 0, 1}},
       0,
       1},
      {"full and empty",
       8,
       {{Op::Write, 7, 0, 7},
        {Op::FreeSpace, 0, 0, 0},
        {Op::PutByte, 0, 0, 1},
        {Op::Poke, 0, 0, 1},
        {Op::Write, 1, 0, 0},
        {Op::Read, 7, 0, 7},
        {Op::NotEmpty, 0, 0, 0},
        {Op::GetByte, 0, 0, 0}},
       7,
       7},
      {"a block across the end read in one Read",
       8,
       {{Op::Write, 5, 0, 5}, {Op::Skip, 5, 0, 0}, {Op::Write, 6, 0, 6}, {Op::Read, 6, 0, 6}},
       3,
       3},
      {"a block across the end read byte by byte",
       8,
       {{Op::Write, 5, 0, 5}, {Op::Skip, 5, 0, 0}, {Op::Write, 6, 0, 6}, {Op::ReadByBytes, 6, 0, 0}},
       3,
       3},
      {"bytes put one by one across the end read in one Read",
       8,
       {{Op::Write, 6, 0, 6},
        {Op::Read, 6, 0, 6},
        {Op::PutByte, 0, 0, 0},
        {Op::PutByte, 0, 0, 0},
        {Op::PutByte, 0, 0, 0},
        {Op::Read, 3, 0, 3}},
       1,
       1},
      {"Write of exactly FreeSpace fits, one byte more does not",
       8,
       {{Op::Write, 3, 0, 3},
        {Op::Skip, 1, 0, 0},
        {Op::FreeSpace, 0, 0, 5},
        {Op::Write, 6, 0, 0},
        {Op::Write, 5, 0, 5},
        {Op::FreeSpace, 0, 0, 0},
        {Op::Read, 7, 0, 7}},
       0,
       0},
      {"a write ending exactly at the end leaves the write index 0",
       8,
       {{Op::Write, 3, 0, 3}, {Op::Read, 3, 0, 3}, {Op::Write, 5, 0, 5}, {Op::Count, 0, 0, 5}},
       3,
       0},
      {"a read ending exactly at the end leaves the read index 0",
       8,
       {{Op::Write, 3, 0, 3}, {Op::Read, 3, 0, 3}, {Op::Write, 5, 0, 5}, {Op::Read, 5, 0, 5}},
       0,
       0},
      {"Read of more than Count takes nothing",
       8,
       {{Op::Write, 4, 0, 4}, {Op::Read, 5, 0, 0}, {Op::Count, 0, 0, 4}, {Op::Read, 4, 0, 4}},
       4,
       4},
      {"Skip of more than Count empties the ring",
       8,
       {{Op::Write, 6, 0, 6}, {Op::Skip, 2, 0, 0}, {Op::Skip, 9, 0, 0}, {Op::NotEmpty, 0, 0, 0}, {Op::Skip, 1, 0, 0}},
       6,
       6},
      {"PeekBlock up to Count across the end, not one byte more",
       8,
       {{Op::Write, 5, 0, 5},
        {Op::Skip, 5, 0, 0},
        {Op::Write, 6, 0, 6},
        {Op::PeekBlock, 4, 2, 4},
        {Op::PeekBlock, 4, 3, 0},
        {Op::PeekBlock, 6, 0, 6},
        {Op::PeekBlock, 7, 0, 0},
        {Op::Peek, 0, 5, 0},
        {Op::Count, 0, 0, 6}},
       5,
       3},
      {"a record by WriteAt and Poke across the end appears only at Commit",
       8,
       {{Op::Write, 6, 0, 6},
        {Op::Skip, 6, 0, 0},
        {Op::WriteAt, 2, 0, 2},
        {Op::Poke, 0, 2, 0},
        {Op::WriteAt, 3, 3, 3},
        {Op::Count, 0, 0, 0},
        {Op::NotEmpty, 0, 0, 0},
        {Op::Commit, 6, 0, 6},
        {Op::Read, 6, 0, 6}},
       4,
       4},
      {"WriteAt, Poke and Commit stop at FreeSpace",
       8,
       {{Op::Write, 2, 0, 2},
        {Op::FreeSpace, 0, 0, 5},
        {Op::WriteAt, 3, 3, 0},
        {Op::Poke, 0, 5, 1},
        {Op::Commit, 6, 0, 0},
        {Op::WriteAt, 3, 2, 3},
        {Op::Poke, 0, 1, 0},
        {Op::Poke, 0, 0, 0},
        {Op::Commit, 6, 0, 0},
        {Op::Commit, 5, 0, 5},
        {Op::Read, 7, 0, 7}},
       7,
       7},
      {"a Commit shorter than what was placed publishes only its part",
       8,
       {{Op::WriteAt, 4, 0, 4}, {Op::Commit, 2, 0, 2}, {Op::Count, 0, 0, 2}, {Op::Read, 2, 0, 2}},
       2,
       2},
  };
  return cases;
}

template <class Ring>
class ByteRingBoundary : public ::testing::Test {};
using Flavours = ::testing::Types<TByteRing, TByteRing32>;
TYPED_TEST_SUITE(ByteRingBoundary, Flavours);

TYPED_TEST(ByteRingBoundary, Scripts) {
  for (const auto& c : BoundaryCases()) {
    SCOPED_TRACE(c.name);
    // A new runner for each script starts with both indexes at 0 and the byte counter at 1, which
    // the expected final indexes depend on.
    ScriptRunner<TypeParam> runner(c.capacity);
    runner.Run(c);
  }
}

// A length and an offset whose sum passes the index width must not slip through the bound.
TYPED_TEST(ByteRingBoundary, LengthPlusOffsetNeverWraps) {
  using Index = typename Block<TypeParam>::Index;
  constexpr Index kMax = std::numeric_limits<Index>::max();
  Block<TypeParam> block(64 + kHeader<TypeParam>);
  TypeParam* r = block.ring();
  Init(r, Index(64 + kHeader<TypeParam>));
  uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Eight bytes are held so that a wrapped sum would look valid: kMax + 2 cut to the index width
  // is 1, which is below both Count and FreeSpace. A bound tested on that sum would let a copy run
  // far past the 8-byte arrays.
  ASSERT_EQ(Write(r, src, 8), 8u);
  uint8_t dst[8] = {};
  EXPECT_EQ(PeekBlock(r, dst, kMax, Index(2)), 0u);
  EXPECT_EQ(WriteAt(r, src, kMax, Index(2)), 0u);
  EXPECT_EQ(WriteAt(r, src, Index(2), kMax), 0u);
  EXPECT_EQ(Poke(r, 9, kMax), 1);
  EXPECT_EQ(Read(r, dst, kMax), 0u);
  EXPECT_EQ(Commit(r, kMax), 0u);
  EXPECT_EQ(Write(r, src, kMax), 0u);
  EXPECT_EQ(Count(r), 8u);
  // Nothing outside the block moved: the bytes after it keep their fill.
  for (size_t i = 64 + kHeader<TypeParam>; i < block.words.size() * 8; ++i) EXPECT_EQ(block.bytes()[i], 0xA5);
}

// ---- The command channel's text messages ----

// Text messages as the window writes them: the text, its zero byte, one Write.
uint16_t WriteMessage(TByteRing* ring, const std::string& text) {
  // The length includes the terminator that c_str supplies, so one Write takes the message with
  // its end or takes nothing. The result is 0 for a dropped message. The text must be short enough
  // for its length plus one to fit 16 bits.
  return Write(ring, text.c_str(), uint16_t(text.size() + 1));
}

// Splits the ring's bytes at the zero terminators and empties it. A lone zero byte comes out as an
// empty string.
std::vector<std::string> DrainMessages(TByteRing* ring) {
  std::vector<std::string> out;
  std::string line;
  while (NotEmpty(ring)) {
    uint8_t b = GetByte(ring);
    if (b == 0) {
      out.push_back(line);
      line.clear();
    } else {
      line.push_back(char(b));
    }
  }
  // Holds because a message enters by a single Write; text left without its zero byte would mean
  // that part of one had been stored.
  EXPECT_TRUE(line.empty()) << "a reader met half a message";
  return out;
}

TEST(ByteRingMessages, CommandChannelTakesAMessageOf2051BytesAndDropsOneOf2052Whole) {
  // Capacity is 2060 - 8 = 2052, and with one byte unused 2051 remain for a message and its
  // terminator.
  Block<TByteRing> block(2060);
  TByteRing* ring = block.ring();
  Init(ring, 2060);

  const std::string fits(2050, 'x');  // 2051 bytes with its zero byte
  EXPECT_EQ(WriteMessage(ring, fits), 2051u);
  EXPECT_EQ(FreeSpace(ring), 0u);
  EXPECT_EQ(WriteMessage(ring, ""), 0u) << "not even a lone zero byte fits into a full channel";
  EXPECT_EQ(DrainMessages(ring), std::vector<std::string>{fits});

  const std::string tooLong(2051, 'y');  // 2052 bytes with its zero byte
  EXPECT_EQ(WriteMessage(ring, tooLong), 0u);
  EXPECT_EQ(Count(ring), 0u);

  // Messages that follow a dropped one come through intact.
  EXPECT_EQ(WriteMessage(ring, "DISCONNECT"), 11u);
  EXPECT_EQ(WriteMessage(ring, tooLong), 0u);
  EXPECT_EQ(WriteMessage(ring, "ERASE 0"), 8u);
  EXPECT_EQ(DrainMessages(ring), (std::vector<std::string>{"DISCONNECT", "ERASE 0"}));
}

// ---- Two threads ----

// The byte at stream position k: a position-dependent pattern, so that a lost,
// doubled or reordered piece shows as a wrong byte.
uint8_t StreamByte(uint64_t k) {
  // The value depends on the position alone, so producer and consumer compute it separately and
  // need no shared copy of the stream. Adding 1 keeps position 0 from multiplying to zero.
  uint64_t x = (k + 1) * 0x9E3779B97F4A7C15ull;
  return uint8_t((x >> 56) ^ (x >> 23));
}

// A small deterministic generator for chunk sizes.
struct Lcg {
  uint32_t state;
  // Returns 0 to bound - 1, so callers add 1 where a length must not be zero; bound itself must
  // not be 0. The shift drops the low bits, which repeat soonest in a generator of this kind.
  uint32_t Next(uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  }
};

// Records: a 4-byte sequence number, a 2-byte payload length, the payload;
// built with WriteAt at growing offsets and one Commit, read with PeekBlock,
// Skip, Read and GetByte in varying pieces.
TEST(ByteRingThreads, StreamOfRecordsArrivesWholeAndInOrder) {
  constexpr uint32_t kCapacity = 4096;
  // Counts payload bytes alone; the 6-byte record headers come on top. The largest record, 6 +
  // 1500 bytes, fits into the 4095 usable bytes, so a producer waiting for room can go on once the
  // consumer has drained enough.
  constexpr uint64_t kStreamBytes = 4u << 20;
  constexpr uint32_t kHeaderBytes = 6;
  constexpr uint32_t kMaxPayload = 1500;

  Block<TByteRing32> block(kCapacity + 16);
  TByteRing32* ring = block.ring();
  Init(ring, kCapacity + 16);

  // Releases the other thread when one gives up. Without it a producer waiting for room, or a
  // consumer waiting for a header, would spin for good and the join would not return.
  std::atomic<bool> failed{false};

  std::thread producer([&] {
    Lcg lcg{1};
    uint64_t position = 0;
    uint32_t sequence = 0;
    std::vector<uint8_t> payload;
    while (position < kStreamBytes && !failed.load(std::memory_order_relaxed)) {
      uint32_t length = 1 + lcg.Next(kMaxPayload);
      // Shortens the last record so that the position lands exactly on the stream's end, which the
      // consumer compares for equality. The loop condition keeps at least one byte left.
      if (position + length > kStreamBytes) length = uint32_t(kStreamBytes - position);
      payload.resize(length);
      for (uint32_t i = 0; i < length; ++i) payload[i] = StreamByte(position + i);
      const uint16_t length16 = uint16_t(length);
      const uint32_t total = kHeaderBytes + length;
      // This thread is the sole writer, so the room found here can only grow before the Commit,
      // and a refusal there is a real failure.
      while (FreeSpace(ring) < total) {
        if (failed.load(std::memory_order_relaxed)) return;
        std::this_thread::yield();
      }
      // The payload first, then the header: the order of placing must not matter.
      WriteAt(ring, payload.data(), length, kHeaderBytes);
      WriteAt(ring, &length16, 2, 4);
      WriteAt(ring, &sequence, 4, 0);
      if (Commit(ring, total) != total) {
        failed = true;
        ADD_FAILURE() << "Commit refused a record that fitted";
        return;
      }
      position += length;
      ++sequence;
    }
  });

  // Declared outside the consumer function because the code after it needs to know how far the
  // stream was checked.
  uint64_t position = 0;
  // The consumer runs in a function of its own so that a failed assertion still
  // reaches the join below.
  auto consume = [&] {
    Lcg lcg{2};
    uint32_t sequence = 0;
    std::vector<uint8_t> payload(kMaxPayload);
    while (position < kStreamBytes) {
      if (Count(ring) < kHeaderBytes) {
        if (failed.load(std::memory_order_relaxed)) return;
        std::this_thread::yield();
        continue;
      }
      uint8_t header[kHeaderBytes];
      ASSERT_EQ(PeekBlock(ring, header, kHeaderBytes, 0), kHeaderBytes);
      uint32_t gotSequence;
      uint16_t length;
      std::memcpy(&gotSequence, header, 4);
      std::memcpy(&length, header + 4, 2);
      ASSERT_EQ(gotSequence, sequence);
      ASSERT_GE(length, 1u);
      ASSERT_LE(length, kMaxPayload);
      // A committed record is there as a whole.
      ASSERT_GE(Count(ring), kHeaderBytes + length);
      Skip(ring, kHeaderBytes);
      uint32_t taken = 0;
      while (taken < length) {
        // Pieces of 1 to 300 bytes, cut to what is left of the record, come from a differently
        // seeded generator than the record lengths, so reads meet the ring's end at varying
        // places.
        uint32_t piece = std::min<uint32_t>(length - taken, 1 + lcg.Next(300));
        if (piece <= 2) {
          for (uint32_t i = 0; i < piece; ++i) payload[taken + i] = GetByte(ring);
        } else {
          ASSERT_EQ(Read(ring, payload.data() + taken, piece), piece);
        }
        taken += piece;
      }
      for (uint32_t i = 0; i < length; ++i)
        if (payload[i] != StreamByte(position + i))
          FAIL() << "stream byte " << (position + i) << " is " << int(payload[i]) << ", not "
                 << int(StreamByte(position + i));
      // Advanced after the payload has been compared, so a mismatch leaves it short of the
      // stream's end and the line after the consumer reports failure.
      position += length;
      ++sequence;
    }
  };
  consume();
  // Set before the join: if the consumer stopped early, the producer may be waiting for room that
  // will not come, and this lets it return.
  failed = position < kStreamBytes;
  producer.join();
  EXPECT_EQ(position, kStreamBytes);
  EXPECT_EQ(Count(ring), 0u);
}

}  // namespace
