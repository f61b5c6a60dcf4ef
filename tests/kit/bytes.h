// Byte helpers every test folder shares: a reproducible byte pattern for the
// data a test sends or stores, and bytes as hexadecimal text for readable
// expectations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kit {

using Bytes = std::vector<uint8_t>;

// Byte i of the pattern of seed: 7 is odd, so 256 bytes in a row all differ,
// and the i / 251 term lets a block read 256 bytes off its place differ too.
inline uint8_t PatternByte(uint64_t i, uint8_t seed = 0) { return uint8_t(seed + i * 7 + i / 251); }

// Bytes offset to offset + n - 1 of the pattern of seed.
inline Bytes PatternAt(uint64_t offset, size_t n, uint8_t seed = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = PatternByte(offset + i, seed);
  return b;
}

// The first n bytes of the pattern of seed.
inline Bytes Pattern(size_t n, uint8_t seed = 0) { return PatternAt(0, n, seed); }

// "0A FF 10": each byte as two upper-case digits, a blank between.
inline std::string Hex(const Bytes& b) {
  std::string s;
  char cell[4];
  for (uint8_t v : b) {
    std::snprintf(cell, sizeof cell, s.empty() ? "%02X" : " %02X", v);
    s += cell;
  }
  return s;
}

// Each of several packets as Hex, for comparing a whole exchange at once.
inline std::vector<std::string> Hex(const std::vector<Bytes>& all) {
  std::vector<std::string> out;
  for (const Bytes& b : all) out.push_back(Hex(b));
  return out;
}

}  // namespace kit
