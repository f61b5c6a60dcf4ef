// The recorder's answers to a write, as tests inject them into the engine or
// expect them from the simulator (layouts in engine/bootloader_packets.h).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/bootloader_packets.h"
#include "ferro/le_bytes.h"

namespace kit {

// 80 C4 00, four zero bytes, token: the write start taken, with the token of
// the engine's request.
inline std::vector<uint8_t> WriteStartTaken(uint8_t token) {
  return {bootloader::kPacketStart, bootloader::kWriteStart, 0x00, 0, 0, 0, 0, token};
}

// 80 C4 01, offset (4): every byte before offset is held; then, when not 0,
// the bitmap (4) of the blocks held beyond the missing one at offset (bit k:
// block offset / 256 + k).
inline std::vector<uint8_t> WriteAck(uint32_t offset, uint32_t bitmap = 0) {
  std::vector<uint8_t> p = {bootloader::kPacketStart, bootloader::kWriteStart, 0x01, 0, 0, 0, 0};
  ferro::PutLe32(&p[3], offset);
  if (bitmap) {
    p.resize(p.size() + 4);
    ferro::PutLe32(&p[7], bitmap);
  }
  return p;
}

}  // namespace kit
