// TTagTable::ParseTags on any 2048-byte block: a firmware file's header or a
// record of the recorder's list. The input is the block (cut, or padded with
// 0xFF so that a short input does not end itself with zeros).
//
// Beyond memory safety: a block that parsed to its end writes back (SerializeTags)
// to a block that parses to the same entries, and every lookup of a parsed
// name finds an entry that begins with it.
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/tag_table.h"
#include "fuzz/fuzz_input.h"

namespace {

bool SameEntries(const TTagTable& a, const TTagTable& b) {
  if (a.Count() != b.Count()) return false;
  for (unsigned i = 0; i < a.Count(); ++i) {
    if (std::strcmp(a.EntryText(i), b.EntryText(i)) != 0) return false;
    if (std::strcmp(a.EntryValue(i), b.EntryValue(i)) != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t block[TTagTable::kBlockSize];
  std::memset(block, 0xFF, sizeof block);
  std::memcpy(block, data, size < sizeof block ? size : sizeof block);

  TTagTable table;
  const int result = table.ParseTags(block);
  FUZZ_CHECK(result >= 0 && result <= 3);
  FUZZ_CHECK(table.Count() <= TTagTable::kMaxEntries);  // a 64th entry stays, and fills the table
  FUZZ_CHECK(table.EntryText(table.Count()) == nullptr);

  for (unsigned i = 0; i < table.Count(); ++i) {
    const char* text = table.EntryText(i);
    const char* value = table.EntryValue(i);
    FUZZ_CHECK(text && value && value >= text && value <= text + std::strlen(text));
    // The name is what precedes '=' (or the whole entry when there is none).
    size_t nameLength = value > text && value[-1] == '=' ? size_t(value - text - 1) : std::strlen(text);
    FUZZ_CHECK(nameLength >= 1 && nameLength <= TTagTable::kMaxNameLength);
    std::string name(text, nameLength);
    const uint16_t found = table.FindTag(name.c_str());
    FUZZ_CHECK(found >= 1 && found <= i + 1);
    FUZZ_CHECK(std::strncmp(table.EntryText(found - 1u), name.c_str(), nameLength) == 0);
  }

  TTagTable copy(table);
  FUZZ_CHECK(SameEntries(table, copy));

  if (result == 0) {
    uint8_t written[TTagTable::kBlockSize];
    FUZZ_CHECK(table.SerializeTags(written) == 0);
    TTagTable again;
    FUZZ_CHECK(again.ParseTags(written) == 0);
    FUZZ_CHECK(SameEntries(table, again));
  }

  // Editing a parsed table keeps it consistent: the first entry goes, a new one comes.
  copy.RemoveTag(0);
  FUZZ_CHECK(copy.Count() == (table.Count() ? table.Count() - 1 : 0));
  FUZZ_CHECK(copy.AddTag("FUZZ", "1") == 0);
  FUZZ_CHECK(copy.Value("FUZZ") != nullptr);
  return 0;
}
