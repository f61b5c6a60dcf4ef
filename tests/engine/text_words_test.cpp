// The shared words as text: addresses and versions read strictly and written
// back, the same on every system and for every front end.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "engine/strutil.h"

namespace {

// The address reader is our own, so that Windows reads addresses as Linux
// does; each case is checked against inet_pton too, the reader it replaced.
TEST(AddressText, ReadsWhatInetPtonReads) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t ip;
  };
  const Case cases[] = {
      {"127.0.0.1", true, 0x7F000001},
      {"0.0.0.0", true, 0},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"192.168.1.10", true, 0xC0A8010A},
      {"10.0.0.01", false, 0},  // a leading zero
      {"010.0.0.1", false, 0},
      {"256.0.0.1", false, 0},
      {"1.2.3.1000", false, 0},
      {"1.2.3", false, 0},
      {"1.2.3.4.5", false, 0},
      {"1..3.4", false, 0},
      {".1.2.3", false, 0},
      {"1.2.3.4.", false, 0},
      {" 1.2.3.4", false, 0},
      {"1.2.3.4 ", false, 0},
      {"+1.2.3.4", false, 0},
      {"0x7f.0.0.1", false, 0},
      {"1.2.3.-4", false, 0},
      {"", false, 0},
      {"localhost", false, 0},
      {"99999999999.1.1.1", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t ip = 0;
    EXPECT_EQ(ipFromString(c.text, &ip), c.ok) << c.text;
    EXPECT_EQ(ip, c.ip) << c.text;  // untouched (0) when refused
    in_addr reference{};
    EXPECT_EQ(inet_pton(AF_INET, c.text, &reference) == 1, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ntohl(reference.s_addr), c.ip) << c.text;
      EXPECT_EQ(ipToString(ip), c.text);
    }
  }
  // A NUL inside is no end of the text for our reader.
  uint32_t ip = 0;
  EXPECT_FALSE(ipFromString(std::string("1.2.3.4\0", 8), &ip));
}

TEST(AddressText, TakesAPortAfterOneColonOrNone) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t ip;
    std::optional<uint16_t> port;
  };
  const Case cases[] = {
      {"10.0.0.1", true, 0x0A000001, std::nullopt},
      {"10.0.0.1:3001", true, 0x0A000001, 3001},
      {"10.0.0.1:1", true, 0x0A000001, 1},
      {"10.0.0.1:65535", true, 0x0A000001, 65535},
      {"10.0.0.1:03000", true, 0x0A000001, 3000},  // a port's leading zeros, as every number option takes them
      {"10.0.0.1:0", false, 0, std::nullopt},
      {"10.0.0.1:65536", false, 0, std::nullopt},
      {"10.0.0.1:", false, 0, std::nullopt},
      {"10.0.0.1:+80", false, 0, std::nullopt},
      {"10.0.0.1:80:81", false, 0, std::nullopt},
      {"10.0.0.1: 80", false, 0, std::nullopt},
      {":80", false, 0, std::nullopt},
      {"10.0.0:80", false, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    uint32_t ip = 0;
    std::optional<uint16_t> port;
    EXPECT_EQ(addressFromString(c.text, &ip, &port), c.ok) << c.text;
    EXPECT_EQ(ip, c.ip) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
  // Refused, the address and port kept are left as they were.
  uint32_t ip = 7;
  std::optional<uint16_t> port = 9;
  EXPECT_FALSE(addressFromString("10.0.0.1:0", &ip, &port));
  EXPECT_EQ(ip, 7u);
  EXPECT_EQ(port, 9);
  EXPECT_EQ(addressToString(0x7F000001, 3000), "127.0.0.1:3000");
  EXPECT_EQ(addressToString(0xC0A8010A, 65535), "192.168.1.10:65535");
}

// One strictness for every version a front end reads: the option's, which
// took over from a reader that let signs and blanks through.
TEST(VersionText, ReadsThreeDecimalNumbersInTheirRanges) {
  struct Case {
    const char* text;
    std::optional<uint32_t> word;
  };
  const Case cases[] = {
      {"1.2.7", 0x01020007},
      {"0.0.0", 0},
      {"255.255.65535", 0xFFFFFFFF},
      {"2.0.14", 0x0200000E},
      {"01.002.0007", 0x01020007},  // leading zeros read, not written back
      {"256.0.0", std::nullopt},
      {"0.256.0", std::nullopt},
      {"0.0.65536", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1..3", std::nullopt},
      {".1.2", std::nullopt},
      {"1.2.", std::nullopt},
      {"", std::nullopt},
      // Blanks, signs and line ends: the loose reader it replaced let some by
      // (" 1.2.3", "1. 2.3", "+1.2.3", "1.-0.3").
      {" 1.2.3", std::nullopt},
      {"1. 2.3", std::nullopt},
      {"+1.2.3", std::nullopt},
      {"1.-0.3", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"1.2.3\n", std::nullopt},
      {"0x1.2.3", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},  // no wrap past 64 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(versionFromString(c.text), c.word) << c.text;
    if (c.word) {
      EXPECT_EQ(versionFromString(versionToString(*c.word)), c.word) << c.text;
    }
  }
  EXPECT_EQ(versionToString(0x01020007), "1.2.7");
  EXPECT_FALSE(versionFromString(std::string("1.2.3\0", 6)));
}

}  // namespace
