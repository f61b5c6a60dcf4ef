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

std::string addressToString(uint32_t address, uint16_t port) { return ipToString(address) + ":" + uintToString(port); }

bool decimalFromString(const std::string& text, uint64_t lowest, uint64_t highest, uint64_t* value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = uint64_t(c - '0');
    if (d > highest || v > (highest - d) / 10) return false;  // past highest, and never an overflow
    v = v * 10 + d;
  }
  if (v < lowest) return false;
  *value = v;
  return true;
}

bool ipFromString(const std::string& text, uint32_t* address) {
  uint32_t value = 0;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && (at >= text.size() || text[at++] != '.')) return false;
    const size_t first = at;
    unsigned number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // "0" alone is a number; "01" is not.
      if (at > first && text[first] == '0') return false;
      number = number * 10 + static_cast<unsigned>(text[at++] - '0');
      if (number > 255) return false;
    }
    if (at == first) return false;
    value = value << 8 | number;
  }
  if (at != text.size()) return false;
  *address = value;
  return true;
}

bool addressFromString(const std::string& text, uint32_t* address, std::optional<uint16_t>* port) {
  const size_t colon = text.find(':');
  uint32_t ip = 0;
  if (!ipFromString(text.substr(0, colon), &ip)) return false;
  std::optional<uint16_t> read;
  if (colon != std::string::npos) {
    uint64_t number = 0;
    if (!decimalFromString(text.substr(colon + 1), 1, 65535, &number)) return false;
    read = static_cast<uint16_t>(number);
  }
  *address = ip;
  *port = read;
  return true;
}

std::optional<uint32_t> versionFromString(const std::string& text) {
  static const uint64_t kHighest[3] = {255, 255, 65535};
  uint64_t parts[3] = {};
  size_t at = 0;
  for (int k = 0; k < 3; ++k) {
    const size_t dot = k < 2 ? text.find('.', at) : text.size();
    if (dot == std::string::npos || !decimalFromString(text.substr(at, dot - at), 0, kHighest[k], &parts[k]))
      return std::nullopt;
    at = dot + 1;
  }
  return static_cast<uint32_t>(parts[0] << 24 | parts[1] << 16 | parts[2]);
}
