// Framing: golden frames, the decoder's rejections, and round trips.
#include "ferro/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ferro/crc.h"

namespace {

using namespace ferro;
using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Params {
  uint8_t flag = kFrameFlag;
  uint8_t escape = kFrameEscape;
  uint8_t replacement = kFrameReplacement;
  bool crcLowFirst = kFrameCrcLowFirst;
};

Bytes Encode(const Bytes& packet, const Params& p = {}) {
  Bytes frame(FrameCapacity(uint32_t(packet.size())) + 8, 0xEE);
  uint32_t length = 0xFFFFFFFF;
  EncodeFrame(frame.data(), packet.data(), uint32_t(packet.size()), &length, p.escape, p.replacement, p.flag,
              p.crcLowFirst);
  EXPECT_LE(length, FrameCapacity(uint32_t(packet.size())));
  // Nothing beyond the frame is written.
  for (size_t i = length; i < frame.size(); ++i) EXPECT_EQ(frame[i], 0xEE) << "byte " << i;
  frame.resize(length);
  return frame;
}

// What one fed byte did: delivered a packet or rejected a frame.
struct Event {
  size_t at;          // index of the byte in the input
  uint32_t kind;      // 0: packet delivered; else the error kind
  uint32_t length;    // packet length, or the error length
  uint32_t errorCrc;  // for kind 2
  Bytes bytes;        // the packet, or the rejected frame's stored bytes

  bool operator==(const Event& o) const {
    return at == o.at && kind == o.kind && length == o.length && errorCrc == o.errorCrc && bytes == o.bytes;
  }
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
  os << "{at " << e.at << ", kind " << e.kind << ", length " << e.length << ", crc 0x" << std::hex << e.errorCrc
     << ", bytes";
  for (uint8_t b : e.bytes) os << ' ' << int(b);
  return os << std::dec << '}';
}

Event Packet(size_t at, const Bytes& bytes) { return {at, 0, uint32_t(bytes.size()), 0, bytes}; }
Event Rejected(size_t at, uint32_t kind, const Bytes& stored, uint32_t crc = 0) {
  return {at, kind, uint32_t(stored.size()), crc, stored};
}

// A decoder over a buffer with a guard behind its maximum, so that a store past it shows.
class Decoder {
 public:
  static constexpr uint8_t kGuard = 0xC3;

  explicit Decoder(uint32_t maximum = kFrameMaximum, const Params& p = {}, uint32_t bufferSize = kFrameBufferSize)
      : buffer_(bufferSize + 64, kGuard), maximum_(maximum) {
    InitDecoder(&d, buffer_.data(), maximum, p.flag, p.escape, p.replacement, p.crcLowFirst);
  }

  // Feeds bytes one at a time and lists what each did. errorKind is cleared
  // before each byte so that an empty frame's rejection (error length 0) shows too.
  std::vector<Event> Feed(const Bytes& input) {
    std::vector<Event> events;
    for (size_t i = 0; i < input.size(); ++i) {
      d.errorKind = 0;
      const uint16_t length = FeedByte(&d, input[i]);
      if (length) {
        events.push_back(Packet(i, Bytes(d.buffer, d.buffer + length)));
        const uint16_t crc = Crc16(d.buffer, length, 0);
        const uint8_t lo = crc & 0xFF, hi = crc >> 8;
        EXPECT_EQ(d.buffer[length], d.crcLowFirst ? lo : hi) << "the packet is followed by its CRC bytes";
        EXPECT_EQ(d.buffer[length + 1], d.crcLowFirst ? hi : lo);
      }
      if (d.errorLength || d.errorKind) {
        EXPECT_EQ(length, 0);
        events.push_back(Rejected(i, d.errorKind, Bytes(d.buffer, d.buffer + d.errorLength), d.errorCrc));
      }
      EXPECT_LE(d.length, maximum_);
      EXPECT_LE(d.errorLength, maximum_);
    }
    return events;
  }

  bool GuardIntact() const {
    for (size_t i = maximum_; i < buffer_.size(); ++i)
      if (buffer_[i] != kGuard) return false;
    return true;
  }

  TFrameDecoder d;

 private:
  Bytes buffer_;
  uint32_t maximum_;
};

// ---- Encoding ----

TEST(FrameEncode, GoldenFrames) {
  struct Case {
    const char* name;
    Bytes packet;
    Params params;
    Bytes frame;
  };
  Params highFirst;
  highFirst.crcLowFirst = false;
  const Case cases[] = {
      // a b c ~ e: the flag and the escape stuffed, CRC 0xD259 low byte first.
      {"example packet", B("abc~e"), {}, {0x61, 0x62, 0x63, 0x65, 0x7E, 0x65, 0x65, 0x59, 0xD2, 0x7E}},
      // The CRC of no bytes is 0: two zero bytes and the flag.
      {"empty packet", {}, {}, {0x00, 0x00, 0x7E}},
      // "jx" has the CRC 0x1B7E: its low byte is the flag.
      {"CRC low byte equal to the flag", B("jx"), {}, {0x6A, 0x78, 0x65, 0x7E, 0x1B, 0x7E}},
      // "op" has the CRC 0x6583: its high byte is the escape.
      {"CRC high byte equal to the escape", B("op"), {}, {0x6F, 0x70, 0x83, 0x65, 0x65, 0x7E}},
      // The same CRC 0x1B7E sent high byte first.
      {"CRC high byte first", B("jx"), highFirst, {0x6A, 0x78, 0x1B, 0x65, 0x7E, 0x7E}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.packet, c.params), c.frame);
  }
}

TEST(FrameEncode, EveryByteStuffedFillsTheStatedCapacityExactly) {
  // Thirteen flags and escapes whose CRC, 0x657E, is an escape and a flag too.
  const Bytes packet = {0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x65, 0x7E, 0x65, 0x65, 0x7E, 0x7E, 0x7E, 0x7E};
  ASSERT_EQ(Crc16(packet.data(), packet.size(), 0), 0x657E);
  const Bytes flag = {0x65, 0x7E}, escape = {0x65, 0x65};
  const Bytes expected =
      Join({flag, flag, flag, flag, flag, escape, flag, escape, escape, flag, flag, flag, flag, flag, escape, {0x7E}});
  EXPECT_EQ(Encode(packet), expected);
  EXPECT_EQ(expected.size(), FrameCapacity(13));
}

// ---- Decoding ----

TEST(FrameDecode, ExamplePacketArrivesAtTheTenthByte) {
  Decoder dec;
  const Bytes frame = {0x61, 0x62, 0x63, 0x65, 0x7E, 0x65, 0x65, 0x59, 0xD2, 0x7E};
  for (size_t i = 0; i < 9; ++i) ASSERT_EQ(FeedByte(&dec.d, frame[i]), 0) << "byte " << i;
  ASSERT_EQ(FeedByte(&dec.d, frame[9]), 5);
  EXPECT_EQ(Bytes(dec.d.buffer, dec.d.buffer + 7), (Bytes{0x61, 0x62, 0x63, 0x7E, 0x65, 0x59, 0xD2}));
  EXPECT_EQ(dec.d.errorLength, 0u);
  EXPECT_EQ(dec.d.length, 0u);
  EXPECT_EQ(dec.d.state, kFrameInFrame);
}

// Stored bytes of a frame: the packet and its CRC, low byte first, unstuffed.
Bytes Stored(const Bytes& packet) {
  const uint16_t crc = Crc16(packet.data(), packet.size(), 0);
  return Join({packet, {uint8_t(crc & 0xFF), uint8_t(crc >> 8)}});
}

TEST(FrameDecode, Sequences) {
  Bytes damaged = Encode(B("hello"));
  damaged[1] ^= 0x01;  // "hdllo" with the CRC of "hello"
  const Bytes helloStored = Stored(B("hello"));
  const Bytes damagedStored = Join({B("hdllo"), Bytes(helloStored.end() - 2, helloStored.end())});
  const Bytes ok = Encode(B("ok")), world = Encode(B("world")), ab = Encode(B("ab")), cd = Encode(B("cd"));

  struct Case {
    const char* name;
    Bytes input;
    std::vector<Event> expected;
  };
  const Case cases[] = {
      {"empty packet: idle zeros, then an empty frame", Encode({}), {Rejected(2, kFrameTooShort, {})}},
      {"two flags in a row", {0x7E, 0x7E}, {Rejected(0, kFrameTooShort, {}), Rejected(1, kFrameTooShort, {})}},
      {"one byte before the flag", {0x41, 0x7E}, {Rejected(1, kFrameTooShort, {0x41})}},
      {"two bytes before the flag", {0x41, 0x42, 0x7E}, {Rejected(2, kFrameTooShort, {0x41, 0x42})}},
      {"the rejecting flag opens the next frame",
       Join({{0x41, 0x7E}, ok}),
       {Rejected(1, kFrameTooShort, {0x41}), Packet(1 + ok.size(), B("ok"))}},
      {"a changed byte, then a good frame",
       Join({damaged, world}),
       {Rejected(damaged.size() - 1, kFrameCrcMismatch, damagedStored, Crc16(B("hdllo").data(), 5, 0)),
        Packet(damaged.size() + world.size() - 1, B("world"))}},
      {"a damaged CRC byte",
       {0x61, 0x62, 0x63, 0x00, 0x00, 0x7E},
       {Rejected(5, kFrameCrcMismatch, {0x61, 0x62, 0x63, 0x00, 0x00}, Crc16(B("abc").data(), 3, 0))}},
      {"zero bytes before a frame are idle", Join({{0, 0, 0}, Encode(B("abc"))}), {Packet(8, B("abc"))}},
      // Zeros in front do not move a CRC that starts at 0, so the rest arrives intact.
      {"a packet beginning with zero arrives without it", Encode({0x00, 0x41, 0x42}), {Packet(5, {0x41, 0x42})}},
      {"zero bytes inside a packet are data", Encode({0x41, 0x00, 0x00, 0x42}), {Packet(6, {0x41, 0x00, 0x00, 0x42})}},
      {"escape, escape is one escape byte",
       Join({{0x41, 0x65, 0x65, 0x42}, {0xC4, 0xB6, 0x7E}}),
       {Packet(6, {0x41, 0x65, 0x42})}},
      {"escape, other byte is that byte", Join({{0x65, 0x41, 0x42, 0x43}, {0x94, 0x39, 0x7E}}), {Packet(6, B("ABC"))}},
      {"escape, zero at the start is idle", Join({{0x65, 0x00}, Encode(B("abc"))}), {Packet(7, B("abc"))}},
      {"frames back to back",
       Join({ab, cd}),
       {Packet(ab.size() - 1, B("ab")), Packet(ab.size() + cd.size() - 1, B("cd"))}},
  };
  // The hand-built frames above carry these CRCs.
  ASSERT_EQ(Crc16(Bytes{0x41, 0x65, 0x42}.data(), 3, 0), 0xB6C4);
  ASSERT_EQ(Crc16(B("ABC").data(), 3, 0), 0x3994);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder dec;
    EXPECT_EQ(dec.Feed(c.input), c.expected);
    EXPECT_TRUE(dec.GuardIntact());
  }
}

// Frames at the maximum: 1024 stored bytes are delivered, the 1025th is an overflow.
TEST(FrameDecode, FrameAtTheMaximumIsDeliveredOneByteMoreOverflows) {
  Bytes packet(kFrameMaxPacket);
  for (size_t i = 0; i < packet.size(); ++i) packet[i] = uint8_t(1 + i % 250);
  {
    SCOPED_TRACE("1022 packet bytes, 1024 stored");
    Decoder dec;
    const Bytes frame = Encode(packet);
    EXPECT_EQ(dec.Feed(frame), (std::vector<Event>{Packet(frame.size() - 1, packet)}));
    EXPECT_TRUE(dec.GuardIntact());
  }
  {
    SCOPED_TRACE("1025 stored bytes");
    Decoder dec;
    Bytes tooLong(1025, 0x41);
    // Bytes after the overflow are ignored up to the next flag, escapes and zeros included.
    const Bytes ignored = {0x42, 0x65, 0x00, 0x43};
    const Bytes input = Join({tooLong, ignored, {0x7E}, Encode(B("next"))});
    const std::vector<Event> expected = {Rejected(1024, kFrameOverflow, Bytes(1024, 0x41)),
                                         Packet(input.size() - 1, B("next"))};
    EXPECT_EQ(dec.Feed(input), expected);
    EXPECT_TRUE(dec.GuardIntact());
  }
  {
    SCOPED_TRACE("the overflowing byte is a stuffed one");
    Decoder dec;
    const Bytes input = Join({Bytes(1024, 0x41), {0x65, 0x7E}, {0x7E}, Encode(B("next"))});
    EXPECT_EQ(dec.Feed(input), (std::vector<Event>{Rejected(1025, kFrameOverflow, Bytes(1024, 0x41)),
                                                   Packet(input.size() - 1, B("next"))}));
    EXPECT_EQ(dec.d.state, kFrameInFrame);
  }
}

// Whatever arrives, nothing is stored past the maximum. The buffer here is
// exactly `maximum` bytes of its own allocation, so a stray store is also caught
// by the address sanitizer.
TEST(FrameDecode, ArbitraryInputNeverWritesPastTheMaximum) {
  const uint32_t maxima[] = {0, 1, 2, 3, 16, kFrameMaximum};
  uint32_t x = 777;
  for (uint32_t maximum : maxima) {
    SCOPED_TRACE(maximum);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[maximum ? maximum : 1]);
    TFrameDecoder d;
    InitDecoder(&d, buffer.get(), maximum);
    for (int i = 0; i < 200000; ++i) {
      x = x * 1664525u + 1013904223u;
      const uint32_t r = x >> 24;
      // Mostly data, with flags, escapes and zeros often enough to matter.
      const uint8_t c = r < 8 ? 0x7E : r < 24 ? 0x65 : r < 40 ? 0x00 : uint8_t(x >> 8);
      const uint16_t length = FeedByte(&d, c);
      ASSERT_LE(d.length, maximum);
      ASSERT_LE(d.errorLength, maximum);
      ASSERT_LE(length + 2u, std::max<uint32_t>(maximum, 2));
    }
  }
}

// Lengths are returned in 16 bits; a larger maximum must not deliver a truncated length.
TEST(FrameDecode, LengthsBeyondSixteenBitsOverflowInsteadOfWrapping) {
  const uint32_t maximum = 100000;
  Bytes packet(0xFFFF);
  for (size_t i = 0; i < packet.size(); ++i) packet[i] = uint8_t(1 + i % 200);
  Decoder dec(maximum, {}, maximum);
  const Bytes frame = Encode(packet);
  ASSERT_EQ(dec.Feed(frame), (std::vector<Event>{Packet(frame.size() - 1, packet)}));

  const Bytes tooLong(kFrameStoreLimit + 1, 0x41);
  const std::vector<Event> events = dec.Feed(Join({tooLong, {0x7E}}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at, kFrameStoreLimit);
  EXPECT_EQ(events[0].kind, kFrameOverflow);
  EXPECT_EQ(events[0].length, kFrameStoreLimit);
}

TEST(FrameDecode, FeedBlockStopsAfterEachFrame) {
  const Bytes first = Encode(B("first"));
  const Bytes second = Encode(B("second!"));
  const Bytes tail = {0x61, 0x62};
  const Bytes input = Join({{0x41, 0x7E}, first, second, tail});

  Decoder dec;
  const uint8_t* p = input.data();
  uint32_t left = uint32_t(input.size());

  uint32_t n = left;
  EXPECT_EQ(FeedBlock(&dec.d, p, &n), 5);
  EXPECT_EQ(n, 2 + first.size());
  EXPECT_EQ(Bytes(dec.d.buffer, dec.d.buffer + 5), B("first"));
  // Only the last byte counts: the short frame rejected at the second byte no longer shows.
  EXPECT_EQ(dec.d.errorLength, 0u);
  p += n;
  left -= n;

  n = left;
  EXPECT_EQ(FeedBlock(&dec.d, p, &n), 7);
  EXPECT_EQ(n, second.size());
  EXPECT_EQ(Bytes(dec.d.buffer, dec.d.buffer + 7), B("second!"));
  p += n;
  left -= n;

  n = left;
  EXPECT_EQ(FeedBlock(&dec.d, p, &n), 0);
  EXPECT_EQ(n, tail.size());
  EXPECT_EQ(dec.d.length, 2u);

  n = 0;
  EXPECT_EQ(FeedBlock(&dec.d, p, &n), 0);
  EXPECT_EQ(n, 0u);

  // A block whose last byte rejects a frame leaves the error in place.
  const Bytes bad = {0x7E};
  n = 1;
  EXPECT_EQ(FeedBlock(&dec.d, bad.data(), &n), 0);
  EXPECT_EQ(dec.d.errorLength, 2u);
  EXPECT_EQ(dec.d.errorKind, kFrameTooShort);
}

TEST(FrameDecode, ResetDropsTheFrameInProgressAndKeepsTheInFrameBit) {
  {
    SCOPED_TRACE("in a frame, escape pending");
    Decoder dec;
    dec.Feed({0x41, 0x42, 0x43, 0x65});
    ResetDecoder(&dec.d);
    EXPECT_EQ(dec.d.state, kFrameInFrame);
    EXPECT_EQ(dec.d.length, 0u);
    EXPECT_EQ(dec.d.runningCrc, 0);
    // Without the reset the 0x7E would be data after the pending escape.
    const Bytes frame = Encode(B("xyz"));
    EXPECT_EQ(dec.Feed(Join({{0x7E}, frame})),
              (std::vector<Event>{Rejected(0, kFrameTooShort, {}), Packet(frame.size(), B("xyz"))}));
  }
  {
    SCOPED_TRACE("skipping after an overflow");
    Decoder dec(4);
    dec.Feed({1, 2, 3, 4, 5});
    ASSERT_EQ(dec.d.state, 0);
    ResetDecoder(&dec.d);
    EXPECT_EQ(dec.d.state, 0);
    const Bytes ab = Encode(B("ab"));
    EXPECT_EQ(dec.Feed(Join({{0x41}, {0x7E}, ab})), (std::vector<Event>{Packet(1 + ab.size(), B("ab"))}));
  }
}

// Pseudo-random packets of every length a frame can carry, with flags, escapes
// and zeros frequent, encoded back to back and taken apart by FeedBlock in
// chunks of varying size.
TEST(FrameRoundTrip, EveryLengthUpToTheMaximumPacket) {
  Params highFirst;
  highFirst.crcLowFirst = false;
  Params other;
  other.escape = 0x7D;
  other.replacement = 0x5E;
  struct Case {
    const char* name;
    Params params;
  };
  const Case cases[] = {{"the link's values", {}}, {"CRC high byte first", highFirst}, {"other escape", other}};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t x = 20240601;
    auto next = [&x] {
      x = x * 1103515245u + 12345u;
      return x >> 8;
    };
    std::vector<Bytes> expected;
    Bytes stream;
    for (uint32_t length = 0; length <= kFrameMaxPacket; ++length) {
      Bytes packet(length);
      for (auto& b : packet) {
        const uint32_t r = next() % 16;
        b = r == 0   ? c.params.flag
            : r == 1 ? c.params.escape
            : r == 2 ? c.params.replacement
            : r == 3 ? 0
                     : uint8_t(next());
      }
      const Bytes frame = Encode(packet, c.params);
      ASSERT_LE(frame.size(), FrameCapacity(length));
      stream.insert(stream.end(), frame.begin(), frame.end());
      // Leading zeros are line idle to the decoder; an all-zero packet never arrives.
      size_t lead = 0;
      while (lead < packet.size() && packet[lead] == 0) ++lead;
      if (lead < packet.size()) expected.emplace_back(packet.begin() + lead, packet.end());
    }

    Decoder dec(kFrameMaximum, c.params);
    std::vector<Bytes> got;
    size_t pos = 0;
    while (pos < stream.size()) {
      uint32_t n = std::min<uint32_t>(uint32_t(stream.size() - pos), 1 + next() % 3000);
      const uint32_t offered = n;
      const uint16_t length = FeedBlock(&dec.d, stream.data() + pos, &n);
      ASSERT_LE(n, offered);
      if (length) {
        got.emplace_back(dec.d.buffer, dec.d.buffer + length);
        ASSERT_EQ(stream[pos + n - 1], c.params.flag) << "a frame ends at its flag";
      } else {
        ASSERT_EQ(n, offered);
      }
      ASSERT_TRUE(dec.d.errorLength == 0) << "no frame may be rejected; kind " << dec.d.errorKind;
      pos += n;
    }
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "packet " << i;
    EXPECT_TRUE(dec.GuardIntact());
  }
}

}  // namespace
