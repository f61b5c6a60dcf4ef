// LoadFirmwareFile on generated files: headers of any entries (the required
// tags, look-alikes, bare names, up to 64 entries and beyond, blocks without
// their empty entry), HCRC right, in other spellings, wrong or misplaced, files
// shorter than a header and sizes up to just past the 32-bit limit (sparse).
//
// Beyond memory safety, against an independent reading of the tag rules on the
// file's bytes: the loader accepts exactly the files those rules accept, with
// the engine's line for the first rule broken; an accepted file's size is the
// file's, its version VRS's (or the default) and its rewritten header exactly
// the file's entries less HCRC, then WDATE, WINBLDVRS, BLDVRS and HCRC as far
// as 64 entries go, zero-filled.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/firmware_file.h"
#include "ferro/crc.h"
#include "fuzz/fuzz_input.h"

namespace {

using fuzz::Bytes;
using namespace fuzz::firmware_file_script;

constexpr size_t kBlock = kFirmwareHeaderSize;

// The tag rules, read again from the bytes.
struct Parsed {
  bool ok = false;
  std::vector<std::string> entries;  // NAME=VALUE texts
};

bool NameChar(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

Parsed ParseBlock(const uint8_t* block) {
  Parsed p;
  size_t at = 0;
  while (at < kBlock && block[at] != 0) {
    size_t end = at;
    while (end < kBlock && block[end] != 0) ++end;
    if (end == kBlock) return p;  // no zero byte before the block's end
    const std::string text(reinterpret_cast<const char*>(block + at), end - at);
    size_t name = 0;
    while (name < text.size() && NameChar(uint8_t(text[name]))) ++name;
    // A name of 1-16 characters, then '=' or the entry's end.
    if (name == 0 || name > TTagTable::kMaxNameLength) return p;
    if (name < text.size() && text[name] != '=') return p;
    if (p.entries.size() == kMaxHeaderEntries) return p;  // a 64th entry
    p.entries.push_back(text);
    at = end + 1;
  }
  p.ok = at < kBlock;  // the empty entry, not the block's end
  return p;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string ValueOf(const std::string& text) {
  const size_t eq = text.find('=');
  return eq == std::string::npos ? std::string() : text.substr(eq + 1);
}

// Leading blanks, an optional "0x" before a digit, hexadecimal digits that fit 32 bits.
std::optional<uint32_t> Hex(const std::string& text) {
  auto digit = [&](size_t k) -> int {
    const char c = k < text.size() ? text[k] : '\0';
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  size_t i = text.find_first_not_of(" \t\n\v\f\r");
  if (i == std::string::npos) return std::nullopt;
  if (text.compare(i, 1, "0") == 0 && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      digit(i + 2) >= 0)
    i += 2;
  if (digit(i) < 0) return std::nullopt;
  uint64_t v = 0;
  for (; digit(i) >= 0; ++i) {
    v = v << 4 | uint64_t(digit(i));
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return uint32_t(v);
}

uint8_t Checksum(const std::vector<std::string>& entries, size_t count) {
  uint8_t crc = 0xFF;
  for (size_t i = 0; i < count && i < entries.size(); ++i)
    crc = ferro::Crc8(reinterpret_cast<const uint8_t*>(entries[i].c_str()), entries[i].size() + 1, crc);
  return crc;
}

std::string Hex2(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x", v);
  return text;
}

struct Expected {
  bool ok = false;
  std::string error;
  uint8_t header[kBlock] = {};
  uint32_t version = kDefaultFirmwareVersion;
};

Expected Judge(const Bytes& head, uint64_t fileSize, const std::string& path, std::time_t now) {
  Expected e;
  if (fileSize < kBlock) {
    e.error = "Error read firmware file: " + path + "!";
    return e;
  }
  const Parsed p = ParseBlock(head.data());
  if (!p.ok) {
    e.error = "Error firmware file: " + path + "!";
    return e;
  }
  auto find = [&](const std::vector<std::string>& entries, const char* name) -> size_t {
    for (size_t i = 0; i < entries.size(); ++i)
      if (StartsWith(entries[i], name)) return i + 1;
    return 0;
  };
  for (const char* name : {"SYSTEM", "PROGRAM", "CRC", "HCRC"}) {
    if (!find(p.entries, name)) {
      e.error = std::string("Error firmware tags: no tag \"") + name + "\" in file: " + path + "!";
      return e;
    }
  }
  const size_t hcrc = find(p.entries, "HCRC");
  if (hcrc != p.entries.size()) {
    e.error = "Error firmware tags: tag \"HCRC\" must be last!";
    return e;
  }
  const auto found = Hex(ValueOf(p.entries.back()));
  if (!found || *found != Checksum(p.entries, hcrc - 1)) {
    e.error = "Error firmware tags: wrong header CRC!";
    return e;
  }
  std::vector<std::string> sent(p.entries.begin(), p.entries.end() - 1);
  for (std::string tag : {"WDATE=" + ClassicDateText(now), std::string("WINBLDVRS=1.1"), std::string("BLDVRS=")})
    if (sent.size() < TTagTable::kMaxEntries) sent.push_back(tag);
  if (sent.size() < TTagTable::kMaxEntries) sent.push_back("HCRC=" + Hex2(Checksum(sent, sent.size() - 1)));
  size_t at = 0;
  for (const std::string& text : sent) {
    if (at + text.size() + 1 > kBlock - 1) {
      e.error = "Error: result tags size too big!";
      return e;
    }
    std::memcpy(e.header + at, text.c_str(), text.size() + 1);
    at += text.size() + 1;
  }
  if (const size_t vrs = find(sent, "VRS"))
    if (const auto v = Hex(ValueOf(sent[vrs - 1]))) e.version = *v;
  if (fileSize > kMaxFirmwareFileSize) {
    e.error = "Error firmware file: " + path + " is larger than " + std::to_string(kMaxFirmwareFileSize) + " bytes!";
    return e;
  }
  e.ok = true;
  return e;
}

// One memory file for every run: no disk, and a size set without writing it.
int MemoryFile() {
  static const int fd = memfd_create("fuzz_firmware_file", 0);
  return fd;
}

// The HCRC entry's text for a checksum, in the spelling the choice names.
std::string HcrcText(uint8_t choice, uint8_t checksum) {
  char text[40];
  switch (choice % 8) {
    case 0:
      std::snprintf(text, sizeof text, "HCRC=%02x", checksum);
      break;
    case 1:
      std::snprintf(text, sizeof text, "HCRC=%02X", checksum);
      break;
    case 2:
      std::snprintf(text, sizeof text, "HCRC=0x%x", checksum);
      break;
    case 3:
      std::snprintf(text, sizeof text, "HCRC= \t%02xzz", checksum);
      break;
    case 4:
      std::snprintf(text, sizeof text, "HCRC=%02x", uint8_t(checksum ^ (1u << (choice >> 5))));
      break;
    case 5:
      std::snprintf(text, sizeof text, "HCRC=1000000%02x", checksum);
      break;
    case 6:
      std::snprintf(text, sizeof text, "HCRC=0x");
      break;
    default:
      std::snprintf(text, sizeof text, "HCRC%c%02x", choice & 0x10 ? '2' : ' ', checksum);
      break;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = MemoryFile();
  if (fd < 0) return 0;
  fuzz::Reader in(data, size);
  const uint8_t flags = in.U8();
  const unsigned count = in.U8() % (kMaxHeaderEntries + 3);

  // The header as the entries give it, then HCRC as the flags say.
  std::vector<std::string> entries;
  std::string text;
  for (unsigned i = 0; i < count && !in.Empty(); ++i) {
    const uint8_t name = in.U8();
    std::string entry = name < std::size(kNames) ? std::string(kNames[name]) : [&] {
      const Bytes b = in.Block();
      return std::string(b.begin(), b.end());
    }();
    const uint8_t value = in.U8();
    if (value == 0xFF) {
      entry = "";  // an empty entry: the header ends early
    } else if (value != 0xFE) {
      const Bytes b = in.Take(value % 64);
      entry += "=" + std::string(b.begin(), b.end());
    }
    entries.push_back(entry);
  }
  if (flags & kWithHcrc) {
    // Over the entries as written before it (as far as they stand as entries).
    std::vector<std::string> covered;
    for (const std::string& e : entries) {
      if (e.empty() || e.find('\0') != std::string::npos) break;
      covered.push_back(e);
    }
    const uint8_t spelling = in.U8();
    entries.push_back(HcrcText(spelling, Checksum(covered, covered.size())));
    if (flags & kHcrcNotLast) std::swap(entries.back(), entries[entries.size() > 1 ? entries.size() - 2 : 0]);
  }
  Bytes head(kBlock, 0);
  size_t at = 0;
  for (const std::string& e : entries) {
    for (char c : e) {
      if (at < kBlock) head[at++] = uint8_t(c);
    }
    if (at < kBlock) head[at++] = 0;
  }
  if (flags & kNoEnd) {
    // No empty entry: what lies behind is the fill byte up to the block's end.
    if (at > 0 && head[at - 1] == 0) --at;
    const uint8_t fill = in.U8() | 1;
    for (; at < kBlock; ++at) head[at] = fill;
    if (flags & kZeroAtEnd) head[kBlock - 1] = 0;
  }

  const uint8_t sizeChoice = in.U8();
  uint64_t fileSize = kBlock + kTails[sizeChoice % std::size(kTails)];
  if (sizeChoice >= kShortFile) fileSize = in.U16() % kBlock;
  Bytes tail = in.Take(256);

  if (ftruncate(fd, 0) != 0 || ftruncate(fd, off_t(fileSize)) != 0) return 0;
  const size_t written = size_t(std::min<uint64_t>(fileSize, kBlock));
  if (pwrite(fd, head.data(), written, 0) != ssize_t(written)) return 0;
  if (fileSize > kBlock && !tail.empty()) {
    const size_t n = size_t(std::min<uint64_t>(tail.size(), fileSize - kBlock));
    if (pwrite(fd, tail.data(), n, off_t(kBlock)) != ssize_t(n)) return 0;
  }

  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const std::time_t now = std::time_t(1766544420) + std::time_t(flags) * 86400 * 7;
  static FirmwareHeader header;
  std::string error;
  const bool ok = LoadFirmwareFile(path, now, &header, &error);
  Bytes padded = head;
  if (fileSize < kBlock) std::fill(padded.begin() + long(fileSize), padded.end(), 0);
  const Expected e = Judge(padded, fileSize, path, now);

  FUZZ_CHECK(ok == e.ok);
  if (!ok) {
    FUZZ_CHECK(error == e.error);
    FUZZ_CHECK(!header.file.is_open());
    return 0;
  }
  FUZZ_CHECK(header.fileSize == uint32_t(fileSize));
  FUZZ_CHECK(header.version == e.version);
  FUZZ_CHECK(std::memcmp(header.header, e.header, kBlock) == 0);
  FUZZ_CHECK(header.file.is_open() && header.file.tellg() == std::streamoff(kBlock));
  header.file.close();
  return 0;
}
