// What a thread sleeps on until a link has input: a file descriptor on POSIX
// systems, a waitable HANDLE (an event) on Windows, carried in one integer so
// that the engine and the front ends name it the same way on both.
#pragma once

#include <cstdint>

namespace ferro {

using WaitHandle = std::intptr_t;

// No handle: the owner has nothing to wait on and steps on its timers alone.
inline constexpr WaitHandle kNoWaitHandle = -1;

}  // namespace ferro
