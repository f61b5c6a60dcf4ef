// A *.tfw firmware file: a 2048-byte tag block (see tag_table.h) followed by the
// image. Before an image is sent its file passes the checks below and its
// header is rewritten; the recorder always receives the rewritten header, never
// the file's own. The engine's "FWWRITE" and `bootkiv-cli inspect` run the same
// code, so what inspect accepts is what the engine writes.
//
// Header checksum: Crc8 (polynomial 0x31) from 0xFF, carried from entry to
// entry over each entry's text and its zero byte, in block order; HCRC holds it
// as hexadecimal text.
//
// Qt-free and stateless apart from the caller's FirmwareHeader; any thread may
// call these functions on its own objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "engine/tag_table.h"

constexpr uint32_t kDefaultFirmwareVersion = 0x10000000;
constexpr size_t kFirmwareHeaderSize = TTagTable::kBlockSize;
constexpr uint16_t kMaxHeaderEntries = 63;
// The write announces the file's size in 32 bits; a larger file is refused.
constexpr uint64_t kMaxFirmwareFileSize = 0xFFFFFFFFu;

// What the checks leave behind. On success every field is set; on a failure the
// fields of the steps already done keep their values (inspect prints them) and
// `file` is closed. Reset at the start of every LoadFirmwareFile.
struct FirmwareHeader {
  // The rewritten header: sent as bytes 0-2047 in place of the file's own.
  uint8_t header[kFirmwareHeaderSize] = {};
  // VRS read as hexadecimal, kDefaultFirmwareVersion when absent or unreadable.
  uint32_t version = kDefaultFirmwareVersion;
  // The position of the file's end, as an unsigned 32-bit value.
  uint32_t fileSize = 0;
  // Open for binary reading at offset 2048 after a passed check; the owner
  // reads the image from here (a COM write) or closes it before copying the file.
  std::ifstream file;
  // The opened file's permission bits, for a copy made of it.
  uint32_t fileMode = 0;

  // The file's own header as parsed (as far as it parsed).
  TTagTable fileTags;
  // The rewritten header's entries, as serialized into `header`.
  TTagTable sentTags;
  // The checksum over the file's entries before HCRC, once computed.
  bool checksumComputed = false;
  uint8_t computedChecksum = 0;
  // HCRC's value as a number, once one could be read from it.
  bool checksumRead = false;
  uint32_t foundChecksum = 0;
};

// Why a firmware file was refused, as a value: which check failed (and, for a
// missing tag, which tag), so that a front end can tell the user about the
// file it chose without reading the engine's line. FileFaultLine gives the
// engine's line for it. The numbers travel as EngineOutcome::code of a write
// that ended kFileRejected and keep their meaning.
enum class FileFault : uint8_t {
  kNone = 0,
  kCannotOpen = 1,        // "Error open file: P!"
  kNotRegular = 2,        // "Error firmware file: P is not a regular file!"
  kFolder = 3,            // "Error read firmware file: P!"
  kShortHeader = 4,       // "Error read firmware file: P!" (shorter than the header)
  kNotTagBlock = 5,       // "Error firmware file: P!"
  kNoSystemTag = 6,       // "Error firmware tags: no tag \"SYSTEM\" in file: P!"
  kNoProgramTag = 7,      // ... "PROGRAM"
  kNoCrcTag = 8,          // ... "CRC"
  kNoChecksumTag = 9,     // ... "HCRC"
  kChecksumNotLast = 10,  // "Error firmware tags: tag \"HCRC\" must be last!"
  kWrongChecksum = 11,    // "Error firmware tags: wrong header CRC!"
  kTagsTooBig = 12,       // "Error: result tags size too big!"
  kTooLarge = 13,         // "Error firmware file: P is larger than 4294967295 bytes!"
  kUnreadable = 14,       // "Error read firmware file: P!" (the image could not be reached)
  // Faults of a write after its checks (the file or its upload copy).
  kCopyNotMade = 15,           // the network upload's copy could not be made
  kCopyHeaderNotWritten = 16,  // its header could not be written into it
  kImageLost = 17,             // a block of a COM write could not be read
};

// The engine's line for a fault of the checks (kCannotOpen to kUnreadable) of
// the file at path; empty for the others, whose lines name the copy.
std::string FileFaultLine(FileFault fault, const std::string& path);

// The checks and the rewrite of LoadFirmwareFile, with the fault as a value
// (kNone when the file passed).
FileFault CheckFirmwareFile(const std::string& path, std::time_t now, FirmwareHeader* out);

// A file that passed the checks, as a value a front end keeps and hands to the
// engine's write (FirmwareWriter::Start): what the checks read, without the
// open file, so that each of several writes opens it for itself.
struct CheckedFirmware {
  std::string path;
  TTagTable fileTags;  // the file's own header as it passed
  uint32_t fileSize = 0;
};

// The value of a FirmwareHeader that passed CheckFirmwareFile(path, ...).
CheckedFirmware CheckedOf(const FirmwareHeader& passed, const std::string& path);

// A checked file made ready to send, without checking it again: opened as
// CheckFirmwareFile opens a file (its faults kCannotOpen, kNotRegular,
// kFolder), its header rewritten from the checked tags with WDATE of `now`,
// the write's own moment, and left at offset 2048 (kUnreadable when it cannot
// get there). The size announced is the checked one, whatever the file holds
// now: a file that shrank since fails as its image is read.
FileFault OpenCheckedFirmware(const CheckedFirmware& checked, std::time_t now, FirmwareHeader* out);

// Opens path and runs the checks in order (open, read the header, parse, the
// required tags, HCRC last, the header checksum), then rewrites the header with
// WDATE (the local time of `now`), WINBLDVRS, BLDVRS and a new HCRC and reads
// VRS and the file size. Only a regular file is opened (without blocking, so a
// FIFO or a device is refused at once), and only one whose size fits 32 bits. The caller logs "Try loading firmware
// file: ..." and refuses a second write itself. On failure returns false with *errorLine set to the engine's log line
// for it.
bool LoadFirmwareFile(const std::string& path, std::time_t now, FirmwareHeader* out, std::string* errorLine);

// The header checksum over the first `count` entries of tags (all when count is larger).
uint8_t HeaderChecksum(const TTagTable& tags, unsigned count);

// Reads the leading hexadecimal number of text: leading blanks, an optional
// "0x" or "0X", digits of either case; whatever follows the digits is ignored.
// False when there are no digits or the number does not fit into 32 bits.
bool ReadHexNumber(const char* text, uint32_t* value);

// The classic 24-character local-time text, "Mon Dec 21 02:47:00 2026": English
// names whatever the process's locale, day of month padded with a space.
std::string ClassicDateText(std::time_t when);

// Building a tag block from entries, for `bootkiv-cli pack` and test fixtures.
struct TagEntry {
  std::string name;
  std::string value;
};

enum class TagBlockError {
  kNone,
  kBadName,         // a name is not 1-16 ASCII letters or digits
  kZeroInValue,     // a value holds a zero byte, which would end its entry early
  kTooManyEntries,  // more than 63 entries, HCRC included
  kTooBig,          // the entries and the empty entry after them exceed 2048 bytes
};

// Writes entries in order into a kFirmwareHeaderSize block, zero-filled behind
// them, and, when appendChecksum, a last entry HCRC with their header checksum
// as two lowercase hex digits. *badIndex (when given) is the offending entry for
// kBadName and kZeroInValue. The block's contents are unspecified on an error.
TagBlockError BuildTagBlock(const std::vector<TagEntry>& entries, bool appendChecksum, uint8_t* block,
                            size_t* badIndex = nullptr);
