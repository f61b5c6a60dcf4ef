#include "ferro/frame.h"

#include "ferro/crc.h"

namespace ferro {
namespace {

inline uint8_t* Stuff(uint8_t* out, uint8_t byte, uint8_t escape, uint8_t replacement, uint8_t flag) {
  if (byte == flag) {
    *out++ = escape;
    *out++ = replacement;
  } else if (byte == escape) {
    *out++ = escape;
    *out++ = escape;
  } else {
    *out++ = byte;
  }
  return out;
}

// A rejected frame: its bytes stay in the buffer for the caller's report.
void Reject(TFrameDecoder* d, uint32_t kind, uint32_t crc) {
  d->errorLength = d->length;
  d->errorKind = kind;
  d->errorCrc = crc;
  d->length = 0;
  d->runningCrc = 0;
}

uint16_t CloseFrame(TFrameDecoder* d) {
  if (d->length <= 2) {
    Reject(d, kFrameTooShort, 0);
    d->state = kFrameInFrame;
    return 0;
  }
  const uint8_t first = d->buffer[d->length - 2];
  const uint8_t second = d->buffer[d->length - 1];
  const uint16_t received = d->crcLowFirst ? uint16_t(second << 8 | first) : uint16_t(first << 8 | second);
  if (received != d->runningCrc) {
    Reject(d, kFrameCrcMismatch, d->runningCrc);
    // The rejecting flag also opens the next frame.
    d->state = kFrameInFrame;
    return 0;
  }
  const uint32_t packetLength = d->length - 2;
  d->length = 0;
  d->runningCrc = 0;
  return static_cast<uint16_t>(packetLength);
}

void StoreData(TFrameDecoder* d, uint8_t c) {
  d->state &= uint8_t(~kFrameEscapePending);
  if (d->length >= d->maximum || d->length >= kFrameStoreLimit) {
    Reject(d, kFrameOverflow, 0);
    // Nothing of this frame can be trusted any more; wait for the next flag.
    d->state = 0;
    return;
  }
  // Zero bytes in front of a frame are line idle.
  if (c == 0 && d->length == 0) return;
  d->buffer[d->length++] = c;
  // The last two stored bytes may be the CRC; they join the sum only once followed.
  if (d->length > 2) d->runningCrc = Crc16Update(d->buffer[d->length - 3], d->runningCrc);
}

}  // namespace

void EncodeFrame(uint8_t* destination, const uint8_t* source, uint32_t length, uint32_t* outFrameLength, uint8_t escape,
                 uint8_t replacement, uint8_t flag, bool crcLowFirst) {
  uint8_t* out = destination;
  for (uint32_t i = 0; i < length; ++i) out = Stuff(out, source[i], escape, replacement, flag);
  const uint16_t crc = Crc16(source, length, 0);
  const uint8_t low = uint8_t(crc & 0xFF);
  const uint8_t high = uint8_t(crc >> 8);
  out = Stuff(out, crcLowFirst ? low : high, escape, replacement, flag);
  out = Stuff(out, crcLowFirst ? high : low, escape, replacement, flag);
  *out++ = flag;
  *outFrameLength = static_cast<uint32_t>(out - destination);
}

void InitDecoder(TFrameDecoder* decoder, uint8_t* buffer, uint32_t maximum, uint8_t flag, uint8_t escape,
                 uint8_t replacement, bool crcLowFirst) {
  decoder->flag = flag;
  decoder->escape = escape;
  decoder->replacement = replacement;
  decoder->crcLowFirst = crcLowFirst ? 1 : 0;
  // The first frame needs no opening flag.
  decoder->state = kFrameInFrame;
  decoder->length = 0;
  decoder->maximum = maximum;
  decoder->buffer = buffer;
  decoder->runningCrc = 0;
  decoder->errorLength = 0;
  decoder->errorKind = 0;
  decoder->errorCrc = 0;
}

uint16_t FeedByte(TFrameDecoder* d, uint8_t c) {
  d->errorLength = 0;
  if (!(d->state & kFrameInFrame)) {
    if (c == d->flag) d->state = kFrameInFrame;
    return 0;
  }
  if (d->state & kFrameEscapePending) {
    // After an escape neither the escape nor the flag test applies.
    if (c == d->replacement) c = d->flag;
  } else if (c == d->escape) {
    d->state |= kFrameEscapePending;
    return 0;
  } else if (c == d->flag) {
    return CloseFrame(d);
  }
  StoreData(d, c);
  return 0;
}

uint16_t FeedBlock(TFrameDecoder* decoder, const uint8_t* data, uint32_t* length) {
  const uint32_t n = *length;
  for (uint32_t i = 0; i < n; ++i) {
    if (uint16_t packetLength = FeedByte(decoder, data[i])) {
      *length = i + 1;
      return packetLength;
    }
  }
  return 0;
}

void ResetDecoder(TFrameDecoder* decoder) {
  decoder->length = 0;
  decoder->runningCrc = 0;
  decoder->state &= uint8_t(~kFrameEscapePending);
}

}  // namespace ferro
