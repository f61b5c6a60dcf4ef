// The wake notice on Linux: an eventfd whose counter is non-zero while raised.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "ferro/wake_notice.h"

namespace ferro {

// Non-blocking: a Clear with nothing raised returns at once.
TWakeNotice::TWakeNotice() : handle_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TWakeNotice::~TWakeNotice() {
  if (handle_ >= 0) close(int(handle_));
}

void TWakeNotice::Raise() {
  const uint64_t one = 1;
  if (handle_ >= 0) (void)!write(int(handle_), &one, sizeof one);
}

void TWakeNotice::Clear() {
  uint64_t count;
  if (handle_ >= 0) (void)!read(int(handle_), &count, sizeof count);
}

}  // namespace ferro
