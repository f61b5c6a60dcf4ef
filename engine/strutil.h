// Formatting and reading of the words shared by the engine and its front ends:
// numbers, addresses and versions as text. Each reader is strict (digits only:
// no sign, blank or base prefix) and leaves its output untouched when it
// refuses, so that every front end takes the same texts on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Decimal digits, no sign, no leading zeros ("%u").
std::string uintToString(uint32_t value);
// Dotted decimal, first octet from the most significant byte: 2130706433 is "127.0.0.1".
std::string ipToString(uint32_t address);
// An address and its UDP port as every line about a recorder names it: "127.0.0.1:3000".
std::string addressToString(uint32_t address, uint16_t port);
// Two lowercase hex digits per byte, each followed by one space ("7e 65 ").
std::string bytesToHex(const uint8_t* data, size_t length);
// A version word as M.m.b: bits 24-31, 16-23 and 0-15 in decimal.
std::string versionToString(uint32_t version);

// One or more decimal digits (leading zeros allowed) of a value from lowest to
// highest; a longer run of digits is refused, never wrapped.
bool decimalFromString(const std::string& text, uint64_t lowest, uint64_t highest, uint64_t* value);
// "A.B.C.D" in the strict dotted form: four decimal numbers 0-255 without
// leading zeros or signs, nothing around them (as inet_pton reads AF_INET).
// *address in host order.
bool ipFromString(const std::string& text, uint32_t* address);
// "A.B.C.D" or "A.B.C.D:PORT" (PORT 1-65535, decimal digits); *port is left
// empty for the first form.
bool addressFromString(const std::string& text, uint32_t* address, std::optional<uint16_t>* port);
// M.m.b as the recorder numbers its firmware: three decimal numbers, M and m up
// to 255 and b up to 65535, joined by single dots and nothing else; the word
// versionToString writes back (without the leading zeros the text may have).
std::optional<uint32_t> versionFromString(const std::string& text);
