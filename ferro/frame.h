// Byte-stuffed framing of the serial link.
//
// Frame on the wire: the packet's bytes, then its CRC-16 (Crc16 from 0 over the
// packet only) in two bytes, both stuffed, then one flag byte. No flag opens a
// frame: the flag that closes one frame also opens the next.
//
//   byte to send      sent as
//   flag              escape, replacement
//   escape            escape, escape
//   any other         itself
//
// With the link's values (flag 0x7E, escape 0x65, replacement 0x7E) a 0x7E that
// follows an escape is data, any other 0x7E closes the frame.
//
// Ownership: EncodeFrame writes into the caller's destination and keeps
// nothing. A TFrameDecoder is a plain record owned by one link and fed from one
// thread; its buffer belongs to the decoder's owner, must hold at least
// `maximum` bytes and outlive the decoder. The decoder never stores more than
// `maximum` bytes into it, whatever it is fed.
//
// Results: FeedByte and FeedBlock return 0, or the packet length (at least 1)
// when a byte was the flag closing a frame whose CRC matched. The packet then
// stands at the start of the buffer, followed by its two CRC bytes, until the
// next byte is fed.
//
// Errors: every byte first clears errorLength. A byte that rejects a frame
// sets errorLength to the frame's stored length (its bytes stand at the start
// of the buffer until the next byte is fed), errorKind to why, and errorCrc to
// the CRC computed over the frame's packet part for kFrameCrcMismatch, 0 for
// the other kinds. errorKind and errorCrc keep their values until the next
// rejection. An empty frame (two flags in a row) is rejected as too short with
// errorLength 0, so a caller that tests errorLength alone passes over idle
// flags. The decoder never stops: after kinds 1 and 2 the rejecting flag opens
// the next frame; after kind 3 it ignores everything up to the next flag.
#pragma once

#include <cstdint>

namespace ferro {

// The serial link's framing, written once.
constexpr uint8_t kFrameFlag = 0x7E;         // '~', closes a frame
constexpr uint8_t kFrameEscape = 0x65;       // 'e', marks the next byte as data
constexpr uint8_t kFrameReplacement = 0x7E;  // after an escape, stands for the flag
constexpr bool kFrameCrcLowFirst = true;     // CRC low byte goes first
constexpr uint32_t kFrameMaximum = 1024;     // bytes a frame may store: packet and CRC
constexpr uint32_t kFrameBufferSize = 1040;  // the decoder buffer of the boot engine
constexpr uint32_t kFrameMaxPacket = kFrameMaximum - 2;

static_assert(kFrameBufferSize >= kFrameMaximum, "the decoder buffer holds a whole frame");

// Worst case: every packet and CRC byte stuffed, plus the flag.
constexpr uint32_t FrameCapacity(uint32_t packetLength) { return 2 * (packetLength + 2) + 1; }

// The decoder's state bits.
constexpr uint8_t kFrameInFrame = 0x01;
constexpr uint8_t kFrameEscapePending = 0x02;

// errorKind values.
constexpr uint32_t kFrameTooShort = 1;     // the flag came after 2 stored bytes or fewer
constexpr uint32_t kFrameCrcMismatch = 2;  // the received CRC differs from errorCrc
constexpr uint32_t kFrameOverflow = 3;     // more than `maximum` bytes; skipped to the next flag

struct TFrameDecoder {
  uint8_t flag;
  uint8_t escape;
  uint8_t replacement;
  uint8_t crcLowFirst;  // nonzero: the CRC's low byte comes first
  uint8_t state;        // kFrameInFrame | kFrameEscapePending
  uint32_t length;      // bytes of the current frame stored so far (packet and CRC, unstuffed)
  uint32_t maximum;     // the most bytes a frame may store
  uint8_t* buffer;      // at least `maximum` bytes, owned by the decoder's owner
  uint16_t runningCrc;  // Crc16 over the stored bytes except the last two
  uint32_t errorLength;
  uint32_t errorKind;
  uint32_t errorCrc;
};

// Writes the frame for `length` packet bytes at source into destination, which
// must hold FrameCapacity(length) bytes (not checked), and stores the number of
// bytes written in *outFrameLength. length may be 0.
void EncodeFrame(uint8_t* destination, const uint8_t* source, uint32_t length, uint32_t* outFrameLength,
                 uint8_t escape = kFrameEscape, uint8_t replacement = kFrameReplacement, uint8_t flag = kFrameFlag,
                 bool crcLowFirst = kFrameCrcLowFirst);

// Packet lengths are returned in 16 bits, so FeedByte never stores more than
// this many bytes into a frame, whatever `maximum` says.
constexpr uint32_t kFrameStoreLimit = 0xFFFFu + 2;

// Sets the decoder up before its first byte: in a frame, no escape pending,
// empty, no error.
void InitDecoder(TFrameDecoder* decoder, uint8_t* buffer, uint32_t maximum = kFrameMaximum, uint8_t flag = kFrameFlag,
                 uint8_t escape = kFrameEscape, uint8_t replacement = kFrameReplacement,
                 bool crcLowFirst = kFrameCrcLowFirst);

// Takes one received byte; see Results above.
uint16_t FeedByte(TFrameDecoder* decoder, uint8_t byte);

// Feeds bytes until one completes a frame: returns its packet length and sets
// *length to the bytes consumed (the flag included). Without a complete frame
// it consumes all *length bytes and returns 0. The error fields reflect only
// the last byte fed.
uint16_t FeedBlock(TFrameDecoder* decoder, const uint8_t* data, uint32_t* length);

// Drops the frame in progress; the in-frame bit stays as it was.
void ResetDecoder(TFrameDecoder* decoder);

}  // namespace ferro
