#include "tools/sim/firmware_store.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/firmware_file.h"

namespace sim {
namespace {

struct Demo {
  unsigned slot;
  const char* system;
  const char* program;
  const char* crc;
  uint32_t version;
  const char* date;
  const char* writeDate;
  uint32_t size;
  bool notes;  // a long NOTES tag, so that the record spans several list chunks
};

const Demo kDemos[FirmwareStore::kDemoImages] = {
    {0, "SAM3S4", "KIV main unit", "8c1f03a2", 0x01020003, "Tue Feb 10 09:12:44 2026", "Mon Mar  2 14:05:10 2026",
     183296, false},
    {1, "SAM3S4(2)", "KIV interface unit", "5d0e77c1", 0x01010007, "Wed Jan 21 16:40:02 2026",
     "Mon Mar  2 14:07:31 2026", 96512, false},
    {3, "DSP1", "Signal processing", "e3a90b14", 0x02000010, "Fri Feb 27 11:58:19 2026", "Tue Mar  3 08:30:55 2026",
     412160, true},
    {5, "DSP1", "Signal processing", "4f6c2d08", 0x0105000c, "Thu Nov 13 10:21:37 2025", "Fri Nov 14 17:02:48 2025",
     398848, false},
};

std::string Notes() {
  std::string notes = "Changes since 1.5.12:";
  for (int i = 1; i <= 24; ++i)
    notes += " " + std::to_string(i) + ") filter bank and trigger thresholds retuned for channel group " +
             std::to_string(i % 6 + 1) + ";";
  return notes;
}

// The header as the engine leaves it after a write: the file's tags, then
// WDATE, WINBLDVRS and BLDVRS, and HCRC over all of them but BLDVRS.
void BuildDemoBlock(const Demo& d, uint8_t (&block)[TTagTable::kBlockSize]) {
  char version[16];
  std::snprintf(version, sizeof version, "%08x", static_cast<unsigned>(d.version));
  TTagTable tags;
  tags.AddTag("SYSTEM", d.system);
  tags.AddTag("PROGRAM", d.program);
  tags.AddTag("CRC", d.crc);
  tags.AddTag("VRS", version);
  tags.AddTag("DATE", d.date);
  if (d.notes) tags.AddTag("NOTES", Notes().c_str());
  tags.AddTag("WDATE", d.writeDate);
  tags.AddTag("WINBLDVRS", "1.1");
  tags.AddTag("BLDVRS", "");
  char hcrc[4];
  std::snprintf(hcrc, sizeof hcrc, "%02x", HeaderChecksum(tags, tags.Count() - 1u));
  tags.AddTag("HCRC", hcrc);
  tags.SerializeTags(block);
}

}  // namespace

FirmwareStore FirmwareStore::WithDemoImages() {
  FirmwareStore store;
  for (const Demo& d : kDemos) {
    uint8_t block[TTagTable::kBlockSize];
    BuildDemoBlock(d, block);
    Image image;
    std::memcpy(image.block.data(), block, sizeof block);
    image.version = d.version;
    image.size = d.size;
    image.serial = store.nextSerial_++;
    store.slots_[d.slot] = image;
  }
  return store;
}

const FirmwareStore::Image* FirmwareStore::Get(unsigned slot) const {
  if (slot >= kSlots || !slots_[slot]) return nullptr;
  return &*slots_[slot];
}

int FirmwareStore::Put(const uint8_t (&block)[TTagTable::kBlockSize], uint32_t version, uint32_t size) {
  for (unsigned slot = 0; slot < kSlots; ++slot) {
    if (slots_[slot]) continue;
    Image image;
    std::memcpy(image.block.data(), block, sizeof block);
    image.version = version;
    image.size = size;
    image.serial = nextSerial_++;
    slots_[slot] = image;
    return static_cast<int>(slot);
  }
  return -1;
}

bool FirmwareStore::Erase(unsigned slot) {
  if (slot >= kSlots || !slots_[slot]) return false;
  slots_[slot].reset();
  return true;
}

unsigned FirmwareStore::Count() const {
  unsigned n = 0;
  for (const auto& s : slots_) n += s ? 1 : 0;
  return n;
}

size_t FirmwareStore::ListedLength(const std::array<uint8_t, TTagTable::kBlockSize>& block) {
  size_t offset = 0;
  while (offset < block.size() && block[offset] != 0) {
    const void* end = std::memchr(block.data() + offset, 0, block.size() - offset);
    if (!end) return block.size();
    offset = static_cast<size_t>(static_cast<const uint8_t*>(end) - block.data()) + 1;
  }
  return offset < block.size() ? offset + 1 : block.size();
}

}  // namespace sim
