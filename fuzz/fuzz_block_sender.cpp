// The block sender of COM writes under any sequence of paced steps,
// acknowledgements with any block numbers and bitmaps, and clock moves.
//
// Beyond memory safety and termination: a block handed out while running lies in
// the window and is not one the bootloader holds; the window never passes its
// width or the image; bit 0 of the held mask is never set; progress stays within
// 0-100; and once the state leaves kRunning it never changes again.
#include <cstdlib>

#include "engine/block_sender.h"
#include "engine/deadline.h"
#include "fuzz/fuzz_input.h"

namespace {

using Sender = ferro::TSlWndStreamProtocolSender;
using namespace fuzz::block_sender_script;

int64_t fakeNow = 0;
int64_t FakeNow() { return fakeNow; }

void CheckShape(const Sender& s) {
  FUZZ_CHECK(s.window() >= 1 && s.window() <= Sender::kMaxWindow);
  FUZZ_CHECK(s.sent() <= s.window());
  FUZZ_CHECK(s.state() != Sender::kRunning || uint64_t(s.base()) + s.sent() <= s.total());
  // An acknowledgement that makes a held block the expected one is a contradiction: it ends the write.
  FUZZ_CHECK(s.state() != Sender::kRunning || (s.mask() & 1u) == 0);
  FUZZ_CHECK(s.ProgressPercent() <= 100);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine_clock::SetClockForTesting(&FakeNow);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  fakeNow = 1000000000;
  const uint8_t mode = in.U8();
  const uint32_t total = (mode & 1) ? in.U32() : in.U16();
  const uint32_t window = in.U8();
  Sender s(total, window);
  CheckShape(s);

  uint32_t ended = s.state() == Sender::kRunning ? 0xFFFFFFFFu : s.state();
  for (unsigned ops = 0; !in.Empty() && ops < 4096; ++ops) {
    switch (in.U8() % kOpCount) {
      case kNext: {
        const bool running = s.state() == Sender::kRunning;
        const uint32_t base = s.base();
        const uint32_t mask = s.mask();
        const std::optional<uint32_t> block = s.NextBlock();
        if (!running || s.state() != Sender::kRunning) {
          FUZZ_CHECK(block && *block == 0);
        } else if (block) {
          FUZZ_CHECK(*block < s.total());
          FUZZ_CHECK(*block >= base && *block - base < s.sent());
          const uint32_t k = *block - base;
          FUZZ_CHECK(k >= 32 || ((mask >> k) & 1u) == 0);
        }
        s.CheckWatchdog();
        break;
      }
      case kAck: {
        const uint32_t b = in.U32();
        const uint32_t bitmap = in.U32();
        FUZZ_CHECK(s.Ack(b, bitmap) == s.state());
        break;
      }
      case kAckNear: {
        const uint32_t back = in.U8();
        const uint64_t front = uint64_t(s.base()) + s.sent();
        const uint32_t b = uint32_t(front >= back ? front - back : 0);
        const uint32_t sentMask = s.sent() >= 32 ? 0xFFFFFFFFu : (1u << s.sent()) - 1;
        FUZZ_CHECK(s.Ack(b, in.U32() & sentMask & ~1u) == s.state());
        break;
      }
      case kAdvance:
        fakeNow += int64_t(in.U16()) * 1000000;
        break;
    }
    CheckShape(s);
    if (ended != 0xFFFFFFFFu) FUZZ_CHECK(s.state() == ended);
    if (s.state() != Sender::kRunning) ended = s.state();
  }
  return 0;
}
