// The engine's file services on Linux.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "engine/file_os.h"

namespace file_os {

// A FIFO or a device would block in open or read (and the window with it), so
// the path is opened without blocking and only a regular file goes on. The
// stream then reopens that very file through the descriptor.
OpenResult OpenRegularFile(const std::string& path, std::ifstream* stream, uint64_t* size, uint32_t* mode) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return OpenResult::kCannotOpen;
  struct stat status {};
  OpenResult result = OpenResult::kCannotOpen;
  if (::fstat(fd, &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      result = OpenResult::kFolder;
    } else if (!S_ISREG(status.st_mode)) {
      result = OpenResult::kNotRegular;
    } else {
      stream->open("/proc/self/fd/" + std::to_string(fd), std::ios::in | std::ios::binary);
      // Without /proc, the path once more: it named a regular file a moment ago.
      if (!stream->is_open()) stream->open(path, std::ios::in | std::ios::binary);
      if (stream->is_open()) result = OpenResult::kOpened;
      *size = static_cast<uint64_t>(status.st_size);
      *mode = static_cast<uint32_t>(status.st_mode & 0777);
    }
  }
  ::close(fd);
  return result;
}

CreateResult CreateExclusive(const std::string& path, uint32_t mode, TNewFile* file) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd >= 0) {
    *file = fd;
    return CreateResult::kCreated;
  }
  return errno == EEXIST ? CreateResult::kExists : CreateResult::kRefused;
}

bool WriteAll(TNewFile file, const uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(static_cast<int>(file), data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool CloseFile(TNewFile file) { return ::close(static_cast<int>(file)) == 0; }

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

size_t NameStart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

bool LocalTime(std::time_t when, std::tm* local) { return localtime_r(&when, local) != nullptr; }

}  // namespace file_os
