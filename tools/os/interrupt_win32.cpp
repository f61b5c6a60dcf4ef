// Ctrl-C, Ctrl-Break and the console's close for a recorder job: the console's
// control handler (run by the system on a thread of its own) sets the flag and
// the event that ends the job's wait, so the job ends through its normal end.
#include "tools/os/interrupt_win32.h"

#include <windows.h>

#include <atomic>
#include <csignal>

#include "tools/os/interrupt.h"

namespace cli {

namespace {

// The first signal's number (as the POSIX form counts them); 0 before any.
std::atomic<int> interrupted{0};

// Once the handler returns from a close the system ends the process; until
// then (at most about 5 s) the job closes its session and removes its copies.
constexpr DWORD kCloseGraceMs = 4000;

BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      OnInterrupt(SIGINT);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      OnInterrupt(SIGTERM);
      Sleep(kCloseGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void OnInterrupt(int signal) {
  int none = 0;
  interrupted.compare_exchange_strong(none, signal ? signal : SIGINT);
  SetEvent(os::InterruptEvent());
}

bool Interrupted() { return interrupted != 0; }

int InterruptSignal() { return interrupted; }

void CatchInterrupts() {
  os::InterruptEvent();
  SetConsoleCtrlHandler(OnControl, TRUE);
}

namespace os {

HANDLE InterruptEvent() {
  // Auto-reset: an interrupt ends one wait, as a signal ends one ppoll; the
  // flag is what the job reads.
  static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

}  // namespace os

}  // namespace cli
