/*
 * Implements both ring widths once, as templates over the header type; the public functions at the
 * end only pick the header and narrow the results. Each side loads its own index relaxed and the
 * other's with acquire, works out how much it may touch, copies, and only then publishes its
 * index. That order is the whole synchronisation: bytes are in place before the write index covers
 * them, and read before the read index gives their slots back. WriteAt and Poke store without
 * publishing, so their bytes stay unseen until Commit.
 */
#include "ferro/byte_ring.h"

#include <cstring>

namespace ferro {
namespace {

// Bounds are checked in 64 bits so that n + offset can never wrap past a check.
using Wide = uint64_t;

// The index type follows the header's field, so one template serves 16-bit and 32-bit rings.
template <class Ring>
using Index = decltype(Ring::readIndex);

template <class Ring>
uint8_t* Data(Ring* ring) {
  // The address comes from the header's size; dataOffset is stored by InitT but not consulted
  // here.
  return reinterpret_cast<uint8_t*>(ring) + sizeof(Ring);
}
template <class Ring>
const uint8_t* Data(const Ring* ring) {
  return reinterpret_cast<const uint8_t*>(ring) + sizeof(Ring);
}

// The other side's index is a snapshot: acquire pairs with its publication, so
// the bytes it covers are visible before the index is.
template <class T>
T LoadAcquire(const T* p) {
  return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
template <class T>
T LoadOwn(const T* p) {
  // Relaxed is enough because the calling side is the only writer of this index and always sees
  // its own last store.
  return __atomic_load_n(p, __ATOMIC_RELAXED);
}

// The 16-bit ring publishes with a compare-and-swap (a full barrier); each index
// has one writer, so the outcome needs no check.
void Publish(uint16_t* p, uint16_t oldValue, uint16_t newValue) {
  // oldValue is a by-value parameter, so the exchange can write back only to this local copy.
  __atomic_compare_exchange_n(p, &oldValue, newValue, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}
// The release store pairs with LoadAcquire on the other side; the old value is taken only to match
// the 16-bit overload.
void Publish(uint32_t* p, uint32_t, uint32_t newValue) { __atomic_store_n(p, newValue, __ATOMIC_RELEASE); }

// One subtraction is enough only while index is below capacity and n is not above it, which
// callers ensure. With capacity 100, index 95 and n 10, 105 becomes 5.
template <class Ring>
Index<Ring> Advance(const Ring* ring, Index<Ring> index, Wide n) {
  Wide next = Wide(index) + n;
  if (next >= ring->capacity) next -= ring->capacity;
  return static_cast<Index<Ring>>(next);
}

// Equal indexes mean empty, so a count never reaches capacity. With capacity 100, r 90 and w 10,
// the data wraps and the count is 10 + 100 - 90 = 20.
template <class Ring>
Wide CountOf(Index<Ring> r, Index<Ring> w, Wide capacity) {
  return r <= w ? Wide(w) - r : Wide(w) + capacity - r;
}

template <class Ring>
void InitT(Ring* ring, Wide blockSize) {
  // A block with fewer than two data bytes is left untouched, since one byte must stay free. For
  // the 8-byte header, 10 is the smallest block accepted: capacity 2, one byte storable.
  if (blockSize <= sizeof(Ring) + 1) return;
  ring->readIndex = 0;
  ring->writeIndex = 0;
  ring->dataOffset = sizeof(Ring);
  ring->capacity = static_cast<Index<Ring>>(blockSize - sizeof(Ring));
}

// Called from the consumer: own index is the read index.
template <class Ring>
Wide ConsumerCount(const Ring* ring, Index<Ring>* readOut) {
  Index<Ring> r = LoadOwn(&ring->readIndex);
  Index<Ring> w = LoadAcquire(&ring->writeIndex);
  if (readOut) *readOut = r;
  return CountOf<Ring>(r, w, ring->capacity);
}

// Called from the producer: own index is the write index.
template <class Ring>
Wide ProducerFree(const Ring* ring, Index<Ring>* writeOut) {
  Index<Ring> w = LoadOwn(&ring->writeIndex);
  Index<Ring> r = LoadAcquire(&ring->readIndex);
  if (writeOut) *writeOut = w;
  return Wide(ring->capacity) - 1 - CountOf<Ring>(r, w, ring->capacity);
}

template <class Ring>
Wide CountT(const Ring* ring) {
  // Either side may call this, so neither index can be assumed to be the caller's own and both are
  // loaded with acquire.
  return CountOf<Ring>(LoadAcquire(&ring->readIndex), LoadAcquire(&ring->writeIndex), ring->capacity);
}

template <class Ring>
Wide FreeSpaceT(const Ring* ring) {
  return Wide(ring->capacity) - 1 - CountT(ring);
}

// Copies n bytes out of the data area starting at pos, in at most two pieces.
template <class Ring>
void CopyOut(const Ring* ring, Wide pos, uint8_t* dst, Wide n) {
  // tail is the room from pos to the end of the data area. With capacity 100, pos 95 and n 10,
  // five bytes come from the end and five from the start.
  Wide tail = ring->capacity - pos;
  if (n < tail) {
    std::memcpy(dst, Data(ring) + pos, n);
    return;
  }
  std::memcpy(dst, Data(ring) + pos, tail);
  if (n > tail) std::memcpy(dst + tail, Data(ring), n - tail);
}

// Mirror of CopyOut. It checks no space itself: callers must have compared n with ProducerFree
// first, or unread bytes would be overwritten.
template <class Ring>
void CopyIn(Ring* ring, Wide pos, const uint8_t* src, Wide n) {
  Wide tail = ring->capacity - pos;
  if (n < tail) {
    std::memcpy(Data(ring) + pos, src, n);
    return;
  }
  std::memcpy(Data(ring) + pos, src, tail);
  if (n > tail) std::memcpy(Data(ring), src + tail, n - tail);
}

template <class Ring>
Wide PeekBlockT(const Ring* ring, void* dst, Wide n, Wide offset) {
  Index<Ring> r;
  // The sum is taken in 64 bits: n 65535 with offset 1 gives 65536 and is refused, where 16 bits
  // would give 0 and pass.
  if (n == 0 || ConsumerCount(ring, &r) < n + offset) return 0;
  CopyOut(ring, Advance(ring, r, offset), static_cast<uint8_t*>(dst), n);
  return n;
}

template <class Ring>
Wide ReadT(Ring* ring, void* dst, Wide n) {
  Index<Ring> r;
  if (n == 0 || ConsumerCount(ring, &r) < n) return 0;
  CopyOut(ring, r, static_cast<uint8_t*>(dst), n);
  // Published only after the copy, because from here on the producer may overwrite these slots.
  Publish(&ring->readIndex, r, Advance(ring, r, n));
  return n;
}

template <class Ring>
void SkipT(Ring* ring, Wide n) {
  Index<Ring> r;
  Wide count = ConsumerCount(ring, &r);
  // Unlike ReadT, a request for too much is cut down rather than refused: skipping 10 with 4
  // stored drops those 4.
  if (n > count) n = count;
  if (n == 0) return;
  Publish(&ring->readIndex, r, Advance(ring, r, n));
}

template <class Ring>
uint8_t GetByteT(Ring* ring) {
  Index<Ring> r;
  if (ConsumerCount(ring, &r) == 0) return 0;
  // Fetched before the index moves, while the slot still belongs to the consumer.
  uint8_t byte = Data(ring)[r];
  Publish(&ring->readIndex, r, Advance(ring, r, 1));
  return byte;
}

template <class Ring>
uint8_t PeekT(const Ring* ring, Wide offset) {
  Index<Ring> r;
  if (ConsumerCount(ring, &r) == 0) return 0;
  // The caller keeps offset below Count; the wrap keeps a careless one inside the block.
  return Data(ring)[Advance(ring, r, offset % ring->capacity)];
}

// Stages bytes at offset past the write index without moving it, so a body can go in before its
// header: write 3 bytes at offset 2, then 2 at offset 0, then Commit 5. A Write or PutByte before
// that Commit starts at the same index and overwrites the staged bytes.
template <class Ring>
Wide WriteAtT(Ring* ring, const void* src, Wide n, Wide offset) {
  Index<Ring> w;
  if (n == 0 || ProducerFree(ring, &w) < n + offset) return 0;
  CopyIn(ring, Advance(ring, w, offset), static_cast<const uint8_t*>(src), n);
  return n;
}

template <class Ring>
int PokeT(Ring* ring, uint8_t byte, Wide offset) {
  Index<Ring> w;
  // The last offset accepted is the free space less one; the byte stays invisible until a Commit
  // covers it.
  if (offset >= ProducerFree(ring, &w)) return 1;
  Data(ring)[Advance(ring, w, offset)] = byte;
  return 0;
}

// Checks only that n fits the free space, not that those bytes were staged; the caller must have
// filled all n.
template <class Ring>
Wide CommitT(Ring* ring, Wide n) {
  Index<Ring> w;
  if (n == 0 || ProducerFree(ring, &w) < n) return 0;
  Publish(&ring->writeIndex, w, Advance(ring, w, n));
  return n;
}

template <class Ring>
Wide WriteT(Ring* ring, const void* src, Wide n) {
  Index<Ring> w;
  if (n == 0 || ProducerFree(ring, &w) < n) return 0;
  CopyIn(ring, w, static_cast<const uint8_t*>(src), n);
  // One publication covers the whole block, so the consumer sees all of it or nothing.
  Publish(&ring->writeIndex, w, Advance(ring, w, n));
  return n;
}

template <class Ring>
int PutByteT(Ring* ring, uint8_t byte) {
  Index<Ring> w;
  // The result is a status, not a count: 1 means full, the reverse sense of WriteT, where 0 means
  // nothing was written.
  if (ProducerFree(ring, &w) == 0) return 1;
  Data(ring)[w] = byte;
  Publish(&ring->writeIndex, w, Advance(ring, w, 1));
  return 0;
}

}  // namespace

// clang-format off
void Init(TByteRing* r, uint16_t size) { InitT(r, size); }
// The narrowing casts in these wrappers lose nothing: each result is at most n or capacity - 1,
// which fit the ring's own width.
uint16_t Count(const TByteRing* r) { return uint16_t(CountT(r)); }
uint16_t FreeSpace(const TByteRing* r) { return uint16_t(FreeSpaceT(r)); }
// Inequality is enough, whichever index is ahead after a wrap.
bool NotEmpty(const TByteRing* r) { return LoadAcquire(&r->readIndex) != LoadAcquire(&r->writeIndex); }
int PutByte(TByteRing* r, uint8_t b) { return PutByteT(r, b); }
uint8_t GetByte(TByteRing* r) { return GetByteT(r); }
uint8_t Peek(const TByteRing* r, uint16_t off) { return PeekT(r, off); }
uint16_t PeekBlock(const TByteRing* r, void* d, uint16_t n, uint16_t off) { return uint16_t(PeekBlockT(r, d, n, off)); }
uint16_t Read(TByteRing* r, void* d, uint16_t n) { return uint16_t(ReadT(r, d, n)); }
void Skip(TByteRing* r, uint16_t n) { SkipT(r, n); }
uint16_t WriteAt(TByteRing* r, const void* s, uint16_t n, uint16_t off) { return uint16_t(WriteAtT(r, s, n, off)); }
int Poke(TByteRing* r, uint8_t b, uint16_t off) { return PokeT(r, b, off); }
uint16_t Commit(TByteRing* r, uint16_t n) { return uint16_t(CommitT(r, n)); }
uint16_t Write(TByteRing* r, const void* s, uint16_t n) { return uint16_t(WriteT(r, s, n)); }

void Init(TByteRing32* r, uint32_t size) { InitT(r, size); }
uint32_t Count(const TByteRing32* r) { return uint32_t(CountT(r)); }
uint32_t FreeSpace(const TByteRing32* r) { return uint32_t(FreeSpaceT(r)); }
bool NotEmpty(const TByteRing32* r) { return LoadAcquire(&r->readIndex) != LoadAcquire(&r->writeIndex); }
int PutByte(TByteRing32* r, uint8_t b) { return PutByteT(r, b); }
uint8_t GetByte(TByteRing32* r) { return GetByteT(r); }
uint8_t Peek(const TByteRing32* r, uint32_t off) { return PeekT(r, off); }
uint32_t PeekBlock(const TByteRing32* r, void* d, uint32_t n, uint32_t off) { return uint32_t(PeekBlockT(r, d, n, off)); }
uint32_t Read(TByteRing32* r, void* d, uint32_t n) { return uint32_t(ReadT(r, d, n)); }
void Skip(TByteRing32* r, uint32_t n) { SkipT(r, n); }
uint32_t WriteAt(TByteRing32* r, const void* s, uint32_t n, uint32_t off) { return uint32_t(WriteAtT(r, s, n, off)); }
int Poke(TByteRing32* r, uint8_t b, uint32_t off) { return PokeT(r, b, off); }
uint32_t Commit(TByteRing32* r, uint32_t n) { return uint32_t(CommitT(r, n)); }
uint32_t Write(TByteRing32* r, const void* s, uint32_t n) { return uint32_t(WriteT(r, s, n)); }
// clang-format on

}  // namespace ferro
