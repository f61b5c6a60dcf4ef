#include <sys/mman.h>

#include "ferro/zero_pages.h"

namespace ferro {

void* AllocateZeroPages(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void FreeZeroPages(void* block, std::size_t bytes) {
  if (block) munmap(block, bytes);
}

}  // namespace ferro
