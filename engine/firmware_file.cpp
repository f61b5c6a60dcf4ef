#include "engine/firmware_file.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "engine/file_os.h"
#include "ferro/crc.h"

namespace {

const char kQuote = '"';

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsValidName(const std::string& name) {
  if (name.empty() || name.size() > TTagTable::kMaxNameLength) return false;
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void Reset(FirmwareHeader* out) {
  if (out->file.is_open()) out->file.close();
  out->file.clear();
  std::memset(out->header, 0, sizeof out->header);
  out->version = kDefaultFirmwareVersion;
  out->fileSize = 0;
  out->fileMode = 0;
  out->fileTags = TTagTable();
  out->sentTags = TTagTable();
  out->checksumComputed = false;
  out->computedChecksum = 0;
  out->checksumRead = false;
  out->foundChecksum = 0;
}

FileFault Fail(FirmwareHeader* out, FileFault fault) {
  if (out->file.is_open()) out->file.close();
  return fault;
}

std::string ChecksumText(uint8_t checksum) {
  char text[3];
  std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(checksum));
  return text;
}

}  // namespace

uint8_t HeaderChecksum(const TTagTable& tags, unsigned count) {
  uint8_t crc = 0xFF;
  for (unsigned i = 0; i < count && i < tags.Count(); ++i) {
    const char* text = tags.EntryText(i);
    // The entry's zero byte is covered too.
    crc = ferro::Crc8(reinterpret_cast<const uint8_t*>(text), std::strlen(text) + 1, crc);
  }
  return crc;
}

bool ReadHexNumber(const char* text, uint32_t* value) {
  if (!text) return false;
  while (IsBlank(*text)) ++text;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && HexDigit(text[2]) >= 0) text += 2;
  if (HexDigit(*text) < 0) return false;
  uint32_t number = 0;
  for (int digit; (digit = HexDigit(*text)) >= 0; ++text) {
    if (number > 0x0FFFFFFFu) return false;
    number = (number << 4) | static_cast<uint32_t>(digit);
  }
  *value = number;
  return true;
}

std::string ClassicDateText(std::time_t when) {
  static const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  if (!file_os::LocalTime(when, &local)) {
    // Only for instants the C library cannot convert; the epoch keeps the form.
    local = std::tm{};
    local.tm_mday = 1;
    local.tm_year = 70;
    local.tm_wday = 4;
  }
  const unsigned day = local.tm_wday >= 0 && local.tm_wday < 7 ? local.tm_wday : 0;
  const unsigned month = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
  char text[160];  // room for any int the fields may hold
  std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d", kDays[day], kMonths[month], local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
  return text;
}

std::string FileFaultLine(FileFault fault, const std::string& path) {
  auto noTag = [&](const char* name) {
    return std::string("Error firmware tags: no tag ") + kQuote + name + kQuote + " in file: " + path + "!";
  };
  switch (fault) {
    case FileFault::kCannotOpen:
      return "Error open file: " + path + "!";
    case FileFault::kNotRegular:
      return "Error firmware file: " + path + " is not a regular file!";
    case FileFault::kFolder:  // a folder has no bytes to read: the line a failed read has
    case FileFault::kShortHeader:
    case FileFault::kUnreadable:
      return "Error read firmware file: " + path + "!";
    case FileFault::kNotTagBlock:
      return "Error firmware file: " + path + "!";
    case FileFault::kNoSystemTag:
      return noTag("SYSTEM");
    case FileFault::kNoProgramTag:
      return noTag("PROGRAM");
    case FileFault::kNoCrcTag:
      return noTag("CRC");
    case FileFault::kNoChecksumTag:
      return noTag("HCRC");
    case FileFault::kChecksumNotLast:
      return std::string("Error firmware tags: tag ") + kQuote + "HCRC" + kQuote + " must be last!";
    case FileFault::kWrongChecksum:
      return "Error firmware tags: wrong header CRC!";
    case FileFault::kTagsTooBig:
      return "Error: result tags size too big!";
    case FileFault::kTooLarge:
      return "Error firmware file: " + path + " is larger than " + std::to_string(kMaxFirmwareFileSize) + " bytes!";
    case FileFault::kNone:
    case FileFault::kCopyNotMade:
    case FileFault::kCopyHeaderNotWritten:
    case FileFault::kImageLost:
      break;
  }
  return std::string();
}

bool LoadFirmwareFile(const std::string& path, std::time_t now, FirmwareHeader* out, std::string* errorLine) {
  const FileFault fault = CheckFirmwareFile(path, now, out);
  if (fault == FileFault::kNone) return true;
  if (errorLine) *errorLine = FileFaultLine(fault, path);
  return false;
}

namespace {

FileFault Open(const std::string& path, FirmwareHeader* out, uint64_t* size) {
  switch (file_os::OpenRegularFile(path, &out->file, size, &out->fileMode)) {
    case file_os::OpenResult::kOpened:
      break;
    case file_os::OpenResult::kCannotOpen:
      return Fail(out, FileFault::kCannotOpen);
    case file_os::OpenResult::kNotRegular:
      return Fail(out, FileFault::kNotRegular);
    case file_os::OpenResult::kFolder:
      return Fail(out, FileFault::kFolder);
  }
  return FileFault::kNone;
}

// The rewrite of a header whose file's tags passed (out->fileTags): HCRC
// removed, WDATE, WINBLDVRS and BLDVRS appended, a new HCRC, serialized into
// out->header; then VRS read from it. Appends beyond the table's 64 entries are
// dropped silently; the checksum still covers every entry but the last one.
FileFault RewriteHeader(std::time_t now, FirmwareHeader* out) {
  TTagTable& sent = out->sentTags;
  sent = out->fileTags;
  sent.RemoveTag(sent.FindTag("HCRC") - 1u);
  sent.AddTag("WDATE", ClassicDateText(now).c_str());
  sent.AddTag("WINBLDVRS", "1.1");
  sent.AddTag("BLDVRS", "");
  const uint8_t checksum = HeaderChecksum(sent, sent.Count() - 1u);
  sent.AddTag("HCRC", ChecksumText(checksum).c_str());
  if (sent.SerializeTags(out->header) != 0) return Fail(out, FileFault::kTagsTooBig);
  uint32_t version = 0;
  if (ReadHexNumber(sent.Value("VRS"), &version)) out->version = version;
  return FileFault::kNone;
}

// The image's start: reading goes on at offset 2048.
FileFault SeekImage(FirmwareHeader* out) {
  bool sized = false;
  try {
    out->file.seekg(static_cast<std::streamoff>(kFirmwareHeaderSize), std::ios::beg);
    sized = static_cast<bool>(out->file);
  } catch (const std::exception&) {
    sized = false;
  }
  if (!sized) return Fail(out, FileFault::kUnreadable);
  return FileFault::kNone;
}

}  // namespace

CheckedFirmware CheckedOf(const FirmwareHeader& passed, const std::string& path) {
  CheckedFirmware checked;
  checked.path = path;
  checked.fileTags = passed.fileTags;
  checked.fileSize = passed.fileSize;
  return checked;
}

FileFault OpenCheckedFirmware(const CheckedFirmware& checked, std::time_t now, FirmwareHeader* out) {
  Reset(out);
  uint64_t size = 0;
  if (FileFault fault = Open(checked.path, out, &size); fault != FileFault::kNone) return fault;
  out->fileTags = checked.fileTags;
  if (FileFault fault = RewriteHeader(now, out); fault != FileFault::kNone) return fault;
  out->fileSize = checked.fileSize;
  return SeekImage(out);
}

FileFault CheckFirmwareFile(const std::string& path, std::time_t now, FirmwareHeader* out) {
  Reset(out);

  uint64_t size = 0;
  if (FileFault fault = Open(path, out, &size); fault != FileFault::kNone) return fault;

  bool headerRead = false;
  try {
    out->file.read(reinterpret_cast<char*>(out->header), kFirmwareHeaderSize);
    headerRead = out->file.gcount() == static_cast<std::streamsize>(kFirmwareHeaderSize);
  } catch (const std::exception&) {
    headerRead = false;
  }
  if (!headerRead) return Fail(out, FileFault::kShortHeader);

  if (out->fileTags.ParseTags(out->header) != 0) return Fail(out, FileFault::kNotTagBlock);

  static const struct {
    const char* name;
    FileFault fault;
  } kRequired[] = {{"SYSTEM", FileFault::kNoSystemTag},
                   {"PROGRAM", FileFault::kNoProgramTag},
                   {"CRC", FileFault::kNoCrcTag},
                   {"HCRC", FileFault::kNoChecksumTag}};
  for (const auto& tag : kRequired) {
    if (!out->fileTags.FindTag(tag.name)) return Fail(out, tag.fault);
  }
  const uint16_t hcrc = out->fileTags.FindTag("HCRC");
  if (hcrc != out->fileTags.Count()) return Fail(out, FileFault::kChecksumNotLast);
  out->computedChecksum = HeaderChecksum(out->fileTags, hcrc - 1u);
  out->checksumComputed = true;
  out->checksumRead = ReadHexNumber(out->fileTags.EntryValue(hcrc - 1u), &out->foundChecksum);
  if (!out->checksumRead || out->foundChecksum != out->computedChecksum) return Fail(out, FileFault::kWrongChecksum);

  if (FileFault fault = RewriteHeader(now, out); fault != FileFault::kNone) return fault;

  // The size the system gives for the file opened, in 64 bits: the write
  // announces it in 32, and a larger file would go as its size modulo 2^32.
  if (size > kMaxFirmwareFileSize) return Fail(out, FileFault::kTooLarge);
  out->fileSize = static_cast<uint32_t>(size);
  return SeekImage(out);
}

TagBlockError BuildTagBlock(const std::vector<TagEntry>& entries, bool appendChecksum, uint8_t* block,
                            size_t* badIndex) {
  for (size_t i = 0; i < entries.size(); ++i) {
    TagBlockError error = TagBlockError::kNone;
    if (!IsValidName(entries[i].name)) {
      error = TagBlockError::kBadName;
    } else if (entries[i].value.find('\0') != std::string::npos) {
      error = TagBlockError::kZeroInValue;
    }
    if (error != TagBlockError::kNone) {
      if (badIndex) *badIndex = i;
      return error;
    }
  }
  if (entries.size() + (appendChecksum ? 1u : 0u) > kMaxHeaderEntries) return TagBlockError::kTooManyEntries;
  TTagTable tags;
  for (const TagEntry& entry : entries) tags.AddTag(entry.name.c_str(), entry.value.c_str());
  if (appendChecksum) tags.AddTag("HCRC", ChecksumText(HeaderChecksum(tags, tags.Count())).c_str());
  return tags.SerializeTags(block) == 0 ? TagBlockError::kNone : TagBlockError::kTooBig;
}
