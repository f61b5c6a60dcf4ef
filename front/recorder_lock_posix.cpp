// The lock of a recorder: a file in a folder of this user's alone, locked with
// flock (the system drops it when the process ends, however it ends), our pid
// written in it for the message of the one that finds it held.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "front/recorder_lock.h"

namespace front {

struct RecorderLock::Held {
  int fd = -1;
  ~Held() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

// $XDG_RUNTIME_DIR/bootkiv, else /tmp/bootkiv-UID; empty when that is not a
// folder of ours that only we may enter.
std::string LockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string folder =
      runtime && runtime[0] == '/' ? std::string(runtime) + "/bootkiv" : "/tmp/bootkiv-" + std::to_string(::getuid());
  ::mkdir(folder.c_str(), 0700);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077))
    return {};
  return folder;
}

// A serial device by its real path, so that each name of one device locks it.
std::string DeviceName(const std::string& name) {
  if (name.empty() || name[0] != '/') return name;
  char real[PATH_MAX];
  return ::realpath(name.c_str(), real) ? std::string(real) : name;
}

}  // namespace

RecorderLock::RecorderLock(const std::string& name) : name_(name) {
  const std::string folder = LockFolder();
  if (folder.empty()) {
    taken_ = true;
    return;
  }
  const std::string path = folder + "/" + RecorderLockFileName(DeviceName(name));
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    // Out of descriptors, the session cannot open either: it says so itself.
    taken_ = true;
    return;
  }
  held_ = std::make_unique<Held>();
  held_->fd = fd;
  int locked;
  do locked = ::flock(fd, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const bool busy = errno == EWOULDBLOCK;
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got > 0) holder_ = std::strtol(text, nullptr, 10);
    held_.reset();
    // A file system without locks locks nothing.
    taken_ = !busy;
    return;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // The lock holds without the pid; the message then names none.
  }
  taken_ = true;
}

RecorderLock::~RecorderLock() = default;

}  // namespace front
