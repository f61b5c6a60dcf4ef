#include <csignal>

#include "tools/os/interrupt.h"

namespace cli {

namespace {
volatile std::sig_atomic_t interrupted = 0;
}  // namespace

void OnInterrupt(int) { interrupted = 1; }

bool Interrupted() { return interrupted != 0; }

void CatchInterrupts() {
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
}

}  // namespace cli
