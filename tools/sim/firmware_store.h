// The simulated recorder's firmware store: 8 slots, each empty or holding one
// image's 2048-byte tag block with its version and size words. Only the headers
// are kept; nothing the engine asks for needs the image bytes.
//
// Every image put into a slot gets a serial number of its own, so that a record
// of a list sent earlier can tell whether its slot still holds the same image.
// Not thread-safe: the core's thread owns it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/tag_table.h"

namespace sim {

class FirmwareStore {
 public:
  static constexpr unsigned kSlots = 8;

  struct Image {
    std::array<uint8_t, TTagTable::kBlockSize> block{};
    uint32_t version = 0;
    uint32_t size = 0;
    uint32_t serial = 0;  // set by Put
  };

  // Slots 0, 1, 3 and 5 hold demo images (one with a tag block long enough to
  // need several list chunks); the others are empty.
  static FirmwareStore WithDemoImages();
  static constexpr unsigned kDemoImages = 4;

  // nullptr for an empty slot or one out of range.
  const Image* Get(unsigned slot) const;
  // Into the lowest empty slot; returns that slot, or -1 when all are full.
  int Put(const uint8_t (&block)[TTagTable::kBlockSize], uint32_t version, uint32_t size);
  // False when the slot was empty or out of range.
  bool Erase(unsigned slot);
  unsigned Count() const;

  // The bytes of a block that the list sends: its entries up to and including
  // the empty entry that ends them (the whole block when none does). What lies
  // behind is zero or ignored, and the engine zero-fills what it does not get.
  static size_t ListedLength(const std::array<uint8_t, TTagTable::kBlockSize>& block);

 private:
  std::array<std::optional<Image>, kSlots> slots_;
  uint32_t nextSerial_ = 1;
};

}  // namespace sim
