// Formatting helpers shared by the engine and its front ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Decimal digits, no sign, no leading zeros ("%u").
std::string uintToString(uint32_t value);
// Dotted decimal, first octet from the most significant byte: 2130706433 is "127.0.0.1".
std::string ipToString(uint32_t address);
// Two lowercase hex digits per byte, each followed by one space ("7e 65 ").
std::string bytesToHex(const uint8_t* data, size_t length);
// A version word as M.m.b: bits 24-31, 16-23 and 0-15 in decimal.
std::string versionToString(uint32_t version);
