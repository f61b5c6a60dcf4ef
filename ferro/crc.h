// Checksums of the link layer: CRC-16 (0x1021), CRC-8 (0x31) and CRC-32 (reflected 0xEDB88320).
//
// Each routine starts from the caller's initial value and applies no final
// inversion, so a result can be passed back as the initial value of the next
// call to continue over more data. With length 0 the initial value comes back
// unchanged. The routines keep no state; their tables are constant, so any
// thread may call them. `data` may be null only when length is 0.
//
// Check values (the nine ASCII digits "123456789" and "abc"):
//   Crc16 from 0       : 0x31C3, 0x9DD6 (the XMODEM variant; the frame CRC)
//   Crc8  from 0xFF    : 0xF7,   0xE2   (the firmware header checksum)
//   Crc32 from 0       : "abc" 0xCA6598D0; from 0xFFFFFFFF with the result
//                        inverted it is the common CRC-32 ("abc" 0x352441C2)
#pragma once

#include <cstddef>
#include <cstdint>

namespace ferro {

// Most significant bit first, neither input nor output reflected.
uint16_t Crc16(const uint8_t* data, size_t length, uint16_t initial);
// One byte of Crc16: ((crc << 8) ^ table[(crc >> 8) ^ byte]) & 0xFFFF.
uint16_t Crc16Update(uint8_t byte, uint16_t crc);

// Most significant bit first, not reflected.
uint8_t Crc8(const uint8_t* data, size_t length, uint8_t initial);

// Reflected; the initial value comes first, unlike the other two.
uint32_t Crc32(uint32_t initial, const uint8_t* data, size_t length);

}  // namespace ferro
