// The recorder's answers to a write, as tests inject them into the engine or
// expect them from the simulator (layouts in engine/bootloader_packets.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/bootloader_packets.h"
#include "ferro/le_bytes.h"

namespace kit {

// 80 C0, device id (2, big-endian), four zero bytes, count, 0: the list's
// header announcing count records.
inline std::vector<uint8_t> ListHeader(uint16_t deviceId, uint8_t count) {
  return {bootloader::kPacketStart,
          bootloader::kListHeader,
          uint8_t(deviceId >> 8),
          uint8_t(deviceId),
          0,
          0,
          0,
          0,
          count,
          0};
}

// 80 C1, record, chunk, count (the record's chunks), then data; chunk 0 has
// the record's version and size (4 each) before its data.
inline std::vector<uint8_t> ListChunk(uint8_t record, uint8_t chunk, uint8_t count, const std::string& data,
                                      uint32_t version = 0, uint32_t size = 0) {
  std::vector<uint8_t> p = {bootloader::kPacketStart, bootloader::kListChunk, record, chunk, count};
  if (chunk == 0) {
    p.resize(p.size() + 8);
    ferro::PutLe32(&p[1 + bootloader::kChunkZeroVersion], version);
    ferro::PutLe32(&p[1 + bootloader::kChunkZeroSize], size);
  }
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

// 80 CB, state | slot << 4, version (4), size (4): the recorder's report on
// the file it took.
inline std::vector<uint8_t> WriteReport(uint8_t state, unsigned slot, uint32_t version, uint32_t size) {
  std::vector<uint8_t> p = {
      bootloader::kPacketStart, bootloader::kWriteReport, uint8_t(state | slot << 4), 0, 0, 0, 0, 0, 0, 0, 0};
  ferro::PutLe32(&p[3], version);
  ferro::PutLe32(&p[7], size);
  return p;
}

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
