/*
 * Holds text entries and moves them to and from a fixed-size block. ParseTags cuts a block into
 * entries, AddTag and RemoveTag change them, and SerializeTags writes them back. Each entry keeps
 * its whole text on the heap plus the offset where its value begins, so lookups return pointers
 * into that text and copy nothing. The first count_ entries hold text, and the methods that change
 * the table keep this so.
 */
#include "engine/tag_table.h"

#include <cstring>
#include <utility>

namespace {

// One below kMaxEntries, so the 64th entry still has room when ParseTags stores it and then
// returns 3.
constexpr uint16_t kMaxParsedEntries = 63;

// ASCII only: the C library's isalnum depends on the locale and takes no negative chars.
bool IsNameChar(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

TTagTable::TTagTable(const TTagTable& other) { *this = other; }

TTagTable& TTagTable::operator=(const TTagTable& other) {
  if (this == &other) return *this;
  Clear();
  for (unsigned i = 0; i < other.count_; ++i) {
    const char* text = other.entries_[i].text.get();
    Append(text, std::strlen(text), other.entries_[i].valueOffset);
  }
  return *this;
}

TTagTable::~TTagTable() = default;

void TTagTable::Clear() {
  for (unsigned i = 0; i < count_; ++i) {
    entries_[i].text.reset();
    entries_[i].valueOffset = 0;
  }
  count_ = 0;
}

bool TTagTable::Append(const char* text, size_t length, size_t valueOffset) {
  if (count_ >= kMaxEntries) return false;
  Entry& entry = entries_[count_];
  entry.text.reset(new char[length + 1]);
  std::memcpy(entry.text.get(), text, length);
  entry.text[length] = '\0';
  entry.valueOffset = valueOffset <= length ? valueOffset : length;
  ++count_;
  return true;
}

int TTagTable::ParseTags(const uint8_t* block) {
  Clear();
  size_t offset = 0;
  for (;;) {
    // Reached when the last entry's zero byte is the block's last byte, which leaves no room for
    // the empty entry.
    if (offset >= kBlockSize) return 3;
    if (block[offset] == 0) return 0;
    const uint8_t* start = block + offset;
    const void* zero = std::memchr(start, 0, kBlockSize - offset);
    if (!zero) return 1;
    const size_t length = static_cast<const uint8_t*>(zero) - start;

    // The scan stops after 16 characters, so a longer name has a letter or digit where the = is
    // expected and is refused.
    size_t p = 0;
    while (p < kMaxNameLength && p < length && IsNameChar(start[p])) ++p;
    if (p == 0) return 2;
    // An entry that is a bare name keeps an empty value: it points at the entry's zero byte.
    size_t valueOffset = length;
    if (p < length) {
      if (start[p] != '=') return 2;
      valueOffset = p + 1;
    }
    Append(reinterpret_cast<const char*>(start), length, valueOffset);
    offset += length + 1;
    if (count_ > kMaxParsedEntries) return 3;
  }
}

int TTagTable::SerializeTags(uint8_t* block) const {
  size_t offset = 0;
  int result = 0;
  for (unsigned i = 0; i < count_; ++i) {
    // The last byte of the block is kept for the empty entry that ends the sequence.
    if (offset >= kBlockSize - 1) {
      result = 2;
      break;
    }
    const char* text = entries_[i].text.get();
    const size_t length = std::strlen(text);
    // At offset 2000 a text of 46 characters still fits and moves offset to 2047; one of 47 would
    // take the closing byte.
    if (length >= kBlockSize - 1 - offset) {
      result = 1;
      break;
    }
    std::memcpy(block + offset, text, length + 1);
    offset += length + 1;
  }
  std::memset(block + offset, 0, kBlockSize - offset);
  return result;
}

uint16_t TTagTable::FindTag(const char* name) const {
  if (!name) return 0;
  const size_t length = std::strlen(name);
  for (unsigned i = 0; i < count_; ++i) {
    // A prefix is enough: VER also finds an earlier VERSION=1. The result is one above the array
    // index, which leaves 0 for not found.
    if (std::strncmp(entries_[i].text.get(), name, length) == 0) return static_cast<uint16_t>(i + 1);
  }
  return 0;
}

const char* TTagTable::EntryText(unsigned index) const { return index < count_ ? entries_[index].text.get() : nullptr; }

const char* TTagTable::EntryValue(unsigned index) const {
  return index < count_ ? entries_[index].text.get() + entries_[index].valueOffset : nullptr;
}

const char* TTagTable::Value(const char* name) const {
  const uint16_t index = FindTag(name);
  return index ? EntryValue(index - 1u) : nullptr;
}

int TTagTable::AddTag(const char* name, const char* value) {
  if (count_ >= kMaxEntries) return 1;
  if (!name) return 2;
  const size_t nameLength = std::strlen(name);
  if (nameLength == 0 || nameLength > kMaxNameLength) return 2;
  for (size_t i = 0; i < nameLength; ++i) {
    if (!IsNameChar(static_cast<uint8_t>(name[i]))) return 2;
  }
  if (!value) value = "";
  const size_t valueLength = std::strlen(value);
  // Names already present are not looked for; a second entry of the same name goes behind the
  // first, which FindTag keeps returning.
  Entry& entry = entries_[count_];
  entry.text.reset(new char[nameLength + 1 + valueLength + 1]);
  std::memcpy(entry.text.get(), name, nameLength);
  entry.text[nameLength] = '=';
  std::memcpy(entry.text.get() + nameLength + 1, value, valueLength + 1);
  entry.valueOffset = nameLength + 1;
  ++count_;
  return 0;
}

void TTagTable::RemoveTag(unsigned index) {
  if (index >= count_) return;
  for (unsigned i = index; i + 1 < count_; ++i) entries_[i] = std::move(entries_[i + 1]);
  --count_;
  // After the shift the last slot is spare; when the last entry itself was removed, this is what
  // frees its text.
  entries_[count_].text.reset();
  entries_[count_].valueOffset = 0;
}
