// What tests ask of the system, in its own calls: waits until a wait handle
// (see ferro/wait_handle.h) is signalled or a socket has a datagram (false
// when the time ran out first), and the calling thread's identifier.
#pragma once

#include <chrono>
#include <cstdint>

#include "ferro/wait_handle.h"

#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>

namespace testsupport {

inline bool Signalled(ferro::WaitHandle handle, std::chrono::milliseconds limit) {
  return WaitForSingleObject(reinterpret_cast<HANDLE>(handle), DWORD(limit.count())) == WAIT_OBJECT_0;
}

inline bool SocketReadable(std::intptr_t socket, std::chrono::milliseconds limit) {
  WSAPOLLFD p{SOCKET(socket), POLLRDNORM, 0};
  return WSAPoll(&p, 1, int(limit.count())) == 1;
}

inline long CurrentThreadId() { return long(GetCurrentThreadId()); }

}  // namespace testsupport
#else
#include <poll.h>
#include <unistd.h>

namespace testsupport {

inline bool Signalled(ferro::WaitHandle handle, std::chrono::milliseconds limit) {
  pollfd p{static_cast<int>(handle), POLLIN, 0};
  return ::poll(&p, 1, int(limit.count())) == 1;
}

inline bool SocketReadable(std::intptr_t socket, std::chrono::milliseconds limit) {
  pollfd p{static_cast<int>(socket), POLLIN, 0};
  return ::poll(&p, 1, int(limit.count())) == 1;
}

inline long CurrentThreadId() { return long(gettid()); }

}  // namespace testsupport
#endif
