#include <csignal>

#include "tools/os/interrupt.h"

namespace cli {

namespace {
// The first signal's number; a later one does not change it.
volatile std::sig_atomic_t interrupted = 0;
}  // namespace

void OnInterrupt(int signal) {
  if (!interrupted) interrupted = signal ? signal : SIGINT;
}

bool Interrupted() { return interrupted != 0; }

int InterruptSignal() { return interrupted; }

void CatchInterrupts() {
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
}

}  // namespace cli
