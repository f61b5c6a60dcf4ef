// The fuzz targets' own reading of a recorder's address, written from the
// rules the help states rather than from the parser, so that the two can be
// compared: decimal numbers in a range, a strict dotted quad, and
// "A.B.C.D[:PORT]".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/cli/targets.h"

namespace fuzzmodel {

// Decimal digits only (leading zeros allowed), from lowest to highest.
inline std::optional<uint64_t> Digits(const std::string& text, uint64_t lowest, uint64_t highest) {
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
    if (v > highest) return std::nullopt;
  }
  if (v < lowest) return std::nullopt;
  return v;
}

// A dotted quad: four numbers of 1-3 digits, each at most 255, no leading zero.
inline std::optional<uint32_t> DottedQuad(const std::string& text) {
  uint32_t address = 0;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const size_t n = end - at;
    if (n == 0 || n > 3 || (n > 1 && text[at] == '0')) return std::nullopt;
    const std::optional<uint64_t> v = Digits(text.substr(at, n), 0, 255);
    if (!v) return std::nullopt;
    address = address << 8 | uint32_t(*v);
    if (part < 3 && (end >= text.size() || text[end] != '.')) return std::nullopt;
    at = end + (part < 3 ? 1 : 0);
  }
  if (at != text.size()) return std::nullopt;
  return address;
}

// "A.B.C.D" or "A.B.C.D:PORT", the port 1-65535.
inline std::optional<cli::Target> TargetAddress(const std::string& text) {
  const size_t colon = text.find(':');
  const std::optional<uint32_t> ip = DottedQuad(text.substr(0, colon));
  if (!ip) return std::nullopt;
  cli::Target t;
  t.ip = *ip;
  if (colon != std::string::npos) {
    const std::optional<uint64_t> port = Digits(text.substr(colon + 1), 1, 65535);
    if (!port) return std::nullopt;
    t.port = uint16_t(*port);
  }
  return t;
}

}  // namespace fuzzmodel
