// The wake notice on Windows: a manual-reset event, so that it stays signalled
// until the waiter clears it, as the Linux eventfd stays readable; an
// auto-reset one would be cleared by a wait the waiter did not mean as a look.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "ferro/wake_notice.h"

namespace ferro {

namespace {

HANDLE EventOf(WaitHandle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

TWakeNotice::TWakeNotice() {
  // Unnamed, not inherited, created clear.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event != nullptr) handle_ = reinterpret_cast<WaitHandle>(event);
}

TWakeNotice::~TWakeNotice() {
  if (handle_ != kNoWaitHandle) CloseHandle(EventOf(handle_));
}

void TWakeNotice::Raise() {
  if (handle_ != kNoWaitHandle) SetEvent(EventOf(handle_));
}

void TWakeNotice::Clear() {
  if (handle_ != kNoWaitHandle) ResetEvent(EventOf(handle_));
}

}  // namespace ferro
