#include "tools/sim/file_receiver_core.h"

#include <algorithm>

#include "ferro/le_bytes.h"

namespace sim {
namespace {

// Sender to receiver.
//   start: 80 C4 | id[4] | size[4] LE | session byte          (11 bytes)
//   data:  80 C5 | offset[4] LE | bytes                        (6 + n)
// Receiver to sender.
//   start confirmation: 80 C4 | 00 00 00 00 00 | session byte  (8 bytes)
//   data confirmation:  80 C4 | 01 | offset[4] LE | mask[4] LE (11 bytes; 7 when the mask is 0)
//   receiver error:     80 C5 | code[3] LE                     (5 bytes)
constexpr uint8_t kMarker = 0x80, kKindC4 = 0xC4, kKindC5 = 0xC5;
constexpr size_t kStartLength = 11, kStartIdAt = 2, kStartSizeAt = 6, kStartSessAt = 10;
constexpr size_t kDataHeader = 6, kDataOffsetAt = 2;
constexpr size_t kConfStartLength = 8, kConfStartSessAt = 7;
constexpr uint8_t kConfDataFlag = 0x01;
constexpr size_t kConfDataOffsetAt = 3, kConfDataMaskAt = 7, kConfDataLength = 11, kConfDataShortLength = 7;
constexpr uint32_t kMaskBits = 32;

FileReceiverCore::Datagram ReceiverError(uint32_t code) {
  return {kMarker, kKindC5, uint8_t(code), uint8_t(code >> 8), uint8_t(code >> 16)};
}

}  // namespace

std::vector<FileReceiverCore::Datagram> FileReceiverCore::OnDatagram(const uint8_t* data, size_t length, int64_t now) {
  if (!data || length < 2 || data[0] != kMarker) return {};
  if (data[1] == kKindC4 && length == kStartLength) return OnStart(data, now);
  if (data[1] == kKindC5 && length >= kDataHeader) return OnData(data, length, now);
  ++rejected_;
  return {};
}

std::vector<FileReceiverCore::Datagram> FileReceiverCore::OnStart(const uint8_t* data, int64_t now) {
  std::vector<Datagram> out;
  const uint8_t session = data[kStartSessAt];
  const uint32_t size = ferro::GetLe32(data + kStartSizeAt);
  std::array<uint8_t, 4> id;
  std::copy(data + kStartIdAt, data + kStartIdAt + 4, id.begin());

  // The same start again: answer it again, keep what has been received.
  if (state_ != State::Idle && session == sessionByte_ && size == fileSize_ && id == id_) {
    if (startConfirmed_) ConfirmStart(&out);
    return out;
  }
  if (options_.refuseCode) {
    state_ = State::Idle;
    out.push_back(ReceiverError(options_.refuseCode));
    return out;
  }
  if (size > options_.maxImageSize) {
    state_ = State::Idle;
    out.push_back(ReceiverError(kNoSpaceCode));
    return out;
  }

  sessionByte_ = session;
  id_ = id;
  fileSize_ = size;
  slots_ = (uint64_t(size) + kPacketSize - 1) / kPacketSize;
  image_.assign(size, 0);
  have_.assign(slots_, false);
  received_ = 0;
  lowestHole_ = 0;
  highestSent_ = 0;
  duplicates_ = 0;
  rejected_ = 0;
  state_ = slots_ == 0 ? State::Complete : State::Receiving;
  startConfirmed_ = false;
  lastActivity_ = now;
  quietRepeats_ = 0;
  if (options_.minimal || options_.startDelayNs <= 0) {
    ConfirmStart(&out);
  } else {
    startDue_ = now + options_.startDelayNs;
  }
  return out;
}

std::vector<FileReceiverCore::Datagram> FileReceiverCore::OnData(const uint8_t* data, size_t length, int64_t now) {
  std::vector<Datagram> out;
  // Data before the start confirmation went out cannot be the sender's.
  if (state_ == State::Idle || !startConfirmed_) {
    ++rejected_;
    return out;
  }
  const uint32_t offset = ferro::GetLe32(data + kDataOffsetAt);
  const uint64_t slot = offset / kPacketSize;
  const size_t n = length - kDataHeader;
  if (offset % kPacketSize != 0 || slot >= slots_ || n != std::min<uint64_t>(kPacketSize, fileSize_ - offset)) {
    ++rejected_;
    return out;
  }
  lastActivity_ = now;
  quietRepeats_ = 0;
  if (have_[slot]) {
    ++duplicates_;
  } else {
    std::copy(data + kDataHeader, data + length, image_.begin() + offset);
    have_[slot] = true;
    ++received_;
    while (lowestHole_ < slots_ && have_[lowestHole_]) ++lowestHole_;
    if (received_ == slots_) state_ = State::Complete;
  }
  Confirm(false, &out);
  return out;
}

void FileReceiverCore::ConfirmStart(std::vector<Datagram>* out) {
  Datagram d(kConfStartLength, 0);
  d[0] = kMarker;
  d[1] = kKindC4;
  d[kConfStartSessAt] = sessionByte_;
  out->push_back(std::move(d));
  startConfirmed_ = true;
  startDue_ = kNever;
  // An empty file is complete at once; the sender waits for a confirmation all the same.
  if (state_ == State::Complete) Confirm(false, out);
}

void FileReceiverCore::Confirm(bool pastEnd, std::vector<Datagram>* out) {
  // h is the slot acknowledged as newest: offset = (h + 1) * 256.
  uint64_t h = 0;
  bool any = false;
  if (state_ == State::Complete) {
    h = slots_ ? slots_ - 1 : 0;  // offset at least the file size, mask 0
    any = true;
  } else if (pastEnd && slots_ - lowestHole_ <= kMaskBits) {
    h = slots_;  // no such packet; it names every hole of the tail
    any = true;
  } else {
    // The newest received slot that still leaves the lowest hole within the
    // mask: acknowledging one further up would drop that hole at the sender.
    const uint64_t top = std::min<uint64_t>(lowestHole_ + kMaskBits, slots_ - 1);
    for (uint64_t s = top; s > lowestHole_; --s) {
      if (have_[s]) {
        h = s;
        any = true;
        break;
      }
    }
    if (!any && lowestHole_ > 0) {
      h = lowestHole_ - 1;
      any = true;
    }
  }
  // Never below an offset already sent: the sender ignores lower ones. Holes
  // only ever fill, so an acknowledgement that was sound stays sound.
  if (highestSent_ > 0) {
    const uint64_t hSent = highestSent_ / kPacketSize - 1;
    if (!any || hSent > h) h = hSent;
    any = true;
  }
  if (!any) return;

  uint32_t mask = 0;
  if (state_ != State::Complete) {
    for (uint32_t i = 1; i <= kMaskBits && i <= h; ++i) {
      const uint64_t s = h - i;
      if (s < slots_ && !have_[s]) mask |= 1u << (i - 1);
    }
  }
  const uint64_t offset = (h + 1) * kPacketSize;
  highestSent_ = std::max(highestSent_, offset);
  Datagram d(mask ? kConfDataLength : kConfDataShortLength);
  d[0] = kMarker;
  d[1] = kKindC4;
  d[2] = kConfDataFlag;
  ferro::PutLe32(d.data() + kConfDataOffsetAt, uint32_t(offset));
  if (mask) ferro::PutLe32(d.data() + kConfDataMaskAt, mask);
  out->push_back(std::move(d));
}

std::vector<FileReceiverCore::Datagram> FileReceiverCore::OnTimer(int64_t now) {
  std::vector<Datagram> out;
  if (state_ == State::Idle || options_.minimal) return out;
  if (!startConfirmed_) {
    if (now >= startDue_) {
      ConfirmStart(&out);
      lastActivity_ = now;
    }
    return out;
  }
  const uint32_t limit = state_ == State::Complete ? options_.maxFinalRepeats : options_.maxQuietRepeats;
  if (quietRepeats_ >= limit || now < lastActivity_ + options_.quietNs) return out;
  ++quietRepeats_;
  lastActivity_ = now;
  if (received_ == 0 && state_ != State::Complete) {
    ConfirmStart(&out);  // the first one may have been lost
  } else {
    // Naming a lost tail through the slot past the end is only done without a
    // start delay. It is a hazard to a sender with its rewind, which may just
    // be pausing between sessions with the tail not sent yet: it would rewind
    // to that offset, past packets it never sent, and never send them. It
    // finds a lost tail by its rewind instead.
    Confirm(options_.startDelayNs <= 0, &out);
  }
  return out;
}

int64_t FileReceiverCore::NextWakeUp() const {
  if (state_ == State::Idle || options_.minimal) return kNever;
  if (!startConfirmed_) return startDue_;
  const uint32_t limit = state_ == State::Complete ? options_.maxFinalRepeats : options_.maxQuietRepeats;
  if (quietRepeats_ >= limit) return kNever;
  return lastActivity_ + options_.quietNs;
}

}  // namespace sim
