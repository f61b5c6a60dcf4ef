// What the Windows wait (wait_win32.cpp) needs of the interrupt
// (interrupt_win32.cpp): the event set by the console's control handler.
#pragma once

#include <windows.h>

namespace cli::os {

// An auto-reset event, set when an interrupt comes; created at the first call.
HANDLE InterruptEvent();

}  // namespace cli::os
