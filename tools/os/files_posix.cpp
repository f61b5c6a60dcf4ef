#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/file_os.h"
#include "tools/os/files.h"

namespace cli::os {

std::string ErrorText() { return std::strerror(errno); }
bool ErrorWasExists() { return errno == EEXIST; }

bool ErrorWasLink() { return errno == ELOOP; }
ErrorKind LastErrorKind() {
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::kMissing;
    case EACCES:
    case EPERM:
      return ErrorKind::kPermission;
    case ENOSPC:
    case EDQUOT:
      return ErrorKind::kNoRoom;
    default:
      return ErrorKind::kOther;
  }
}

bool FreeBytes(const std::string& folder, uint64_t* bytes) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return false;
  *bytes = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
  return true;
}

File::~File() { Close(); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

bool File::Open(const std::string& path, OpenMode mode) {
  Close();
  int fd = -1;
  switch (mode) {
    case OpenMode::kRead:
      fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      break;
    case OpenMode::kReadWaiting:
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      break;
    case OpenMode::kAppend:
      fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
      break;
    case OpenMode::kCreatePrivate:
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      break;
  }
  if (fd < 0) return false;
  handle_ = fd;
  return true;
}

bool File::IsRegular(uint64_t* size) const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = static_cast<uint64_t>(st.st_size);
  return true;
}

std::string File::OpenToOthers() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0 || (st.st_mode & 077) == 0) return std::string();
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return mode;
}

bool File::TryLock() { return ::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0; }

long File::Read(void* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

long File::WriteOnce(const void* data, size_t size) {
  ssize_t n;
  do {
    n = ::write(static_cast<int>(handle_), data, size);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

bool File::Truncate(uint64_t size) {
  int r;
  do {
    r = ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool File::WriteAll(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(static_cast<int>(handle_), p, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool File::Sync() { return ::fsync(static_cast<int>(handle_)) == 0; }

bool File::Close() {
  if (handle_ == kNone) return true;
  const int fd = static_cast<int>(handle_);
  handle_ = kNone;
  return ::close(fd) == 0;
}

PathKind KindOf(const std::string& path, uint64_t* size, bool lstat) {
  struct stat st {};
  if ((lstat ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) != 0) return PathKind::kNone;
  if (size) *size = static_cast<uint64_t>(st.st_size);
  if (S_ISREG(st.st_mode)) return PathKind::kRegular;
  if (S_ISDIR(st.st_mode)) return PathKind::kFolder;
  return PathKind::kOther;
}

bool OwnedByMe(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }
bool RemoveFolder(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

bool MakePrivateTempFolder(const std::string& prefix, std::string* folder, std::string* tried) {
  *tried = file_os::TemporaryFolder() + "/" + prefix + "XXXXXX";
  std::vector<char> name(tried->begin(), tried->end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) return false;
  *folder = name.data();
  return true;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

bool CreateUniqueFile(const std::string& prefix, File* file, std::string* path) {
  std::string pattern = prefix + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = ::mkstemp(buffer.data());
  if (fd < 0) return false;
  *path = buffer.data();
  // mkstemp makes the file private; the result should carry the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  file->Adopt(fd);
  return true;
}

bool MoveIntoPlace(const std::string& from, const std::string& to, bool replace) {
  if (replace) return std::rename(from.c_str(), to.c_str()) == 0;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // A file system without the no-replace rename: a hard link refuses an existing name as well.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

std::string AbsolutePath(const std::string& path) {
  char* absolute = ::realpath(path.c_str(), nullptr);
  std::string result = absolute ? absolute : path;
  std::free(absolute);
  return result;
}

namespace {

// The file to remove, for the signal handler.
char signalTempPath[4096];

void RemoveTempAndDie(int signal) {
  if (signalTempPath[0] != '\0') ::unlink(signalTempPath);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void RemoveOnInterrupt(const std::string& path) {
  if (path.empty()) {
    signalTempPath[0] = '\0';
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
  } else if (path.size() < sizeof signalTempPath) {
    std::memcpy(signalTempPath, path.c_str(), path.size() + 1);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, RemoveTempAndDie);
  }
}

void HoldInterrupts(bool hold) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

}  // namespace cli::os
