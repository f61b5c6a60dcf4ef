// Overwriting a secret once it is no longer needed, in stores the compiler may
// not drop as dead: the password must not outlive its use in memory or a core.
#pragma once

#include <cstddef>
#include <string>

inline void WipeBytes(void* data, size_t length) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < length; ++i) p[i] = 0;
}

// Zeroes the characters, then empties the string (its buffer is kept).
inline void WipeString(std::string& text) {
  WipeBytes(&text[0], text.size());
  text.clear();
}
