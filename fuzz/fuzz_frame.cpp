// FeedByte over any received byte stream, with the link's framing values and a
// decoder maximum chosen by the first input byte.
//
// Beyond memory safety (the decoder's buffer is exactly `maximum` bytes, so a
// store past it is caught): the stored length never passes the maximum, a
// delivered packet fits it with its CRC, and every delivered packet, encoded
// again by EncodeFrame, decodes in a fresh decoder to that same packet at the
// frame's last byte and not before.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ferro/frame.h"
#include "fuzz/fuzz_input.h"

namespace {

void CheckRoundTrip(const uint8_t* packet, uint32_t length, uint32_t maximum) {
  std::vector<uint8_t> frame(ferro::FrameCapacity(length));
  uint32_t frameLength = 0;
  ferro::EncodeFrame(frame.data(), packet, length, &frameLength);
  FUZZ_CHECK(frameLength <= frame.size());

  std::unique_ptr<uint8_t[]> buffer(new uint8_t[maximum]);
  ferro::TFrameDecoder decoder;
  ferro::InitDecoder(&decoder, buffer.get(), maximum);
  for (uint32_t i = 0; i < frameLength; ++i) {
    const uint16_t got = ferro::FeedByte(&decoder, frame[i]);
    FUZZ_CHECK(decoder.errorLength == 0);
    if (i + 1 < frameLength) {
      FUZZ_CHECK(got == 0);
    } else {
      FUZZ_CHECK(got == length);
      FUZZ_CHECK(std::memcmp(buffer.get(), packet, length) == 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const uint32_t maximum = fuzz::kFrameMaxima[in.U8() % 4];
  const fuzz::Bytes stream = in.Rest();

  // Exactly `maximum` bytes, so that AddressSanitizer sees the first byte too many.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[maximum]);
  ferro::TFrameDecoder decoder;
  ferro::InitDecoder(&decoder, buffer.get(), maximum);

  std::vector<std::vector<uint8_t>> delivered;
  for (uint8_t byte : stream) {
    const uint16_t length = ferro::FeedByte(&decoder, byte);
    FUZZ_CHECK(decoder.length <= maximum);
    FUZZ_CHECK(decoder.errorLength <= maximum);
    if (decoder.errorLength)
      FUZZ_CHECK(decoder.errorKind >= ferro::kFrameTooShort && decoder.errorKind <= ferro::kFrameOverflow);
    if (length) {
      FUZZ_CHECK(length + 2u <= maximum);
      FUZZ_CHECK(decoder.errorLength == 0);
      // Idle zero bytes never open a packet.
      FUZZ_CHECK(buffer[0] != 0);
      CheckRoundTrip(buffer.get(), length, maximum);
      delivered.emplace_back(buffer.get(), buffer.get() + length);
    }
  }

  // FeedBlock over the same stream delivers the same packets.
  ferro::TFrameDecoder again;
  ferro::InitDecoder(&again, buffer.get(), maximum);
  size_t at = 0, next = 0;
  while (at < stream.size()) {
    uint32_t n = uint32_t(stream.size() - at);
    const uint16_t length = ferro::FeedBlock(&again, stream.data() + at, &n);
    FUZZ_CHECK(n >= 1 && n <= stream.size() - at);
    at += n;
    if (length) {
      FUZZ_CHECK(next < delivered.size() && delivered[next].size() == length);
      FUZZ_CHECK(std::memcmp(buffer.get(), delivered[next].data(), length) == 0);
      ++next;
    }
  }
  FUZZ_CHECK(next == delivered.size());
  return 0;
}
