// Text messages on the engine's two TByteRing channels: the text's bytes and one
// zero byte, written with one all-or-nothing Write.
//
// Both helpers run on the side that owns that end of the channel: PostText on
// the producer, LineReader on the consumer. Neither allocates per byte.
#pragma once

#include <cstddef>
#include <string>

#include "ferro/byte_ring.h"

// Writes text + zero byte; false (nothing written) when it does not fit. The
// length is taken as 16 bits, as every writer of these channels does.
bool PostText(ferro::TByteRing* channel, const char* text, size_t length);
inline bool PostText(ferro::TByteRing* channel, const std::string& text) {
  return PostText(channel, text.data(), text.size());
}

// Collects the output channel's lines into a 1024-byte buffer: at most 1023 bytes
// of text per line, the rest of a longer line dropped, never written past.
class LineReader {
 public:
  static constexpr size_t kLineBuffer = 1024;

  // Takes every byte waiting in the channel; calls onLine(text, length) for each
  // completed line, in order. A line cut short by an empty channel is kept and
  // completed by the next call.
  template <class OnLine>
  void Drain(ferro::TByteRing* channel, OnLine&& onLine) {
    while (ferro::NotEmpty(channel)) {
      char c = static_cast<char>(ferro::GetByte(channel));
      if (c == '\0') {
        buffer_[length_] = '\0';
        onLine(static_cast<const char*>(buffer_), length_);
        length_ = 0;
      } else if (length_ < kLineBuffer - 1) {
        buffer_[length_++] = c;
      }
    }
  }

 private:
  char buffer_[kLineBuffer];
  size_t length_ = 0;
};
