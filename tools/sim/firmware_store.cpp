/*
 * Holds firmware images in a fixed array of slots and, once a directory is attached, mirrors them
 * there as slot files plus a manifest. Images come from the demo table, from Put and PutFile, or
 * from a manifest that Attach reads back. PutFile and Erase change memory first and save
 * afterwards, so they still return true when only the saving failed. Whether an image is saved
 * depends on its fields: demo >= 0 gives a manifest line alone, a non-null file gives a line and a
 * slot file, and neither gives nothing.
 */
#include "tools/sim/firmware_store.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/firmware_file.h"

namespace sim {
namespace {

// The index in kDemos, not slot, is the number that a manifest line carries after "demo". The two
// differ from the third entry on: demo 2 starts out in slot 3. Reordering the table would
// therefore change what saved manifests mean.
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
  // The text comes to 1644 characters: 21 for the opening, nine items of 67 and fifteen of 68.
  // Together with the other tags it has to fit the 2048-byte block, so there is room for only a
  // few more items.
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
  // BLDVRS must be the last tag added before this line, because Count() - 1 is what leaves it out
  // of the checksum. Without notes there are eight tags here and seven are covered; with notes,
  // nine and eight.
  std::snprintf(hcrc, sizeof hcrc, "%02x", HeaderChecksum(tags, tags.Count() - 1u));
  tags.AddTag("HCRC", hcrc);
  tags.SerializeTags(block);
}

}  // namespace

FirmwareStore FirmwareStore::WithDemoImages() {
  FirmwareStore store;
  for (unsigned i = 0; i < kDemoImages; ++i) {
    const Demo& d = kDemos[i];
    uint8_t block[TTagTable::kBlockSize];
    BuildDemoBlock(d, block);
    Image image;
    std::memcpy(image.block.data(), block, sizeof block);
    image.version = d.version;
    image.size = d.size;
    image.serial = store.nextSerial_++;
    image.demo = static_cast<int>(i);
    store.slots_[d.slot] = image;
  }
  return store;
}

// The pointer aims into slots_ itself, so it holds only until that slot is erased or Attach
// replaces the contents.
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

bool FirmwareStore::PutFile(unsigned slot, uint32_t version, File file, std::string* saveError) {
  if (saveError) saveError->clear();
  // Everything is checked before a serial is drawn or a slot touched. The lower size limit also
  // keeps the header copy below within the file.
  if (slot >= kSlots || slots_[slot] || !file || file->size() < TTagTable::kBlockSize || file->size() > kCapacity)
    return false;
  Image image;
  std::copy(file->begin(), file->begin() + TTagTable::kBlockSize, image.block.begin());
  image.version = version;
  image.size = static_cast<uint32_t>(file->size());
  image.serial = nextSerial_++;
  image.file = std::move(file);
  slots_[slot] = std::move(image);
  if (!dir_.empty()) {
    std::string error;
    // The slot file goes first, so the manifest never names a file that has not been fully
    // written. If either step fails the image stays in its slot and the text goes to saveError,
    // when the caller gave one.
    if (!SaveSlotFile(slot, &error) || !SaveManifest(&error)) {
      if (saveError) *saveError = error;
    }
  }
  return true;
}

bool FirmwareStore::Erase(unsigned slot, std::string* saveError) {
  if (saveError) saveError->clear();
  if (slot >= kSlots || !slots_[slot]) return false;
  // Read before reset() destroys the image. Demo and header-only images have no slot file to
  // remove.
  const bool hadFile = slots_[slot]->file != nullptr;
  slots_[slot].reset();
  if (!dir_.empty()) {
    std::string error;
    // The manifest first: a slot file without a manifest line is never read.
    if (SaveManifest(&error) && hadFile) {
      // Reached only when the new manifest is in place; after a failed save the old one still
      // names the file, so the file has to stay. A file that is already gone leaves ec clear and
      // counts as removed.
      std::error_code ec;
      std::filesystem::remove(std::filesystem::path(dir_) / SlotFileName(slot), ec);
      if (ec) error = "cannot remove " + SlotFileName(slot) + ": " + ec.message();
    }
    if (saveError) *saveError = error;
  }
  return true;
}

unsigned FirmwareStore::Count() const {
  unsigned n = 0;
  for (const auto& s : slots_) n += s ? 1 : 0;
  return n;
}

int FirmwareStore::FreeSlot() const {
  for (unsigned slot = 0; slot < kSlots; ++slot)
    if (!slots_[slot]) return static_cast<int>(slot);
  return -1;
}

// Demo images count with their table sizes although their bytes are not held: the four together
// give 1090816.
uint64_t FirmwareStore::UsedBytes() const {
  uint64_t n = 0;
  for (const auto& s : slots_) n += s ? s->size : 0;
  return n;
}

std::string FirmwareStore::SlotFileName(unsigned slot) { return "slot" + std::to_string(slot) + ".tfw"; }

namespace {

namespace fs = std::filesystem;

// Writes bytes beside path and renames them over it.
bool WriteReplacing(const fs::path& path, const void* bytes, size_t length, std::string* error) {
  fs::path part = path;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    // Closed before the check, because buffered bytes may fail to reach the disk only at this
    // point. The rename below must not put a short file over a good one.
    out.close();
    if (!out) {
      *error = "cannot write " + part.filename().u8string();
      return false;
    }
  }
  std::error_code ec;
  fs::rename(part, path, ec);
  if (ec) {
    *error = "cannot rename " + part.filename().u8string() + ": " + ec.message();
    fs::remove(part, ec);
    return false;
  }
  return true;
}

bool ParseNumber(const std::string& text, int base, uint64_t max, uint64_t* value) {
  // Ten characters at most keep strtoull from overflowing: 9999999999 and ten hex digits, below
  // 2^40, both fit 64 bits. The digit check then refuses what strtoull would accept, such as a
  // sign, leading spaces or "0x1f". *value is written only on success.
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
      return false;
  const uint64_t v = std::strtoull(text.c_str(), nullptr, base);
  if (v > max) return false;
  *value = v;
  return true;
}

}  // namespace

bool FirmwareStore::SaveManifest(std::string* error) const {
  std::string text =
      "# bootkiv-sim firmware store: slot, then \"demo\" and its number, or \"image\", version (hex) and size\n";
  for (unsigned slot = 0; slot < kSlots; ++slot) {
    if (!slots_[slot]) continue;
    const Image& image = *slots_[slot];
    char line[64];
    if (image.demo >= 0)
      std::snprintf(line, sizeof line, "%u demo %d\n", slot, image.demo);
    else if (image.file)
      std::snprintf(line, sizeof line, "%u image %08x %u\n", slot, static_cast<unsigned>(image.version),
                    static_cast<unsigned>(image.size));
    else
      continue;  // a header-only image of a test: nothing to keep
    text += line;
  }
  return WriteReplacing(fs::u8path(dir_) / kManifestName, text.data(), text.size(), error);
}

bool FirmwareStore::SaveSlotFile(unsigned slot, std::string* error) const {
  // The slot must be filled and its file non-null; both callers make sure of that first.
  const Image& image = *slots_[slot];
  return WriteReplacing(fs::u8path(dir_) / SlotFileName(slot), image.file->data(), image.file->size(), error);
}

bool FirmwareStore::Attach(const std::string& dir, std::string* error) {
  std::error_code ec;
  if (dir.empty()) {
    *error = "no directory named";
    return false;
  }
  const fs::path root = fs::u8path(dir);
  if (!fs::exists(root, ec)) fs::create_directory(root, ec);
  if (ec || !fs::is_directory(root, ec)) {
    *error = "'" + dir + "' is not a directory that can be used" + (ec ? ": " + ec.message() : std::string());
    return false;
  }
  const fs::path manifest = root / kManifestName;
  if (!fs::exists(manifest, ec)) {
    // Set before saving, since SaveSlotFile and SaveManifest build their paths from dir_, and
    // cleared again on failure so that the store does not count as attached.
    dir_ = dir;
    for (unsigned slot = 0; slot < kSlots; ++slot) {
      if (slots_[slot] && slots_[slot]->file && !SaveSlotFile(slot, error)) {
        dir_.clear();
        return false;
      }
    }
    if (!SaveManifest(error)) {
      dir_.clear();
      return false;
    }
    return true;
  }

  std::ifstream in(manifest, std::ios::binary);
  if (!in) {
    *error = "cannot read " + std::string(kManifestName) + " in '" + dir + "'";
    return false;
  }
  const FirmwareStore demos = WithDemoImages();
  // Lines are loaded into a separate store, so any early return leaves this one as it was. Its
  // dir_ is empty, so PutFile on it writes nothing back to disk.
  FirmwareStore loaded;
  std::string line;
  unsigned number = 0;
  uint64_t used = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::string where = std::string(kManifestName) + " line " + std::to_string(number);
    std::istringstream words(line);
    std::string slotText, kind, a, b, extra;
    // Missing words stay empty and a surplus one lands in extra, which is how the checks below
    // tell a line of the wrong length.
    words >> slotText >> kind >> a >> b >> extra;
    uint64_t slot = 0, first = 0, second = 0;
    if (!ParseNumber(slotText, 10, kSlots - 1, &slot) || loaded.slots_[slot]) {
      *error = where + ": not a free slot number";
      return false;
    }
    if (kind == "demo" && b.empty() && ParseNumber(a, 10, kDemoImages - 1, &first)) {
      // The number picks a table entry, and that entry's slot finds the image in demos. The line
      // "6 demo 2" thus copies the image from demo slot 3 into slot 6.
      Image image = *demos.Get(kDemos[first].slot);
      used += image.size;
      loaded.slots_[slot] = image;
      continue;
    }
    if (kind != "image" || !extra.empty() || !ParseNumber(a, 16, UINT32_MAX, &first) ||
        !ParseNumber(b, 10, kCapacity, &second) || second < TTagTable::kBlockSize) {
      *error = where + ": not understood";
      return false;
    }
    const fs::path file = root / SlotFileName(static_cast<unsigned>(slot));
    // Comparing lengths before reading catches a cut or replaced file. The size was already held
    // to kCapacity, which bounds the buffer allocated below.
    const uintmax_t length = fs::file_size(file, ec);
    if (ec || length != second) {
      *error = where + ": " + SlotFileName(static_cast<unsigned>(slot)) + " is missing or not " +
               std::to_string(second) + " bytes long";
      return false;
    }
    auto bytes = std::make_shared<std::vector<uint8_t>>(second);
    std::ifstream image(file, std::ios::binary);
    image.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(second));
    if (!image || static_cast<uint64_t>(image.gcount()) != second) {
      *error = where + ": cannot read " + SlotFileName(static_cast<unsigned>(slot));
      return false;
    }
    std::string ignored;
    loaded.PutFile(static_cast<unsigned>(slot), static_cast<uint32_t>(first), std::move(bytes), &ignored);
    used += second;
  }
  // Each image passed the limit alone, but the sum can still exceed it: two of 5242880 bytes make
  // 10485760, above 8388608.
  if (used > kCapacity) {
    *error =
        std::string(kManifestName) + ": the images take more than the store's " + std::to_string(kCapacity) + " bytes";
    return false;
  }
  slots_ = std::move(loaded.slots_);
  // Serials of this store's own counter, so no record listed earlier matches a loaded image.
  for (auto& s : slots_)
    if (s) s->serial = nextSerial_++;
  dir_ = dir;
  return true;
}

size_t FirmwareStore::ListedLength(const std::array<uint8_t, TTagTable::kBlockSize>& block) {
  size_t offset = 0;
  // Each turn steps over one zero-terminated entry. For "A", 0, "B", 0, 0 the offset goes 0, 2, 4,
  // finds the empty entry there and the result is 5. A block that starts with zero gives 1.
  while (offset < block.size() && block[offset] != 0) {
    const void* end = std::memchr(block.data() + offset, 0, block.size() - offset);
    if (!end) return block.size();
    offset = static_cast<size_t>(static_cast<const uint8_t*>(end) - block.data()) + 1;
  }
  return offset < block.size() ? offset + 1 : block.size();
}

}  // namespace sim
