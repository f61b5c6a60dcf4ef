#include "tools/write_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/firmware_file.h"
#include "engine/upload_copy.h"
#include "tools/fd_write.h"

namespace cli {

namespace {

// The name inside the private folder; short, so that "FWWRITE " + path always
// fits the engine's command length.
const char kCopyName[] = "firmware.tfw";

}  // namespace

WriteSnapshot::~WriteSnapshot() { Remove(); }

void WriteSnapshot::Remove() {
  if (folder_.empty()) return;
  const std::string copy = folder_ + "/" + kCopyName;
  ::unlink(copy.c_str());
  // The engine's upload copy of it, normally gone already: the engine deletes
  // it when the write ends. The folder is ours alone, so a name of that form
  // in it is the engine's.
  if (DIR* dir = ::opendir(folder_.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      const size_t stem = sizeof kCopyName - 1;
      if (name.compare(0, stem, kCopyName) == 0 && IsUploadCopySuffix(name, stem) &&
          name.size() == stem + std::string(".XXXXXX.temp").size())
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
  }
  ::rmdir(folder_.c_str());
  folder_.clear();
  path_.clear();
}

bool WriteSnapshot::Take(const std::string& source, std::string* error) {
  Remove();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bootkiv-write-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) {
    *error = "cannot make a private folder for the copy to send (" + pattern + "): " + std::strerror(errno);
    return false;
  }
  folder_ = name.data();
  const std::string copy = folder_ + "/" + kCopyName;

  auto fail = [&](const std::string& what) {
    *error = what;
    Remove();
    return false;
  };
  const int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in < 0) return fail("cannot read '" + source + "': " + std::strerror(errno));
  struct stat status {};
  if (::fstat(in, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(in);
    return fail("cannot copy '" + source + "': not a regular file");
  }
  const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    const std::string reason = std::strerror(errno);
    ::close(in);
    return fail("cannot create the copy to send " + copy + ": " + reason);
  }
  std::string problem;
  uint64_t total = 0;
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    const ssize_t got = ::read(in, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      problem = "cannot read '" + source + "': " + std::strerror(errno);
      break;
    }
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
    // The file grew past what a write can announce since it was checked.
    if (total > kMaxFirmwareFileSize) {
      problem = "cannot copy '" + source + "': larger than " + std::to_string(kMaxFirmwareFileSize) + " bytes";
      break;
    }
    if (!WriteAll(out, chunk.data(), static_cast<size_t>(got))) {
      problem = "cannot write the copy to send " + copy + ": " + std::strerror(errno);
      break;
    }
  }
  ::close(in);
  if (::close(out) != 0 && problem.empty())
    problem = "cannot write the copy to send " + copy + ": " + std::strerror(errno);
  if (!problem.empty()) return fail(problem);
  path_ = copy;
  return true;
}

}  // namespace cli
