/*
 * Computes CRC-16, CRC-8 and CRC-32 a byte at a time from 256-entry tables. The compiler builds
 * the tables and checks sample entries, so a wrong polynomial or shift stops the build. Each
 * update looks up the byte leaving the register, combined with the data byte, in place of eight
 * single-bit steps.
 */
#include "ferro/crc.h"

#include <array>

namespace ferro {
namespace {

// Entry i is the register after i has been shifted through eight steps of the polynomial.
constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i << 8;
    // Bits shifted past bit 15 pile up unmasked, since only bit 15 is tested; the cast below drops
    // them. For i = 1, seven shifts give 0x8000 and the eighth 0x11021, stored as 0x1021.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}

constexpr std::array<uint8_t, 256> MakeCrc8Table() {
  std::array<uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80) ? (crc << 1) ^ 0x31 : crc << 1;
    table[i] = static_cast<uint8_t>(crc);
  }
  return table;
}

// Reflected: the register shifts right and the polynomial is bit-reversed.
constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrc16Table = MakeCrc16Table();
constexpr std::array<uint8_t, 256> kCrc8Table = MakeCrc8Table();
constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();

// The well-known first entries of each standard table.
static_assert(kCrc16Table[1] == 0x1021 && kCrc16Table[2] == 0x2042 && kCrc16Table[255] == 0x1EF0, "CRC-16 table");
static_assert(kCrc8Table[1] == 0x31 && kCrc8Table[2] == 0x62, "CRC-8 table");
static_assert(kCrc32Table[1] == 0x77073096u && kCrc32Table[255] == 0x2D02EF8Du, "CRC-32 table");

}  // namespace

uint16_t Crc16Update(uint8_t byte, uint16_t crc) {
  // The index stays within 0 to 255 because crc has 16 bits. From 0x1021, byte 0 picks entry 0x10.
  return static_cast<uint16_t>((crc << 8) ^ kCrc16Table[(crc >> 8) ^ byte]);
}

uint16_t Crc16(const uint8_t* data, size_t length, uint16_t initial) {
  uint16_t crc = initial;
  for (size_t i = 0; i < length; ++i) crc = Crc16Update(data[i], crc);
  return crc;
}

uint8_t Crc8(const uint8_t* data, size_t length, uint8_t initial) {
  uint8_t crc = initial;
  // The lookup replaces the whole 8-bit register, so no shifted remainder is left to combine.
  for (size_t i = 0; i < length; ++i) crc = kCrc8Table[crc ^ data[i]];
  return crc;
}

uint32_t Crc32(uint32_t initial, const uint8_t* data, size_t length) {
  uint32_t crc = initial;
  // The low byte leaves first here; without the mask the 32-bit index would overrun the table.
  for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kCrc32Table[(crc ^ data[i]) & 0xFF];
  return crc;
}

}  // namespace ferro
