#include <windows.h>

#include "ferro/zero_pages.h"

namespace ferro {

// Committed pages are demand-zero: they join the working set when first touched.
void* AllocateZeroPages(std::size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreeZeroPages(void* block, std::size_t) {
  if (block) VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace ferro
