// The exit codes of bootkiv-cli's commands.
#pragma once

#include <csignal>

namespace cli {

// An interrupted job exits as a shell reports a program that the signal
// ended, 128 + its number, so that a script tells it from a failure.
enum ExitCode {
  kExitDone = 0,
  kExitFailed = 1,
  kExitUsage = 2,
  kExitInterrupted = 130,  // SIGINT: Ctrl-C (on Windows also Ctrl-Break)
  kExitTerminated = 143,   // SIGTERM (on Windows the console's close, a logoff, a shutdown)
};

// The exit code after signal (InterruptSignal): the first one that came.
inline int ExitAfterSignal(int signal) { return signal == SIGTERM ? kExitTerminated : kExitInterrupted; }

}  // namespace cli
