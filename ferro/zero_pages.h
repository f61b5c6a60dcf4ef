// Zeroed memory straight from the system's pages, which it lends only once
// they are written: a UDP link's two 64 KiB queues, and a file sender's
// receive buffers, take what their datagrams fill, not their size, which
// counts when a run holds hundreds of sessions.
//
// Threads: any. Ownership: the caller frees each block with the size it asked for.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace ferro {

// bytes > 0; null when the system has no memory to give.
void* AllocateZeroPages(std::size_t bytes);
void FreeZeroPages(void* block, std::size_t bytes);

// A block that frees itself.
struct ZeroPagesFree {
  std::size_t bytes;
  void operator()(void* block) const { FreeZeroPages(block, bytes); }
};
template <class T>
using ZeroPagesBlock = std::unique_ptr<T[], ZeroPagesFree>;

// bytes > 0; raises std::bad_alloc when the system has no memory to give.
template <class T>
ZeroPagesBlock<T> MakeZeroPages(std::size_t bytes) {
  ZeroPagesBlock<T> block(static_cast<T*>(AllocateZeroPages(bytes)), {bytes});
  if (!block) throw std::bad_alloc();
  return block;
}

}  // namespace ferro
