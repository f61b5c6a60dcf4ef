#include "engine/text_channel.h"

bool PostText(ferro::TByteRing* channel, const char* text, size_t length) {
  if (length + 1 > 0xFFFF) return false;
  const uint16_t total = static_cast<uint16_t>(length + 1);
  // Text and terminator placed first and published together by Commit, so a
  // reader never sees half a message and a message that does not fit leaves
  // nothing. Byte by byte and with no copy between: a block copy passes the
  // text through vector registers, which the system later saves on the stack
  // (the dynamic linker's first call of a function, a thread's start), and
  // the text may be a NETCONNECT command with its password.
  for (uint16_t i = 0; i < length; ++i)
    if (ferro::Poke(channel, static_cast<uint8_t>(text[i]), i) != 0) return false;
  if (ferro::Poke(channel, 0, static_cast<uint16_t>(length)) != 0) return false;
  return ferro::Commit(channel, total) == total;
}
