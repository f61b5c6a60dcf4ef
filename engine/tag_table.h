// A table of NAME=VALUE text entries read from or written to a 2048-byte tag
// block: the header of a firmware file and each record of the recorder's list.
//
// Block format: entries of NAME=VALUE and one zero byte each, from offset 0,
// ended by an empty entry (a lone zero byte); NAME is 1-16 ASCII letters or
// digits, VALUE any bytes but zero. At most 63 entries are accepted in a block.
//
// The table owns the text of its entries. Values are returned as zero-terminated
// text that stays valid until the table changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class TTagTable {
 public:
  static constexpr size_t kBlockSize = 2048;
  static constexpr uint16_t kMaxEntries = 64;
  static constexpr size_t kMaxNameLength = 16;

  TTagTable() = default;
  TTagTable(const TTagTable& other);
  TTagTable& operator=(const TTagTable& other);
  ~TTagTable();

  // Empties the table and reads a kBlockSize block. 0: ended by an empty entry;
  // 1: an entry without a zero byte before the block's end; 2: an invalid name;
  // 3: a 64th entry, or the block's end without an empty entry. Entries read
  // before an error stay.
  int ParseTags(const uint8_t* block);
  // Writes the entries into a kBlockSize block, zero-filled behind them. 0: all
  // written; 1: an entry did not fit (zero from its offset on); 2: the offset
  // reached 2047 with entries left.
  int SerializeTags(uint8_t* block) const;

  // 1-based index of the first entry whose text begins with name, or 0.
  uint16_t FindTag(const char* name) const;
  uint16_t Count() const { return count_; }
  // nullptr when index (0-based) is out of range.
  const char* EntryText(unsigned index) const;
  const char* EntryValue(unsigned index) const;
  // Through FindTag; nullptr when absent.
  const char* Value(const char* name) const;

  // 0 added; 1 the table is full (64 entries); 2 the name is not 1-16 letters or digits.
  int AddTag(const char* name, const char* value);
  // Later entries move down; an index out of range changes nothing.
  void RemoveTag(unsigned index);

 private:
  struct Entry {
    std::unique_ptr<char[]> text;  // NAME=VALUE and its zero byte
    size_t valueOffset = 0;        // where VALUE begins inside text
  };
  void Clear();
  bool Append(const char* text, size_t length, size_t valueOffset);

  Entry entries_[kMaxEntries];
  uint16_t count_ = 0;
};
