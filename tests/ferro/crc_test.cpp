// The three checksums: published check values, their use as running sums.
#include "ferro/crc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ferro;

// Checks the three checksum functions in four ways: against fixed expected values, with zero
// length, as running sums split at every point, and one byte at a time against slow shift-and-xor
// versions. The table-driven tests and the chaining test go through Compute, which hides the
// differences in register width and argument order; the others call the functions directly. The
// bitwise helpers take a register and return the next one, so they can be compared with a one-byte
// call.
enum class Which { Crc16, Crc8, Crc32 };

// Carries every register as 32 bits. The start value is cut to the register's width on the way in,
// so 0xFFFFFFFF would start Crc16 at 0xFFFF. Crc32 takes its start value first, the other two take
// it last.
uint32_t Compute(Which which, const uint8_t* data, size_t length, uint32_t initial) {
  switch (which) {
    case Which::Crc16:
      return Crc16(data, length, uint16_t(initial));
    case Which::Crc8:
      return Crc8(data, length, uint8_t(initial));
    case Which::Crc32:
      return Crc32(initial, data, length);
  }
  // Reached only if which holds none of the three enumerators.
  return 0;
}

uint32_t Compute(Which which, const std::string& text, uint32_t initial) {
  return Compute(which, reinterpret_cast<const uint8_t*>(text.data()), text.size(), initial);
}

TEST(Crc, CheckValues) {
  struct Case {
    const char* name;
    Which which;
    std::string data;
    uint32_t initial;
    uint32_t expected;
  };
  const Case cases[] = {
      {"Crc16 digits from 0 (the frame CRC)", Which::Crc16, "123456789", 0, 0x31C3},
      {"Crc16 abc from 0", Which::Crc16, "abc", 0, 0x9DD6},
      {"Crc16 digits from 0xFFFF (the restart request's start)", Which::Crc16, "123456789", 0xFFFF, 0x29B1},
      {"Crc16 frame example a b c ~ e", Which::Crc16, "abc~e", 0, 0xD259},
      {"Crc8 digits from 0xFF (the header checksum)", Which::Crc8, "123456789", 0xFF, 0xF7},
      {"Crc8 abc from 0xFF", Which::Crc8, "abc", 0xFF, 0xE2},
      {"Crc32 abc from 0, no inversion", Which::Crc32, "abc", 0, 0xCA6598D0},
      {"Crc16 of nothing is its initial value", Which::Crc16, "", 0xBEEF, 0xBEEF},
      {"Crc8 of nothing is its initial value", Which::Crc8, "", 0x5A, 0x5A},
      {"Crc32 of nothing is its initial value", Which::Crc32, "", 0x12345678, 0x12345678},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Compute(c.which, c.data, c.initial), c.expected);
  }
}

// With a null pointer, any read of the data would be likely to crash the test instead of passing
// unnoticed.
TEST(Crc, LengthZeroNeverTouchesData) {
  EXPECT_EQ(Crc16(nullptr, 0, 0x1234), 0x1234);
  EXPECT_EQ(Crc8(nullptr, 0, 0x12), 0x12);
  EXPECT_EQ(Crc32(0x12345678, nullptr, 0), 0x12345678u);
}

// The common CRC-32 is Crc32 started at all ones with the result inverted.
TEST(Crc, Crc32GivesTheCommonCrc32WithInversionAtBothEnds) {
  const std::string abc = "abc";
  const std::string digits = "123456789";
  EXPECT_EQ(~Compute(Which::Crc32, abc, 0xFFFFFFFF), 0x352441C2u);
  EXPECT_EQ(~Compute(Which::Crc32, digits, 0xFFFFFFFF), 0xCBF43926u);
}

// Each result is the running register: continuing from it over the rest equals one call over everything.
TEST(Crc, ChainingEqualsOneCallAtEverySplit) {
  std::vector<uint8_t> data(200);
  uint32_t x = 12345;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23 because the low bits of a generator modulo 2^32 repeat after short
    // periods.
    b = uint8_t(x >> 16);
  }
  const Which all[] = {Which::Crc16, Which::Crc8, Which::Crc32};
  const uint32_t initials[] = {0xFFFF, 0xFF, 0xA5A5A5A5};
  for (int w = 0; w < 3; ++w) {
    SCOPED_TRACE(w);
    const uint32_t whole = Compute(all[w], data.data(), data.size(), initials[w]);
    // Runs to 200 inclusive, so both an empty first part and an empty rest are tried.
    for (size_t split = 0; split <= data.size(); ++split) {
      uint32_t first = Compute(all[w], data.data(), split, initials[w]);
      ASSERT_EQ(Compute(all[w], data.data() + split, data.size() - split, first), whole) << "split at " << split;
    }
  }
}

// Bit-at-a-time definitions, to check every table entry against.
uint16_t BitwiseCrc16(uint8_t byte, uint16_t crc) {
  crc ^= uint16_t(byte << 8);
  // The shift is done in int, so the cast drops the bit that leaves the register: 0x8000 becomes
  // 0x10000, then 0x11021, and is stored as 0x1021.
  for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
  return crc;
}
uint8_t BitwiseCrc8(uint8_t byte, uint8_t crc) {
  crc ^= byte;
  for (int i = 0; i < 8; ++i) crc = (crc & 0x80) ? uint8_t((crc << 1) ^ 0x31) : uint8_t(crc << 1);
  return crc;
}
uint32_t BitwiseCrc32(uint8_t byte, uint32_t crc) {
  crc ^= byte;
  // This register runs low bit first, so the byte enters at the bottom and the shift goes right: 1
  // becomes 0xEDB88320.
  for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  return crc;
}

TEST(Crc, EveryTableEntryAgreesWithTheBitwiseDefinition) {
  // Starting at 0 shows the bare table entry; the other starts also check that the rest of a wider
  // register is shifted and mixed in. Narrowing 0x1234ABCD gives 0xABCD for Crc16 and 0xCD for
  // Crc8.
  const uint32_t starts[] = {0, 0xFFFFFFFF, 0x1234ABCD, 0x00FF00FF};
  for (uint32_t start : starts) {
    for (unsigned b = 0; b < 256; ++b) {
      const uint8_t byte = uint8_t(b);
      // Every table index is reached as byte ^ (the register's top or bottom byte) runs over 0..255.
      ASSERT_EQ(Crc16Update(byte, uint16_t(start)), BitwiseCrc16(byte, uint16_t(start))) << b;
      ASSERT_EQ(Crc16(&byte, 1, uint16_t(start)), BitwiseCrc16(byte, uint16_t(start))) << b;
      ASSERT_EQ(Crc8(&byte, 1, uint8_t(start)), BitwiseCrc8(byte, uint8_t(start))) << b;
      ASSERT_EQ(Crc32(start, &byte, 1), BitwiseCrc32(byte, start)) << b;
    }
  }
}

}  // namespace
