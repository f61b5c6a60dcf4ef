// Zeroed memory straight from the system's pages, which it lends only once
// they are written: a UDP link's two 64 KiB queues take what their datagrams
// fill, not their size, which counts when a run holds hundreds of sessions.
//
// Threads: any. Ownership: the caller frees each block with the size it asked for.
#pragma once

#include <cstddef>

namespace ferro {

// bytes > 0; null when the system has no memory to give.
void* AllocateZeroPages(std::size_t bytes);
void FreeZeroPages(void* block, std::size_t bytes);

}  // namespace ferro
