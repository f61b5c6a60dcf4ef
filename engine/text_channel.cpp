#include "engine/text_channel.h"

#include <cstring>
#include <vector>

#include "engine/wipe.h"

bool PostText(ferro::TByteRing* channel, const char* text, size_t length) {
  // One Write of text and terminator together, so a reader never sees half a message.
  uint16_t total = static_cast<uint16_t>(length + 1);
  if (length + 1 > 0xFFFF) return false;
  char small[512];
  std::vector<char> big;
  char* buf = small;
  if (total > sizeof small) {
    big.resize(total);
    buf = big.data();
  }
  std::memcpy(buf, text, length);
  buf[length] = '\0';
  bool written = ferro::Write(channel, buf, total) == total;
  // The text may be a NETCONNECT command: no copy of its password stays behind.
  WipeBytes(buf, total);
  return written;
}
