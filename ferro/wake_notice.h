// A notice that one thread raises and another waits on and clears; it carries
// no data, only "look again". The waiter sleeps on Handle() with the system's
// own wait (poll on Linux, WaitForSingleObject and its kin on Windows).
//
// Threads: Raise may be called from any thread, Clear and Handle from the
// waiter's. A raise stays seen until the next Clear, however many came before
// it; a raise after a Clear is seen by the next wait. So a waiter that clears
// before it looks at what the notice guards misses nothing queued after its look.
//
// Ownership: the notice owns its system object and closes it in the destructor.
// Where the system gives none, Handle() is kNoWaitHandle and Raise and Clear do
// nothing.
#pragma once

#include "ferro/wait_handle.h"

namespace ferro {

class TWakeNotice {
 public:
  TWakeNotice();
  ~TWakeNotice();
  TWakeNotice(const TWakeNotice&) = delete;
  TWakeNotice& operator=(const TWakeNotice&) = delete;

  void Raise();
  void Clear();
  // Linux: an eventfd, readable while raised. Windows: a manual-reset event,
  // signalled while raised.
  WaitHandle Handle() const { return handle_; }

 private:
  WaitHandle handle_ = kNoWaitHandle;
};

}  // namespace ferro
