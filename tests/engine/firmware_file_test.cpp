/*
 * Checks how a firmware file's 2048-byte tag header is built, read, judged and rewritten for
 * sending. The first tests take the helpers alone: checksum, hexadecimal reader, date text, UTC
 * conversion and block builder. The fixture tests then write a file from TagEntry lists into a
 * private folder, load it with the fixed time kNow, and look at the FirmwareHeader or the failure
 * line that comes back. Expected checksums come from literals or from ChecksumOf, which goes round
 * HeaderChecksum. One FirmwareHeader is reused by all loads of a test, so a load has to replace
 * what the one before it left.
 */
#include "engine/firmware_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/file_os.h"
#include "engine/upload_copy.h"
#include "ferro/crc.h"
#include "tests/engine/fixtures.h"

using namespace std::string_literals;
using fixtures::Concat;
using fixtures::HeaderOf;
using fixtures::Joined;
using fixtures::RawBlock;
using fixtures::TempFolder;
using fixtures::Texts;

namespace {

// 2026-12-21 02:47:00 UTC; the tests compare with the C library's own local time.
constexpr std::time_t kNow = 1797821220;

// The smallest list a load accepts once HCRC follows it. The literal e1 and 0xE1 in the tests
// below are the checksum of exactly these texts in this order, so a changed value here needs new
// literals there.
const std::vector<TagEntry> kRequired = {{"SYSTEM", "SAM3S4"}, {"PROGRAM", "main"}, {"CRC", "1234"}};

// Crc8 from 0xFF over the texts joined with their zero bytes, done apart from HeaderChecksum.
uint8_t ChecksumOf(const std::vector<std::string>& texts) {
  const std::string joined = Joined(texts);
  return ferro::Crc8(reinterpret_cast<const uint8_t*>(joined.data()), joined.size(), 0xFF);
}

// Lower case with a leading zero, the form the builder and the rewrite give HCRC: 0xE1 becomes
// "e1" and 5 would become "05".
std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x", value);
  return text;
}

std::string AsctimeOf(std::time_t when) {
  // Copied out at once, because the C library may hand back a pointer to a shared record that a
  // later time call overwrites.
  const std::tm local = *std::localtime(&when);
  // asctime gives 25 characters ending in a line feed, of which 24 are kept. In "Tue Dec  1
  // 00:00:00 2026" index 8 is the tens place of the day, the one character where the runtimes
  // differ.
  std::string text(std::asctime(&local), 24);  // without its line feed
  // The classic form pads the day with a space; Windows' runtime pads it with a zero.
  if (text[8] == '0') text[8] = ' ';
  return text;
}

std::vector<uint8_t> Image(size_t length) {
  std::vector<uint8_t> image(length);
  // Since 7 is odd, the bytes 3, 10, 17 and so on repeat only after 256 steps, so a lost, doubled
  // or shifted byte shows up in a comparison.
  for (size_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  return image;
}

// Ties the checksum to fixed numbers, so that HeaderChecksum and ChecksumOf are not merely
// compared with each other.
TEST(HeaderChecksum, GoldenValues) {
  // "SYSTEM=SAM3S4\0PROGRAM=main\0CRC=1234\0" from 0xFF.
  TTagTable tags;
  for (const TagEntry& e : kRequired) tags.AddTag(e.name.c_str(), e.value.c_str());
  EXPECT_EQ(HeaderChecksum(tags, 3), 0xE1);
  // The second argument is how many leading entries to cover. A count beyond the table's three
  // covers them all, and a count of 0 leaves the starting value 0xFF untouched.
  EXPECT_EQ(HeaderChecksum(tags, 99), 0xE1);
  EXPECT_EQ(HeaderChecksum(tags, 0), 0xFF);
  // With CRC=1 the same entries give 0x5A.
  EXPECT_EQ(ChecksumOf({"SYSTEM=SAM3S4", "PROGRAM=main", "CRC=1"}), 0x5A);
}

TEST(ReadHexNumber, LeadingNumberOnly) {
  struct Case {
    const char* text;
    bool read;
    uint32_t value;
  };
  // The rows fix the rules: leading blanks are skipped, the 0x prefix is optional, reading ends at
  // the first character that is no hexadecimal digit, and a sign is refused. "0x" and "0xg" still
  // count as read, with the value 0. A number wider than 32 bits is refused rather than cut:
  // "123456789" would need 33 bits.
  const Case cases[] = {
      {"5A", true, 0x5A},
      {"0x5a", true, 0x5A},
      {"0X5A", true, 0x5A},
      {"5A garbage", true, 0x5A},
      {" \t5a", true, 0x5A},
      {"005a", true, 0x5A},
      {"02010005", true, 0x02010005},
      {"ffffffff", true, 0xFFFFFFFF},
      {"0000000123456789", false, 0},
      {"123456789", false, 0},
      {"0x", true, 0},
      {"0xg", true, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"zz", false, 0},
      {"x5A", false, 0},
      {"-5A", false, 0},
      {"+5A", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t value = 0;
    EXPECT_EQ(ReadHexNumber(c.text, &value), c.read);
    // On a refusal only the return value is checked; nothing here settles what value then holds.
    if (c.read) {
      EXPECT_EQ(value, c.value);
    }
  }
  uint32_t value = 0;
  EXPECT_FALSE(ReadHexNumber(nullptr, &value));
}

TEST(ClassicDateText, MatchesAsctime) {
  // Single-digit day (padded with a space), midnight, a leap day, the epoch.
  for (std::time_t when :
       {kNow, std::time_t{1796083200}, std::time_t{1709164800}, std::time_t{0}, std::time_t{1767225599}}) {
    // The last instant is 2025-12-31 23:59:59 UTC, the final second of a year. Both sides use
    // local time, so the test holds in whatever zone it runs, though the day shown may then
    // differ.
    SCOPED_TRACE(when);
    const std::string text = ClassicDateText(when);
    EXPECT_EQ(text, AsctimeOf(when));
    EXPECT_EQ(text.size(), 24u);
  }
}

// The system's UTC conversion fills the caller's record with the calendar.
TEST(FileOs, UtcTimeOfKnownInstants) {
  struct Case {
    std::time_t when;
    int year, month, day, hour, minute, second, weekday;
  };
  // The numbers follow std::tm: years from 1900, months from 0, weekdays from Sunday as 0. So 126,
  // 11, 21 with weekday 1 is Monday, 21 December 2026.
  const Case cases[] = {
      {0, 70, 0, 1, 0, 0, 0, 4},
      {kNow, 126, 11, 21, 2, 47, 0, 1},
      {951782400, 100, 1, 29, 0, 0, 0, 2},  // 2000-02-29, a leap day
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    std::tm utc{};
    ASSERT_TRUE(file_os::UtcTime(c.when, &utc));
    EXPECT_EQ(
        (std::vector<int>{utc.tm_year, utc.tm_mon, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, utc.tm_wday}),
        (std::vector<int>{c.year, c.month, c.day, c.hour, c.minute, c.second, c.weekday}));
  }
}

TEST(BuildTagBlock, BlockAndRefusals) {
  // Filled with a byte other than zero, so the comparison with RawBlock also proves that the
  // builder clears everything behind the last entry.
  std::vector<uint8_t> block(kFirmwareHeaderSize, 0xEE);
  ASSERT_EQ(BuildTagBlock(kRequired, true, block.data()), TagBlockError::kNone);
  EXPECT_EQ(block, RawBlock(Joined({"SYSTEM=SAM3S4", "PROGRAM=main", "CRC=1234", "HCRC=e1"})));
  // The block still holds the longer result of the first call; its HCRC text must be gone
  // afterwards.
  ASSERT_EQ(BuildTagBlock(kRequired, false, block.data()), TagBlockError::kNone);
  EXPECT_EQ(block, RawBlock(Joined({"SYSTEM=SAM3S4", "PROGRAM=main", "CRC=1234"})));

  struct Case {
    const char* name;
    std::vector<TagEntry> entries;
    bool appendChecksum;
    TagBlockError error;
    size_t badIndex;
  };
  // A built block may hold 63 entries at most, HCRC included: 62 and HCRC fit, 63 and HCRC do not.
  // The repeated name T is accepted, since the builder does not refuse duplicates.
  std::vector<TagEntry> sixtyTwo(62, TagEntry{"T", "v"});
  std::vector<TagEntry> sixtyThree(63, TagEntry{"T", "v"});
  // The s suffix keeps the zero byte inside a text, where a plain literal would end at it. The
  // size rows count bytes: "A=", 2044 letters and a zero byte make 2047, and the closing empty
  // entry fills the 2048. With 2041 letters the entry takes 2044, and "HCRC=xx" with its zero byte
  // adds 8, which is too many.
  const Case cases[] = {
      {"17-letter name", {{"A", "1"}, {"ABCDEFGHIJKLMNOPQ", "v"}}, true, TagBlockError::kBadName, 1},
      {"empty name", {{"", "v"}}, true, TagBlockError::kBadName, 0},
      {"name with a zero byte", {{"A\0B"s, "v"}}, true, TagBlockError::kBadName, 0},
      {"value with a zero byte", {{"A", "1"}, {"B", "x\0y"s}}, false, TagBlockError::kZeroInValue, 1},
      {"62 entries and HCRC", sixtyTwo, true, TagBlockError::kNone, 0},
      {"63 entries and HCRC", sixtyThree, true, TagBlockError::kTooManyEntries, 0},
      {"63 entries alone", sixtyThree, false, TagBlockError::kNone, 0},
      {"64 entries alone", std::vector<TagEntry>(64, TagEntry{"T", "v"}), false, TagBlockError::kTooManyEntries, 0},
      {"a block that does not fit", {{"A", std::string(2041, 'x')}}, true, TagBlockError::kTooBig, 0},
      {"the largest entry alone", {{"A", std::string(2044, 'x')}}, false, TagBlockError::kNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An index none of the lists has, so a builder that fails to report the bad entry is noticed.
    // It is compared just for the two faults that concern a single entry.
    size_t bad = 999;
    EXPECT_EQ(BuildTagBlock(c.entries, c.appendChecksum, block.data(), &bad), c.error);
    if (c.error == TagBlockError::kBadName || c.error == TagBlockError::kZeroInValue) {
      EXPECT_EQ(bad, c.badIndex);
    }
    if (c.error == TagBlockError::kNone) {
      TTagTable parsed;
      // A block the builder accepts must also parse without error, with the same number of entries
      // plus one for an appended HCRC.
      EXPECT_EQ(parsed.ParseTags(block.data()), 0);
      EXPECT_EQ(parsed.Count(), c.entries.size() + (c.appendChecksum ? 1 : 0));
    }
  }
}

class FirmwareFileTest : public ::testing::Test {
 protected:
  // Loads path; on failure the file must have been closed.
  bool Load(const std::string& path, std::string* line) {
    // Emptied first, so text from an earlier failure cannot match by accident and a passing load
    // can be checked to have written nothing.
    line->clear();
    const bool passed = LoadFirmwareFile(path, kNow, &firmware_, line);
    if (!passed) {
      EXPECT_FALSE(firmware_.file.is_open());
    }
    return passed;
  }

  // Members are destroyed in reverse order, so firmware_ and the file it may still hold open go
  // before the folder is removed. Swapping the two could leave the folder behind on Windows, where
  // an open file usually cannot be deleted.
  TempFolder folder_;
  FirmwareHeader firmware_;
};

// Each row is judged twice on the same file: Load gives the text, then CheckFirmwareFile gives the
// fault, and FileFaultLine must turn that fault back into the same text.
TEST_F(FirmwareFileTest, EveryFailureLine) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;  // the file's content
    std::string line;            // "%s" stands for the path
    FileFault fault;             // the same failure as a value
  };
  // HCRC is already in this list, so HeaderOf is later told not to append another. As its value is
  // right, only its place before DATE can fail the load.
  std::vector<TagEntry> hcrcNotLast = kRequired;
  hcrcNotLast.push_back({"HCRC", "e1"});  // the right checksum
  hcrcNotLast.push_back({"DATE", "x"});
  // The three required entries take 36 bytes, DATE 1996 and HCRC 8, so with the closing zero the
  // file's header needs 2041 of 2048. The rewrite swaps HCRC for WDATE (31), WINBLDVRS (14),
  // BLDVRS (8) and a new HCRC (8), which makes 2093 before the closing zero.
  std::vector<TagEntry> bigEntry = kRequired;
  // The file's block has room for it; the rewrite adds about 50 bytes and has not.
  bigEntry.push_back({"DATE", std::string(1990, 'd')});
  std::vector<TagEntry> wrongChecksum = kRequired;
  wrongChecksum.push_back({"HCRC", "e2"});

  // Some rows settle which fault wins. An empty table lacks all the tags but is reported for
  // SYSTEM. The 64 short entries take only 576 bytes, so it is their number that is refused. An
  // HCRC that is present but unreadable counts as a wrong checksum, not a missing tag. "1e1" fails
  // although its low byte is right, because the whole number is compared.
  const Case cases[] = {
      {"shorter than a header", std::vector<uint8_t>(2047, 0), "Error read firmware file: %s!",
       FileFault::kShortHeader},
      {"empty file", {}, "Error read firmware file: %s!", FileFault::kShortHeader},
      {"17-letter name", RawBlock(Joined({"SYSTEM=a", "ABCDEFGHIJKLMNOPQ=v"})), "Error firmware file: %s!",
       FileFault::kNotTagBlock},
      {"no zero byte", RawBlock("", 'A'), "Error firmware file: %s!", FileFault::kNotTagBlock},
      {"64 entries", RawBlock(Joined(std::vector<std::string>(64, "SYSTEM=a"))), "Error firmware file: %s!",
       FileFault::kNotTagBlock},
      {"first byte zero", RawBlock(""), "Error firmware tags: no tag \"SYSTEM\" in file: %s!", FileFault::kNoSystemTag},
      {"no SYSTEM", HeaderOf({{"PROGRAM", "p"}, {"CRC", "c"}}), "Error firmware tags: no tag \"SYSTEM\" in file: %s!",
       FileFault::kNoSystemTag},
      {"no PROGRAM", HeaderOf({{"SYSTEM", "s"}, {"CRC", "c"}}), "Error firmware tags: no tag \"PROGRAM\" in file: %s!",
       FileFault::kNoProgramTag},
      {"no CRC", HeaderOf({{"SYSTEM", "s"}, {"PROGRAM", "p"}}), "Error firmware tags: no tag \"CRC\" in file: %s!",
       FileFault::kNoCrcTag},
      {"no HCRC", HeaderOf(kRequired, false), "Error firmware tags: no tag \"HCRC\" in file: %s!",
       FileFault::kNoChecksumTag},
      {"HCRC not last", HeaderOf(hcrcNotLast, false), "Error firmware tags: tag \"HCRC\" must be last!",
       FileFault::kChecksumNotLast},
      {"wrong checksum", HeaderOf(wrongChecksum, false), "Error firmware tags: wrong header CRC!",
       FileFault::kWrongChecksum},
      {"HCRC without a number", RawBlock(Joined({"SYSTEM=SAM3S4", "PROGRAM=main", "CRC=1234", "HCRC=zz"})),
       "Error firmware tags: wrong header CRC!", FileFault::kWrongChecksum},
      {"HCRC empty", RawBlock(Joined({"SYSTEM=SAM3S4", "PROGRAM=main", "CRC=1234", "HCRC="})),
       "Error firmware tags: wrong header CRC!", FileFault::kWrongChecksum},
      {"HCRC without '='", RawBlock(Joined({"SYSTEM=SAM3S4", "PROGRAM=main", "CRC=1234", "HCRC"})),
       "Error firmware tags: wrong header CRC!", FileFault::kWrongChecksum},
      {"checksum with more digits", RawBlock(Joined({"SYSTEM=SAM3S4", "PROGRAM=main", "CRC=1234", "HCRC=1e1"})),
       "Error firmware tags: wrong header CRC!", FileFault::kWrongChecksum},
      {"header too big after the rewrite", HeaderOf(bigEntry), "Error: result tags size too big!",
       FileFault::kTagsTooBig},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Content shorter than a header is written as it is, or it would no longer be short. A full
    // header gets 16 image bytes, so the header alone is to blame for the failure. The same name
    // is overwritten on each pass.
    const std::string path =
        folder_.Write("case.tfw", c.bytes.size() < kFirmwareHeaderSize ? c.bytes : Concat(c.bytes, Image(16)));
    std::string line;
    EXPECT_FALSE(Load(path, &line));
    std::string expected = c.line;
    const size_t at = expected.find("%s");
    if (at != std::string::npos) expected.replace(at, 2, path);
    EXPECT_EQ(line, expected);
    // The value names the failure, and the line follows from it and the path alone.
    EXPECT_EQ(CheckFirmwareFile(path, kNow, &firmware_), c.fault);
    EXPECT_EQ(FileFaultLine(c.fault, path), expected);
  }

  std::string line;
  const std::string missing = folder_.Path("missing.tfw");
  EXPECT_FALSE(Load(missing, &line));
  EXPECT_EQ(line, "Error open file: " + missing + "!");
  EXPECT_EQ(CheckFirmwareFile(missing, kNow, &firmware_), FileFault::kCannotOpen);
  // A folder opens for reading but yields no bytes.
  EXPECT_FALSE(Load(folder_.Path("."), &line));
  // A file shorter than a header gets this same line; only the fault value, kFolder or
  // kShortHeader, tells the two apart.
  EXPECT_EQ(line, "Error read firmware file: " + folder_.Path(".") + "!");
  EXPECT_EQ(CheckFirmwareFile(folder_.Path("."), kNow, &firmware_), FileFault::kFolder);
  // The faults of a write after its checks have lines of their own that name the copy.
  for (FileFault after :
       {FileFault::kNone, FileFault::kCopyNotMade, FileFault::kCopyHeaderNotWritten, FileFault::kImageLost})
    EXPECT_EQ(FileFaultLine(after, "x"), "");
}

// A FIFO or a device is refused at once rather than waited on; so is a file
// whose size the write could only announce modulo 2^32 (sparse files here).
TEST_F(FirmwareFileTest, OnlyARegularFileOfA32BitSizeIsTaken) {
  const std::string header = folder_.Write("header.tfw", HeaderOf(kRequired));
  // Copies the valid header and then stretches the file, so nothing but the size can be refused.
  // copy_file throws when the target exists, so each call needs a new name.
  auto sized = [&](const std::string& name, std::uintmax_t size) {
    const std::string path = folder_.Path(name);
    std::filesystem::copy_file(std::filesystem::u8path(header), std::filesystem::u8path(path));
    std::filesystem::resize_file(std::filesystem::u8path(path), size);
    return path;
  };
  // One more than 32 bits can hold. Taken modulo 2^32, the first row's size would come out as 100
  // and the second's as 0.
  const std::uintmax_t k4GiB = std::uintmax_t{1} << 32;
  struct Case {
    const char* name;
    std::string path;
    std::string line;  // empty: passes
  };
  std::vector<Case> cases = {
      {"4 GiB + 100 bytes", sized("big.tfw", k4GiB + 100), ""},
      {"exactly 4 GiB", sized("4g.tfw", k4GiB), ""},
      {"the largest size", sized("max.tfw", k4GiB - 1), ""},
  };
  // Set by index, so this must come before the devices are inserted in front and shift the rows. A
  // row whose line stayed empty would be expected to pass.
  cases[0].line = "Error firmware file: " + cases[0].path + " is larger than 4294967295 bytes!";
  cases[1].line = "Error firmware file: " + cases[1].path + " is larger than 4294967295 bytes!";
  // First, so that the largest size is the last one loaded.
  for (const std::string& device : fixtures::NotRegularFiles(folder_))
    cases.insert(cases.begin(),
                 {"not a regular file", device, "Error firmware file: " + device + " is not a regular file!"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (": " + c.path));
    std::string line;
    EXPECT_EQ(Load(c.path, &line), c.line.empty()) << line;
    EXPECT_EQ(line, c.line);
  }
  EXPECT_EQ(firmware_.fileSize, 0xFFFFFFFFu);
}

// Paths are UTF-8 on every system: a file with a Cyrillic name in a Cyrillic
// folder opens, and its upload copy is made beside it under its name.
TEST_F(FirmwareFileTest, ACyrillicNameOpensAndItsCopyIsMadeBesideIt) {
  const std::string folder = folder_.Path("\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0");  // папка
  // u8path reads the bytes as UTF-8. A path made straight from the narrow string would go through
  // the system's code page on Windows and name something else.
  ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(folder)));
  const std::string name = "\xd0\xbf\xd1\x80\xd0\xbe\xd1\x88\xd0\xb8\xd0\xb2\xd0\xba\xd0\xb0.tfw";  // прошивка.tfw
  const std::string path = folder + "/" + name;
  const std::vector<uint8_t> image = Image(300);
  {
    // The surrounding braces close the stream, so the bytes are in the file before it is loaded.
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary);
    const std::vector<uint8_t> bytes = Concat(HeaderOf(kRequired), image);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string line;
  ASSERT_TRUE(Load(path, &line)) << line;
  EXPECT_EQ(firmware_.fileSize, kFirmwareHeaderSize + image.size());

  // The copy starts with the rewritten header held in firmware_, not with the one in the file, and
  // the image follows unchanged. That is why the expected content below pairs firmware_.header
  // with image.
  const UploadCopy copy = MakeUploadCopy(firmware_, path);
  ASSERT_EQ(copy.status, UploadCopy::Status::kMade) << copy.path;
  ASSERT_EQ(copy.path.compare(0, path.size(), path), 0) << copy.path;
  EXPECT_TRUE(IsUploadCopySuffix(copy.path, path.size()));
  EXPECT_EQ(fixtures::ReadAll(copy.path),
            Concat(std::vector<uint8_t>(firmware_.header, firmware_.header + kFirmwareHeaderSize), image));
  firmware_.file.close();
  // The copy outlives the call that made it. remove returns false when there is nothing to delete,
  // so this also confirms that the reported path is the real one.
  ASSERT_TRUE(std::filesystem::remove(std::filesystem::u8path(copy.path)));
}

TEST_F(FirmwareFileTest, ChecksumTextForms) {
  // SYSTEM=SAM3S4, PROGRAM=main, CRC=1 has the checksum 0x5A.
  for (const char* text : {"5A", "0x5a", "5A garbage", "  0X5a", "05a"}) {
    SCOPED_TRACE(text);
    // HeaderOf must not append its own HCRC here, since the text under test is already the last
    // entry. CRC=1 is chosen for its checksum 0x5A, which has a letter digit to try in both cases.
    std::vector<TagEntry> entries = {{"SYSTEM", "SAM3S4"}, {"PROGRAM", "main"}, {"CRC", "1"}, {"HCRC", text}};
    std::string line;
    EXPECT_TRUE(Load(folder_.Write("forms.tfw", HeaderOf(entries, false)), &line)) << line;
    EXPECT_TRUE(firmware_.checksumRead);
    EXPECT_EQ(firmware_.foundChecksum, 0x5Au);
    EXPECT_EQ(firmware_.computedChecksum, 0x5A);
  }
}

TEST_F(FirmwareFileTest, RewrittenHeader) {
  // The first two bytes of DATE are not valid UTF-8 and FLAG has an empty value; both must come
  // through the rewrite byte for byte.
  std::vector<TagEntry> entries = {
      {"SYSTEM", "SAM3S4"}, {"PROGRAM", "main"}, {"CRC", "1234"}, {"VRS", "02010005"}, {"DATE", "\xcf\xed 21.12.2026"},
      {"FLAG", ""}};
  const std::vector<uint8_t> image = Image(100);
  const std::string path = folder_.Write("fw.tfw", Concat(HeaderOf(entries), image));
  std::string line;
  ASSERT_TRUE(Load(path, &line)) << line;

  // The file's entries keep their order, its old HCRC is dropped, and the new entries go behind
  // them. The checksum is taken from this list as it stands at that point, so the later additions
  // must stay below it.
  std::vector<std::string> expected = {"SYSTEM=SAM3S4",
                                       "PROGRAM=main",
                                       "CRC=1234",
                                       "VRS=02010005",
                                       "DATE=\xcf\xed 21.12.2026",
                                       "FLAG=",
                                       "WDATE=" + AsctimeOf(kNow),
                                       "WINBLDVRS=1.1"};
  // The new checksum covers WDATE and WINBLDVRS but not BLDVRS.
  const uint8_t checksum = ChecksumOf(expected);
  expected.push_back("BLDVRS=");
  expected.push_back("HCRC=" + Hex2(checksum));

  // The result is held in two forms, the raw block and the sentTags table. Both are compared with
  // the same list, and then the whole block, so the zero fill behind the entries counts too.
  TTagTable sent;
  ASSERT_EQ(sent.ParseTags(firmware_.header), 0);
  EXPECT_EQ(Texts(sent), expected);
  EXPECT_EQ(Texts(firmware_.sentTags), expected);
  EXPECT_EQ(std::vector<uint8_t>(firmware_.header, firmware_.header + kFirmwareHeaderSize), RawBlock(Joined(expected)));
  EXPECT_EQ(firmware_.version, 0x02010005u);
  EXPECT_EQ(firmware_.fileSize, kFirmwareHeaderSize + image.size());
  // This is the checksum of the header as found in the file, over the entries before HCRC. It
  // differs in meaning from the one written into the new header, which also covers WDATE and
  // WINBLDVRS.
  EXPECT_EQ(firmware_.computedChecksum, ChecksumOf({"SYSTEM=SAM3S4", "PROGRAM=main", "CRC=1234", "VRS=02010005",
                                                    "DATE=\xcf\xed 21.12.2026", "FLAG="}));
  EXPECT_EQ(Texts(firmware_.fileTags).back(), "HCRC=" + Hex2(firmware_.computedChecksum));

  // The file is left open at the image.
  ASSERT_TRUE(firmware_.file.is_open());
  // Room for one byte more than the image: a read that still returns just image.size() bytes shows
  // that nothing follows it. The spare byte is left out of the comparison.
  std::vector<char> rest(image.size() + 1);
  firmware_.file.read(rest.data(), static_cast<std::streamsize>(rest.size()));
  ASSERT_EQ(firmware_.file.gcount(), static_cast<std::streamsize>(image.size()));
  EXPECT_EQ(std::vector<uint8_t>(rest.begin(), rest.end() - 1), image);
}

TEST_F(FirmwareFileTest, HeaderOnlyFileAndExistingWdate) {
  std::vector<TagEntry> entries = kRequired;
  entries.insert(entries.begin() + 1, {"WDATE", "file's own"});
  const std::string path = folder_.Write("only.tfw", HeaderOf(entries));
  std::string line;
  ASSERT_TRUE(Load(path, &line)) << line;
  EXPECT_EQ(firmware_.fileSize, 2048u);
  // Asked before the get below, because tellg answers -1 once a read has failed at the end of the
  // file.
  EXPECT_EQ(firmware_.file.tellg(), 2048);
  EXPECT_EQ(firmware_.file.get(), std::char_traits<char>::eof());

  TTagTable sent;
  ASSERT_EQ(sent.ParseTags(firmware_.header), 0);
  // FindTag counts from 1 and gives 0 for an absent name. With two WDATE entries it finds the
  // first, the file's own.
  EXPECT_EQ(sent.FindTag("WDATE"), 2);
  EXPECT_STREQ(sent.Value("WDATE"), "file's own");
  // Four entries from the file (SYSTEM, WDATE, PROGRAM, CRC) and four from the rewrite. EntryText
  // counts from 0, so 4 is the fifth entry, the added WDATE.
  ASSERT_EQ(sent.Count(), 8);
  EXPECT_EQ(std::string(sent.EntryText(4)), "WDATE=" + AsctimeOf(kNow));
}

TEST_F(FirmwareFileTest, LargestParsableHeaderGetsWdateAndWinbldvrsOnly) {
  std::vector<TagEntry> entries = kRequired;
  while (entries.size() < 62) entries.push_back({"T" + std::to_string(entries.size()), "v"});
  const std::string path = folder_.Write("full.tfw", HeaderOf(entries));  // 63 with HCRC
  std::string line;
  ASSERT_TRUE(Load(path, &line)) << line;

  // Without its HCRC the file brings 62 entries; WDATE and WINBLDVRS make 64 and fill the table.
  // BLDVRS and HCRC find no place, and the load passes all the same.
  ASSERT_EQ(firmware_.sentTags.Count(), TTagTable::kMaxEntries);
  EXPECT_EQ(std::string(firmware_.sentTags.EntryText(62)), "WDATE=" + AsctimeOf(kNow));
  EXPECT_EQ(std::string(firmware_.sentTags.EntryText(63)), "WINBLDVRS=1.1");
  EXPECT_EQ(firmware_.sentTags.FindTag("BLDVRS"), 0);
  EXPECT_EQ(firmware_.sentTags.FindTag("HCRC"), 0);
  // 64 entries: the block holds them all, and a parser stops at the 64th.
  TTagTable sent;
  // The result is 3 instead of 0, yet the table has kept all 64 entries, as the next comparison
  // shows.
  EXPECT_EQ(sent.ParseTags(firmware_.header), 3);
  EXPECT_EQ(Texts(sent), Texts(firmware_.sentTags));
}

TEST_F(FirmwareFileTest, VersionWord) {
  struct Case {
    const char* name;
    std::vector<TagEntry> extra;
    uint32_t version;
  };
  // A missing or unreadable VRS does not fail the load; the default version stands in. Digits are
  // hexadecimal even when they look decimal, so "3000001 beta" gives 0x03000001.
  const Case cases[] = {
      {"absent", {}, kDefaultFirmwareVersion},
      {"hexadecimal", {{"VRS", "0x0102000a"}}, 0x0102000Au},
      {"leading number", {{"VRS", "3000001 beta"}}, 0x03000001u},
      {"unreadable", {{"VRS", "none"}}, kDefaultFirmwareVersion},
      {"empty", {{"VRS", ""}}, kDefaultFirmwareVersion},
      {"wider than 32 bits", {{"VRS", "123456789"}}, kDefaultFirmwareVersion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TagEntry> entries = kRequired;
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    std::string line;
    ASSERT_TRUE(Load(folder_.Write("vrs.tfw", HeaderOf(entries)), &line)) << line;
    EXPECT_EQ(firmware_.version, c.version);
  }
}

TEST_F(FirmwareFileTest, SystemPrefixAndReuse) {
  // "SYSTEMX" satisfies the SYSTEM check: only the name's length is compared.
  std::vector<TagEntry> entries = {{"SYSTEMX", "abc"}, {"PROGRAM", "p"}, {"CRC", "c"}};
  std::string line;
  ASSERT_TRUE(Load(folder_.Write("prefix.tfw", Concat(HeaderOf(entries), Image(10))), &line)) << line;
  EXPECT_EQ(firmware_.fileSize, 2058u);

  // A later failed load leaves nothing of the earlier file behind.
  EXPECT_FALSE(Load(folder_.Path("missing.tfw"), &line));
  // The missing file cannot even be opened, so the clearing may not depend on having read
  // anything. The version goes back to its default, not to 0.
  EXPECT_EQ(firmware_.sentTags.Count(), 0);
  EXPECT_EQ(firmware_.fileTags.Count(), 0);
  EXPECT_EQ(firmware_.fileSize, 0u);
  EXPECT_EQ(firmware_.version, kDefaultFirmwareVersion);
  EXPECT_FALSE(firmware_.checksumComputed);
}

}  // namespace
