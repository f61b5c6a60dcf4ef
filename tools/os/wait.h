// The one wait of a command-line front end: until one of the links' input
// handles (ferro::WaitHandle) is ready, standard input has something, a bound
// passes or an interrupt comes (tools/interrupt.h). One form per system:
// wait_posix.cpp (ppoll on descriptors), wait_win32.cpp (WaitForMultipleObjects
// on events, standard input read by a thread of its own when it is no console).
//
// Everything here is called from the one thread that owns the engines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ferro/wait_handle.h"

namespace cli::os {

// What the wait saw on standard input.
enum class InputState {
  kQuiet,    // nothing yet
  kReady,    // a read returns at once: bytes, the end, or an error
  kInvalid,  // there is no standard input to read
};

// Waits at most timeoutNs nanoseconds (negative: no bound). ready (when not
// null) gets one flag per handle, set for those with input; *input (when not
// null) says whether standard input is ready. Returns early on an interrupt.
void Wait(const std::vector<ferro::WaitHandle>& handles, int64_t timeoutNs, std::vector<bool>* ready,
          InputState* input = nullptr);

// The most handles one Wait may watch; a fleet runs at most this many sessions
// at once.
size_t MaxWaitHandles();

// What ReadInput got when it read nothing.
constexpr long kInputEnded = 0;
constexpr long kInputAgain = -1;   // nothing now (interrupted, would block); still open
constexpr long kInputFailed = -2;  // it cannot be read any more

// Reads what standard input has, at most size bytes, after Wait said it is
// ready: the count read, or one of the values above.
long ReadInput(char* buffer, size_t size);

// Standard input, output or error (0, 1, 2) is a terminal (a console).
bool IsTerminal(int stream);

// The terminal on stream takes the escape sequences that move the cursor and
// clear lines (on Windows once asked to: ENABLE_VIRTUAL_TERMINAL_PROCESSING).
bool EnableTerminalControl(int stream);

// The terminal's columns and rows on stream; 0 each when it cannot tell.
void TerminalSize(int stream, unsigned* columns, unsigned* rows);

// A write to a closed pipe fails instead of ending the process.
void IgnoreBrokenPipe();

}  // namespace cli::os
