// Lock-free single-producer, single-consumer byte rings over a caller's memory block.
//
// Ownership: the owner allocates the block (aligned for the header: 2 bytes for
// TByteRing, 4 for TByteRing32), lays the header over it with Init, and frees it
// when neither side uses the ring any more. The ring itself never allocates,
// blocks or waits.
//
// Threads: exactly one producer thread (PutByte, WriteAt, Poke, Commit, Write)
// and one consumer thread (GetByte, Peek, PeekBlock, Read, Skip); Count,
// FreeSpace and NotEmpty may be called by either and see a snapshot. Init runs
// before either side starts.
//
// Results: the block operations and Commit return the byte count moved, or 0
// when nothing was done (all or nothing); PutByte and Poke return 0 on success
// and 1 when there is no room. GetByte and Peek return 0 on an empty ring, so
// readers test NotEmpty first.
//
// One byte of the data area always stays free so that full and empty differ.
#pragma once

#include <cstdint>

namespace ferro {

// Header laid at the start of the block; the data area follows it directly.
struct TByteRing {
  uint16_t readIndex;   // changed by the consumer only
  uint16_t writeIndex;  // changed by the producer only
  uint16_t dataOffset;  // always sizeof(TByteRing)
  uint16_t capacity;    // block size less the header
};

struct TByteRing32 {
  uint32_t readIndex;
  uint32_t writeIndex;
  uint32_t dataOffset;
  uint32_t capacity;
};

static_assert(sizeof(TByteRing) == 8, "16-bit ring header is four 16-bit fields");
static_assert(sizeof(TByteRing32) == 16, "32-bit ring header is four 32-bit fields");

// Every quantity of the 16-bit ring is 16-bit and wraps modulo 65536.
void Init(TByteRing* ring, uint16_t blockSize);
uint16_t Count(const TByteRing* ring);
uint16_t FreeSpace(const TByteRing* ring);
bool NotEmpty(const TByteRing* ring);
int PutByte(TByteRing* ring, uint8_t byte);
uint8_t GetByte(TByteRing* ring);
uint8_t Peek(const TByteRing* ring, uint16_t offset);
uint16_t PeekBlock(const TByteRing* ring, void* dst, uint16_t n, uint16_t offset);
uint16_t Read(TByteRing* ring, void* dst, uint16_t n);
void Skip(TByteRing* ring, uint16_t n);
uint16_t WriteAt(TByteRing* ring, const void* src, uint16_t n, uint16_t offset);
int Poke(TByteRing* ring, uint8_t byte, uint16_t offset);
uint16_t Commit(TByteRing* ring, uint16_t n);
uint16_t Write(TByteRing* ring, const void* src, uint16_t n);

void Init(TByteRing32* ring, uint32_t blockSize);
uint32_t Count(const TByteRing32* ring);
uint32_t FreeSpace(const TByteRing32* ring);
bool NotEmpty(const TByteRing32* ring);
int PutByte(TByteRing32* ring, uint8_t byte);
uint8_t GetByte(TByteRing32* ring);
uint8_t Peek(const TByteRing32* ring, uint32_t offset);
uint32_t PeekBlock(const TByteRing32* ring, void* dst, uint32_t n, uint32_t offset);
uint32_t Read(TByteRing32* ring, void* dst, uint32_t n);
void Skip(TByteRing32* ring, uint32_t n);
uint32_t WriteAt(TByteRing32* ring, const void* src, uint32_t n, uint32_t offset);
int Poke(TByteRing32* ring, uint8_t byte, uint32_t offset);
uint32_t Commit(TByteRing32* ring, uint32_t n);
uint32_t Write(TByteRing32* ring, const void* src, uint32_t n);

// The ring laid over a block, for owners that keep the block as bytes.
inline TByteRing* RingOf(uint8_t* block) { return reinterpret_cast<TByteRing*>(block); }
inline TByteRing32* Ring32Of(uint8_t* block) { return reinterpret_cast<TByteRing32*>(block); }

}  // namespace ferro
