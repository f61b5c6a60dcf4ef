#include "engine/block_sender.h"

#include <algorithm>

namespace ferro {

uint32_t TSlWndStreamProtocolSender::BlocksOf(uint32_t fileSize) {
  return fileSize == 0 ? 0 : (fileSize - 1) / kBlockSize + 1;
}

TSlWndStreamProtocolSender::TBlockSpan TSlWndStreamProtocolSender::Span(uint32_t block, uint32_t fileSize) {
  uint64_t offset = uint64_t(block) * kBlockSize;
  if (offset >= fileSize) return {fileSize, 0, false};
  uint32_t length = uint32_t(std::min<uint64_t>(kBlockSize, fileSize - offset));
  // The header is a whole number of blocks, so no block straddles it.
  return {uint32_t(offset), length, offset < kHeaderSize};
}

TSlWndStreamProtocolSender::TSlWndStreamProtocolSender(uint32_t total, uint32_t window, uint32_t timeoutMs)
    : total_(total), window_(std::clamp<uint32_t>(window, 1, kMaxWindow)), timeoutMs_(timeoutMs) {
  if (total_ == 0) state_ = kAllAcknowledged;
}

uint32_t TSlWndStreamProtocolSender::ProgressPercent() const {
  return total_ == 0 ? 100 : uint32_t(uint64_t(base_) * 100 / total_);
}

bool TSlWndStreamProtocolSender::Extend(uint32_t& k) {
  if (sent_ > k) return false;
  const bool grew = sent_ < window_ && base_ + sent_ < total_;
  if (grew) ++sent_;
  // sent_ is at least 1 here: while running base_ < total_, so an empty window grows.
  if (sent_ > k) return false;
  k = sent_ - 1;
  cursor_ = k;
  return !grew;
}

bool TSlWndStreamProtocolSender::PauseRule() {
  if (pauseLeft_ == 0) {
    pauseLeft_ = pause_;
    return true;
  }
  if (--pauseLeft_ != 0) return false;
  calm_ = 0;
  if (pause_ < UINT16_MAX) ++pause_;
  pauseLeft_ = pause_;
  return true;
}

bool TSlWndStreamProtocolSender::PausedEnd(uint32_t k) const {
  if (k == window_ - 1) return true;
  // A window cut short by the end of the image ends at its last block sent.
  return mask_ != 0 && k + 1 == sent_ && base_ + sent_ >= total_;
}

void TSlWndStreamProtocolSender::Restart(uint32_t& k) {
  cursor_ = 0;
  pauseLeft_ = 0;
  k = 0;
}

std::optional<uint32_t> TSlWndStreamProtocolSender::NextBlock() {
  if (state_ != kRunning) return 0u;
  if (!watchdog_.Armed()) {
    ArmWatchdog();
  } else if (watchdog_.Expired()) {
    state_ = kTimedOut;
    return 0u;
  }

  uint32_t k;
  if (rewind_) {
    rewind_ = 0;
    Restart(k);
  } else {
    k = cursor_ + 1;
    cursor_ = k;
  }
  bool ranOut = Extend(k);

  // Only Ack sets rewind, so the scan below never meets it. Every turn of the
  // loop returns or moves k forward, except at the end of the scan, where the
  // pause rule (run at most twice in one call) idles the step or starts the
  // window over at its first block, which the bootloader never holds.
  for (;;) {
    if (PausedEnd(k)) {
      if (!PauseRule()) return std::nullopt;
      if (ranOut && mask_ != 0) {
        // The scan has been over the whole window and the bootloader still
        // misses blocks below those it holds (one lost again after its
        // resend, say): go over the window once more.
        Restart(k);
        ranOut = false;
        continue;
      }
    }
    if (!Held(k)) return base_ + k;
    if (ranOut) return std::nullopt;
    k = k + 1;
    cursor_ = k;
    ranOut = Extend(k);
  }
}

uint32_t TSlWndStreamProtocolSender::Ack(uint32_t b, uint32_t bitmap) {
  if (state_ != kRunning) return state_;
  if (b < base_ || b - base_ > sent_) return state_ = kProtocolError;

  if (b > base_) {
    if (pauseLeft_ != 0) {
      pauseLeft_ = 0;
      if (++calm_ > 2) {
        calm_ = 0;
        if (pause_ > 1) --pause_;
      }
    }
    ArmWatchdog();
    uint32_t d = b - base_;
    mask_ = d >= kMaxWindow ? 0 : mask_ >> d;
    sent_ -= d;
    if (d > cursor_) {
      rewind_ = 1;
      cursor_ = 0;
    } else {
      cursor_ -= d;
    }
    base_ = b;
    if (base_ >= total_) return state_ = kAllAcknowledged;
  }

  // The bitmap may only name blocks sent beyond the one expected, and may not
  // forget one it reported before.
  if ((bitmap & 1u) != 0 || (uint64_t(bitmap) >> sent_) != 0) return state_ = kProtocolError;
  if ((mask_ & ~bitmap) != 0) return state_ = kProtocolError;

  if (bitmap != mask_) {
    ArmWatchdog();
    if (mask_ == 0) rewind_ = 1;
  }
  mask_ = bitmap;
  return CheckWatchdog();
}

uint32_t TSlWndStreamProtocolSender::CheckWatchdog() {
  if (state_ == kRunning && watchdog_.Armed() && watchdog_.Expired()) state_ = kTimedOut;
  return state_;
}

}  // namespace ferro
