/*
 * Turns numbers, addresses and bytes into text without depending on any engine state.
 */
#include "engine/strutil.h"

#include <cstdio>

std::string uintToString(uint32_t value) {
  // Ten digits and the zero byte are the most a 32-bit value needs.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(value));
  return buf;
}

std::string ipToString(uint32_t a) {
  return uintToString(a >> 24) + "." + uintToString((a >> 16) & 0xFF) + "." + uintToString((a >> 8) & 0xFF) + "." +
         uintToString(a & 0xFF);
}

std::string bytesToHex(const uint8_t* data, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 3);
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0F];
    out += ' ';
  }
  return out;
}

std::string versionToString(uint32_t v) {
  // 0x01020304 gives 1.2.772, as the low 16 bits are one number.
  return uintToString(v >> 24) + "." + uintToString((v >> 16) & 0xFF) + "." + uintToString(v & 0xFFFF);
}
