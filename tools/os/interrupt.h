// SIGINT and SIGTERM for a recorder job (on Windows Ctrl-C, Ctrl-Break and the
// console's close): they end the job through its normal end (the session
// closed, the private copy removed) instead of the process. One form per
// system: os/interrupt_posix.cpp, os/interrupt_win32.cpp; the wait of
// os/wait.h ends when one comes.
#pragma once

namespace cli {

// From here on SIGINT and SIGTERM only set the flag.
void CatchInterrupts();

// The handler, for a caller that installs it itself (without SA_RESTART, so
// that a blocking read ends).
void OnInterrupt(int signal);

// True once either signal came.
bool Interrupted();

// The signal that came first: SIGINT or SIGTERM (on Windows Ctrl-C and
// Ctrl-Break are SIGINT, the console's close, a logoff and a shutdown SIGTERM);
// 0 while none came.
int InterruptSignal();

}  // namespace cli
