// The simulated recorder's firmware store: 8 slots, each empty or holding one
// image's 2048-byte tag block with its version and size words and, for an image
// written to the recorder, the whole file as received (header included). The
// demo images have headers only; nothing the engine asks for needs their bytes.
//
// Every image put into a slot gets a serial number of its own, so that a record
// of a list sent earlier can tell whether its slot still holds the same image.
//
// Attached to a directory (Attach), the store lives there across runs: a
// manifest kManifestName names each slot's contents (a demo image by number, or
// a written image with its version and size) and a written image's file is
// "slot<N>.tfw". Every Put and Erase writes through at once, each file written
// beside its final name and renamed over it, so a run killed midway leaves the
// old state or the new. No name comes from outside: nothing is read or written
// beyond those nine names in that directory.
// Not thread-safe: the core's thread owns it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/tag_table.h"

namespace sim {

class FirmwareStore {
 public:
  static constexpr unsigned kSlots = 8;
  // Bytes the images of all slots may take together (the list header tells it).
  static constexpr uint32_t kCapacity = 8u << 20;
  static constexpr const char* kManifestName = "slots.txt";

  using File = std::shared_ptr<const std::vector<uint8_t>>;

  struct Image {
    std::array<uint8_t, TTagTable::kBlockSize> block{};
    uint32_t version = 0;
    uint32_t size = 0;
    uint32_t serial = 0;  // set by Put
    int demo = -1;        // which demo image, or -1
    File file;            // the whole file as written (size bytes); null for a demo image
  };

  // Slots 0, 1, 3 and 5 hold demo images (one with a tag block long enough to
  // need several list chunks); the others are empty.
  static FirmwareStore WithDemoImages();
  static constexpr unsigned kDemoImages = 4;

  // nullptr for an empty slot or one out of range.
  const Image* Get(unsigned slot) const;
  // A header-only image, as the demo images are, into the lowest empty slot;
  // returns that slot, or -1 when all are full. Kept in memory only, never saved.
  int Put(const uint8_t (&block)[TTagTable::kBlockSize], uint32_t version, uint32_t size);
  // A written file (the header's 2048 bytes at least, kCapacity at most; its
  // size is the image's) into an empty slot. False, with nothing changed, when
  // the slot is out of range or taken or the file's size does not fit. When
  // attached, a failure to save sets *saveError (the image stays in memory for
  // this run) and leaves it empty otherwise.
  bool PutFile(unsigned slot, uint32_t version, File file, std::string* saveError);
  // False when the slot was empty or out of range. When attached, the slot's
  // file and the manifest are updated; a failure sets *saveError (when given).
  bool Erase(unsigned slot, std::string* saveError = nullptr);
  unsigned Count() const;
  // The lowest empty slot, or -1.
  int FreeSlot() const;
  // Bytes of all images together.
  uint64_t UsedBytes() const;

  // Keeps the store in dir from now on (created when missing, its parent must
  // exist). With a manifest there, the slots are loaded from it; otherwise the
  // current slots are saved. False with *error set when dir cannot be used or
  // what it holds is not a store's (a slot file missing, of a wrong size, a
  // manifest line not understood); the store is then unchanged and not attached.
  bool Attach(const std::string& dir, std::string* error);
  const std::string& Directory() const { return dir_; }
  // The file name (in Directory) of a written image in slot.
  static std::string SlotFileName(unsigned slot);

  // The bytes of a block that the list sends: its entries up to and including
  // the empty entry that ends them (the whole block when none does). What lies
  // behind is zero or ignored, and the engine zero-fills what it does not get.
  static size_t ListedLength(const std::array<uint8_t, TTagTable::kBlockSize>& block);

 private:
  bool SaveManifest(std::string* error) const;
  bool SaveSlotFile(unsigned slot, std::string* error) const;

  std::array<std::optional<Image>, kSlots> slots_;
  uint32_t nextSerial_ = 1;
  std::string dir_;  // empty: not attached
};

}  // namespace sim
