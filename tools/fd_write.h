// Writing a whole buffer to a file descriptor, through short writes and signals.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace cli {

inline bool WriteAll(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t written = ::write(fd, p, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace cli
