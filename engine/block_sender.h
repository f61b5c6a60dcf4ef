// The sliding window behind a firmware write over the COM port: which 256-byte
// block leaves in each paced step, what an acknowledgement (next expected block
// and a bitmap of blocks held beyond it) does to the window, and when the write
// has stalled or the bootloader contradicts itself.
//
// Ownership: the engine creates one sender per COM write and holds it by
// std::shared_ptr until the write ends. The sender keeps no data and does no
// I/O: the engine reads and sends each block itself (Span says where from).
//
// Threads: the engine's step only (the window's thread); no call blocks.
//
// Time: the watchdog is a Deadline, so it reads engine_clock::NowNs(); a test
// installs its own clock there (engine_clock::SetClockForTesting) to pass the
// 7000 ms time-out without waiting.
//
// Results: NextBlock gives a block number or nothing (an idle step); Ack and
// CheckWatchdog give the state. Once the state is not kRunning it never changes
// again, every NextBlock yields block 0 and every Ack is ignored.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/deadline.h"

namespace ferro {

class TSlWndStreamProtocolSender {
 public:
  enum State : uint32_t {
    kRunning = 0,
    kAllAcknowledged = 1,
    kTimedOut = 2,       // neither base nor bitmap changed for the time-out
    kProtocolError = 3,  // an acknowledgement went backwards, beyond the blocks sent, or withdrew a bit
  };

  static constexpr uint32_t kBlockSize = 256;
  static constexpr uint32_t kHeaderSize = 2048;  // the rewritten header the engine keeps in memory
  static constexpr uint32_t kWindow = 24;
  static constexpr uint32_t kTimeoutMs = 7000;
  // The held-blocks bitmap is 32 bits wide, so no window can be wider.
  static constexpr uint32_t kMaxWindow = 32;

  // ((fileSize - 1) div 256) + 1; an empty file has no blocks.
  static uint32_t BlocksOf(uint32_t fileSize);

  // Where block b's bytes come from: offset in the file as sent, byte count
  // (0 for a block beyond the file), and whether they lie in the header buffer.
  struct TBlockSpan {
    uint32_t offset;
    uint32_t length;
    bool fromHeader;
  };
  static TBlockSpan Span(uint32_t block, uint32_t fileSize);

  // window is taken into 1..kMaxWindow. A sender of no blocks starts as
  // kAllAcknowledged: there is nothing to send.
  explicit TSlWndStreamProtocolSender(uint32_t total, uint32_t window = kWindow, uint32_t timeoutMs = kTimeoutMs);

  // Once per paced step. The block to send (always below total), or nothing
  // for an idle step. Arms the watchdog on the first call; while the state is
  // not kRunning, and on the call that finds the watchdog expired, yields 0.
  // A fresh window goes out in order. When the scan has run out (it reached
  // the end of a full window, or the last block of one the image cuts short)
  // while the bitmap still shows blocks missing below those held, the window
  // is gone over again, sending only the missing ones, with the growing pause
  // between such passes. With nothing held beyond base the last block is
  // probed instead: after the same pauses in a full window, in every step in a
  // short one.
  std::optional<uint32_t> NextBlock();

  // An acknowledgement: b is the next block the bootloader expects, bitmap bit
  // i says it holds block b + i. Any values are accepted; contradictions end
  // the write with kProtocolError. Returns the new state.
  uint32_t Ack(uint32_t b, uint32_t bitmap);

  // The engine's own test of the watchdog after each NextBlock: an armed,
  // expired watchdog while running sets kTimedOut. Returns the state.
  uint32_t CheckWatchdog();

  uint32_t state() const { return state_; }
  uint32_t total() const { return total_; }
  uint32_t window() const { return window_; }
  // Blocks acknowledged in order.
  uint32_t base() const { return base_; }
  // base * 100 div total, without overflow.
  uint32_t ProgressPercent() const;
  uint32_t sent() const { return sent_; }
  uint32_t mask() const { return mask_; }
  uint32_t cursor() const { return cursor_; }
  bool rewind() const { return rewind_ != 0; }
  uint16_t pause() const { return pause_; }
  uint16_t pauseLeft() const { return pauseLeft_; }
  uint16_t calm() const { return calm_; }
  uint32_t timeoutMs() const { return timeoutMs_; }
  const Deadline& watchdog() const { return watchdog_; }

 private:
  // Counts block k into the window when the window may grow; if k is still
  // beyond the blocks sent, falls back to the last one sent. True when it fell
  // back to a block the scan had already reached: the scan has run out.
  bool Extend(uint32_t& k);
  // The growing pause at the end of the window: false means this step is idle.
  bool PauseRule();
  // Where the pause rule applies: the last block of a full window, and, while
  // the bitmap reports blocks missing, the last block of a window that the end
  // of the image cuts short.
  bool PausedEnd(uint32_t k) const;
  // Back to the first block of the window, as after an acknowledgement that
  // asks for it.
  void Restart(uint32_t& k);
  void ArmWatchdog() { watchdog_.ArmMs(timeoutMs_); }
  bool Held(uint32_t k) const { return k < kMaxWindow && ((mask_ >> k) & 1u) != 0; }

  uint32_t total_;
  uint32_t window_;
  uint32_t base_ = 0;
  uint32_t sent_ = 0;    // blocks from base on sent at least once
  uint32_t mask_ = 0;    // bit i: block base + i held out of order; bit 0 never set
  uint32_t cursor_ = 0;  // window-relative index of the block chosen last
  uint8_t rewind_ = 0;   // the next choice starts again at the start of the window
  uint16_t pause_ = 1;
  uint16_t pauseLeft_ = 0;
  uint16_t calm_ = 0;  // acknowledgements that arrived during a pause, up to three
  Deadline watchdog_;
  uint32_t timeoutMs_;
  uint32_t state_ = kRunning;
};

}  // namespace ferro
