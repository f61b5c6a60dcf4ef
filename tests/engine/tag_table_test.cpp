/*
 * Checks how TTagTable turns a 2048-byte block of zero-terminated NAME=value entries into a table
 * and back, and how tables are searched, changed and copied. Most cases run through tables of
 * inputs that sit on either side of a limit: name length, entry count or the last bytes of the
 * block. Blocks are built with RawBlock and Joined, and Texts reads a table back whole, so an
 * entry left over, lost or out of order fails the comparison. Result 0 means success; the other
 * codes have their own meaning in each method.
 */
#include "engine/tag_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/fixtures.h"

using namespace std::string_literals;
using fixtures::Joined;
using fixtures::RawBlock;
using fixtures::Texts;

namespace {

// The numbered names T0, T1 and so on make each entry distinct, so a comparison also shows which
// ones were kept and in what order.
std::vector<std::string> Filler(size_t count) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < count; ++i) texts.push_back("T" + std::to_string(i) + "=v");
  return texts;
}

TEST(TagTableParse, TableOfBlocks) {
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    // 1 means an entry without a zero byte before the block ends, 2 a bad name, and 3 that no
    // empty entry could follow, either for lack of room or because the table is full.
    int result;
    // After an error the entries read before the bad one stay in the table, so a non-zero result
    // does not mean an empty table.
    std::vector<std::string> texts;   // entries left in the table
    std::vector<std::string> values;  // their values, when checked
  };
  const std::string sixteen = "ABCDEFGHIJKLMNOP";
  // "A=" plus 2045 characters plus the zero fill all 2048 bytes. One character fewer puts the zero
  // at offset 2046 and leaves byte 2047 as the empty entry.
  const std::string longValue(2045, 'x');
  // Literals with zeros inside need the s suffix; without it the string would stop at the first
  // zero and the bytes behind it would never reach the block.
  const Case cases[] = {
      {"valid",
       RawBlock(Joined({"SYSTEM=SAM3S4", "PROGRAM=main"}) + '\0'),
       0,
       {"SYSTEM=SAM3S4", "PROGRAM=main"},
       {"SAM3S4", "main"}},
      {"empty value, value holding '='",
       RawBlock(Joined({"BLDVRS=", "A1=b=c"}) + '\0'),
       0,
       {"BLDVRS=", "A1=b=c"},
       {"", "b=c"}},
      {"first byte zero", RawBlock(""), 0, {}, {}},
      {"bytes behind the empty entry are ignored", RawBlock("A=1\0\0garbage\xff"s, 0xFF), 0, {"A=1"}, {"1"}},
      {"16-letter name", RawBlock(Joined({sixteen + "=v"}) + '\0'), 0, {sixteen + "=v"}, {"v"}},
      {"17-letter name", RawBlock(Joined({"A=1", sixteen + "Q=v"}) + '\0'), 2, {"A=1"}, {}},
      {"name not followed by '='", RawBlock(Joined({"A-B=1"}) + '\0'), 2, {}, {}},
      {"entry starting with '='", RawBlock(Joined({"=x"}) + '\0'), 2, {}, {}},
      {"name with a blank", RawBlock(Joined({"A B=1"}) + '\0'), 2, {}, {}},
      {"name with a byte above 0x7F", RawBlock(Joined({"\xc0=1"}) + '\0'), 2, {}, {}},
      {"bare name gets an empty value", RawBlock(Joined({"FLAG", "A=1"}) + '\0'), 0, {"FLAG", "A=1"}, {"", "1"}},
      {"bare 16-letter name", RawBlock(Joined({sixteen}) + '\0'), 0, {sixteen}, {""}},
      {"bare 17-letter name", RawBlock(Joined({sixteen + "Q"}) + '\0'), 2, {}, {}},
      {"value of any non-zero bytes",
       RawBlock(Joined({"V=\x01\x7f\x80\xff =\t"}) + '\0'),
       0,
       {"V=\x01\x7f\x80\xff =\t"},
       {"\x01\x7f\x80\xff =\t"}},
      {"no zero byte in the whole block", RawBlock("", 'A'), 1, {}, {}},
      {"last entry without a zero byte", RawBlock("A=1\0B="s, 'x'), 1, {"A=1"}, {}},
      // Its zero byte is the block's last byte: no room is left for the empty entry.
      {"entry running to the end of the block", RawBlock("A=" + longValue + '\0'), 3, {"A=" + longValue}, {}},
      {"entry ending one byte earlier",
       RawBlock("A=" + longValue.substr(1) + '\0'),
       0,
       {"A=" + longValue.substr(1)},
       {}},
      {"63 entries", RawBlock(Joined(Filler(63)) + '\0'), 0, Filler(63), {}},
      // The table is then full and no empty entry is looked for.
      {"a 64th entry", RawBlock(Joined(Filler(65)) + '\0'), 3, Filler(64), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTagTable table;
    table.AddTag("OLD", "entry");  // parsing empties the table first
    EXPECT_EQ(table.ParseTags(c.block.data()), c.result);
    EXPECT_EQ(Texts(table), c.texts);
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(std::string(table.EntryValue(i)), c.values[i]) << i;
  }
}

TEST(TagTableSerialize, RoundTripAndZeroFill) {
  const std::vector<uint8_t> source = RawBlock(Joined({"SYSTEM=SAM3S4", "FLAG", "V=\x01\xff"}) + '\0');
  TTagTable table;
  ASSERT_EQ(table.ParseTags(source.data()), 0);
  // The 0xAA fill shows up any byte that SerializeTags fails to write. The comparison with source
  // also requires a bare FLAG to come back without an added '='.
  std::vector<uint8_t> block(TTagTable::kBlockSize, 0xAA);
  EXPECT_EQ(table.SerializeTags(block.data()), 0);
  EXPECT_EQ(block, source);

  TTagTable empty;
  EXPECT_EQ(empty.SerializeTags(block.data()), 0);
  EXPECT_EQ(block, RawBlock(""));
}

TEST(TagTableSerialize, EntriesThatDoNotFit) {
  struct Case {
    const char* name;
    std::vector<size_t> valueLengths;  // entries "A=" + that many x's
    // Result 1 means the next entry is too long for the room left, 2 that no room is left at all.
    // With lengths 1 and 2040 the entries take 4 and 2043 bytes, so a third would start at offset
    // 2047.
    int result;
    size_t writtenEntries;  // how many stand in the block, the rest being zeros
  };
  const Case cases[] = {
      // "A=" + 2044: 2046 characters end at offset 2046 and leave byte 2047 for the empty entry.
      {"largest single entry", {2044}, 0, 1},
      {"one byte longer", {2045}, 1, 0},
      // "A=x" takes offsets 0-3; the second entry may then have up to 2042 characters.
      {"second entry one byte too long", {1, 2041}, 1, 1},
      {"second entry that just fits", {1, 2040}, 0, 2},
      {"offset reached 2047 with entries left", {1, 2040, 0}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTagTable table;
    std::vector<std::string> texts;
    for (size_t length : c.valueLengths) {
      ASSERT_EQ(table.AddTag("A", std::string(length, 'x').c_str()), 0);
      texts.push_back("A=" + std::string(length, 'x'));
    }
    std::vector<uint8_t> block(TTagTable::kBlockSize, 0xAA);
    EXPECT_EQ(table.SerializeTags(block.data()), c.result);
    // Entries written before the failing one remain, and the rest of the block must be zeros, so
    // even a failed call leaves a block that ends properly.
    texts.resize(c.writtenEntries);
    EXPECT_EQ(block, RawBlock(Joined(texts)));
    EXPECT_EQ(block.back(), 0);
  }
}

TEST(TagTableFind, PrefixMatchInBlockOrder) {
  TTagTable table;
  ASSERT_EQ(table.ParseTags(RawBlock(Joined({"CRCX=1", "CRC=2", "SYSTEM=a", "WDATE=x", "WDATE=y"}) + '\0').data()), 0);
  // FindTag counts from 1 because 0 means not found, while EntryText and EntryValue count from 0.
  // Mixing them up reads the neighbouring entry.
  EXPECT_EQ(table.FindTag("CRC"), 1);  // only strlen("CRC") characters are compared
  EXPECT_STREQ(table.Value("CRC"), "1");
  // The '=' in the search text rules out longer names: CRCX differs at the fourth character, so
  // the second entry is found.
  EXPECT_EQ(table.FindTag("CRC="), 2);
  EXPECT_EQ(table.FindTag("SYSTEM"), 3);
  EXPECT_EQ(table.FindTag("WDATE"), 4);  // the first of two
  EXPECT_EQ(table.FindTag("system"), 0);
  EXPECT_EQ(table.FindTag("SYSTEMX"), 0);
  EXPECT_EQ(table.FindTag("HCRC"), 0);
  EXPECT_EQ(table.Value("HCRC"), nullptr);
  // Five entries have indexes 0 to 4, so 5 is the first one out of range and gives null.
  EXPECT_EQ(table.EntryText(5), nullptr);
  EXPECT_EQ(table.EntryValue(5), nullptr);
}

TEST(TagTableAdd, NamesAndLimits) {
  struct Case {
    const char* name;
    const char* tagName;
    int result;
  };
  // A name is 1 to 16 ASCII letters or digits. Any other, null included, gives 2 and leaves the
  // table empty, as the count check below confirms.
  const Case cases[] = {
      {"letters", "SYSTEM", 0},
      {"digits and both cases", "a1B2", 0},
      {"16 letters", "ABCDEFGHIJKLMNOP", 0},
      {"17 letters", "ABCDEFGHIJKLMNOPQ", 2},
      {"empty", "", 2},
      {"blank", "A B", 2},
      {"equals sign", "A=", 2},
      {"underscore", "A_B", 2},
      {"byte above 0x7F", "\xd0\x90", 2},
      {"null", nullptr, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTagTable table;
    EXPECT_EQ(table.AddTag(c.tagName, "v"), c.result);
    EXPECT_EQ(table.Count(), c.result == 0 ? 1 : 0);
    if (c.result == 0) {
      EXPECT_EQ(std::string(table.EntryText(0)), std::string(c.tagName) + "=v");
    }
  }

  TTagTable table;
  EXPECT_EQ(table.AddTag("A", "1"), 0);
  EXPECT_EQ(table.AddTag("A", "2"), 0);  // not replaced: appended
  // A null value is stored as an empty one, whereas a null name is refused.
  EXPECT_EQ(table.AddTag("E", nullptr), 0);
  EXPECT_EQ(Texts(table), (std::vector<std::string>{"A=1", "A=2", "E="}));
  EXPECT_STREQ(table.EntryValue(2), "");
  while (table.Count() < TTagTable::kMaxEntries) ASSERT_EQ(table.AddTag("F", "x"), 0);
  EXPECT_EQ(table.AddTag("G", "x"), 1);
  EXPECT_EQ(table.AddTag("bad name", "x"), 1);  // full is reported first
  EXPECT_EQ(table.Count(), TTagTable::kMaxEntries);
}

TEST(TagTableRemove, LaterEntriesMoveDown) {
  TTagTable table;
  for (const char* name : {"A", "B", "C", "D"}) table.AddTag(name, name);
  table.RemoveTag(1);
  EXPECT_EQ(Texts(table), (std::vector<std::string>{"A=A", "C=C", "D=D"}));
  EXPECT_STREQ(table.EntryValue(1), "C");
  // Three entries are left, so index 3 equals the count. The call must change nothing.
  table.RemoveTag(3);  // out of range
  EXPECT_EQ(table.Count(), 3);
  table.RemoveTag(2);
  // The new entry takes the place just freed at the end, and none of the removed D may show
  // through.
  table.AddTag("E", "e");
  EXPECT_EQ(Texts(table), (std::vector<std::string>{"A=A", "C=C", "E=e"}));
  EXPECT_STREQ(table.Value("E"), "e");
}

TEST(TagTableCopy, CopiesOwnTheirText) {
  TTagTable original;
  original.AddTag("A", "1");
  original.AddTag("FLAG", "");
  TTagTable copy(original);
  // The copy is read only after the original has lost and gained entries; text shared between the
  // two would show here.
  original.RemoveTag(0);
  original.AddTag("B", "2");
  EXPECT_EQ(Texts(copy), (std::vector<std::string>{"A=1", "FLAG="}));
  EXPECT_STREQ(copy.Value("A"), "1");

  TTagTable assigned;
  assigned.AddTag("OLD", "x");
  assigned = copy;
  // An assignment that cleared its own entries before copying would come out empty here.
  assigned = *&assigned;  // self-assignment keeps the entries
  EXPECT_EQ(Texts(assigned), Texts(copy));
  EXPECT_STREQ(assigned.EntryValue(1), "");
}

}  // namespace
