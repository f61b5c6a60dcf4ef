// Bootloader packets: every packet on the link is 0x80, a code, then the
// code's bytes. Numbers are little-endian, except the device identifier of the
// list header (big-endian). Below, a packet is seen from its code: byte 0 is
// the code and L counts the bytes from the code to the end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ferro/le_bytes.h"

namespace bootloader {

// The bootloader's UDP port: the window's, and the command line's and the
// simulator's default.
constexpr uint16_t kUdpPort = 3000;

constexpr uint8_t kPacketStart = 0x80;
constexpr uint8_t kOpenGreeting = 0x81;   // network only: 0x81, local port low, high
constexpr uint8_t kCloseGreeting = 0x82;  // network only: 0x82, local port low, high

// Codes; the same code serves a request and its answer.
constexpr uint8_t kLogin = 0x44;         // request: 0x00 | response: 0x01, R ^ C (4) | answer: challenge C (4), ...
constexpr uint8_t kParamWrite = 0x8B;    // parameter (2), value (3): the session token
constexpr uint8_t kParamAnswer = 0x8A;   // parameter (2), value (3): the token's echo
constexpr uint8_t kRestartDsp1 = 0xCA;   // device id (2, low first), masked pattern (16), Crc16 of it (2)
constexpr uint8_t kPing = 0xC7;          // no bytes either way
constexpr uint8_t kListHeader = 0xC0;    // request: none | answer: id (2, big-endian), 32-bit, count (1), 1 byte
constexpr uint8_t kListChunk = 0xC1;     // request: record, chunk | answer: record, chunk, count, data
constexpr uint8_t kErase = 0xC8;         // slot
constexpr uint8_t kBoot = 0xC6;          // slot
constexpr uint8_t kBootRefused = 0xC9;   // slot, error code
constexpr uint8_t kWriteStart = 0xC4;    // request: version (4), size (4), token (1) | answer: status, ...
constexpr uint8_t kWriteBlock = 0xC5;    // request: offset (4), 1-256 data bytes | answer: status, reason, token
constexpr uint8_t kWriteReport = 0xCB;   // state/slot (1), version (4), length (4), [module type (1)]
constexpr uint8_t kStatus = 0xCC;        // request: [module index] | answer: the status record below
constexpr uint8_t kStatusReport = 0xB0;  // one byte, recorder state, ...

constexpr uint16_t kTokenParameter = 0x0056;
constexpr uint32_t kModuleState = 6;  // recorder state in which module slots report
constexpr unsigned kModuleSlots = 4;  // status indexes 1-4; index 0 is the main unit
constexpr unsigned kMaxRecords = 16;  // the list's records kept; a longer list is cut

// Status record (code 0xCC, L = 26), offsets from the code.
constexpr size_t kStatusLength = 26;
constexpr size_t kStatusVersionA = 1;
constexpr size_t kStatusValueA = 5;
constexpr size_t kStatusVersionB = 9;
constexpr size_t kStatusValueB = 13;
constexpr size_t kStatusBuild = 17;
constexpr size_t kStatusIndex = 21;
constexpr size_t kStatusModuleType = 25;

// List chunk 0 carries the record's version and size words before its data.
constexpr size_t kChunkZeroVersion = 4;
constexpr size_t kChunkZeroSize = 8;
constexpr size_t kChunkZeroData = 12;
constexpr size_t kChunkData = 4;

}  // namespace bootloader
