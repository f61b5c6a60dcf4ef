// The file calls of the command line, by UTF-8 path, one form per system:
// files_posix.cpp (descriptors), files_win32.cpp (wide-path Win32 calls, so a
// name outside the ANSI code page opens the file it names).
//
// A call that fails leaves its reason for ErrorText, to be read before any
// other call: strerror's text on POSIX, the system's message on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace cli::os {

// The reason the last failed call gave.
std::string ErrorText();
// The last failed call found the name taken.
bool ErrorWasExists();
// The last failed open found a symbolic link where it takes no link (kAppend).
bool ErrorWasLink();

// What the last failed call's reason means for a file the user named.
enum class ErrorKind { kOther, kMissing, kPermission, kNoRoom };
ErrorKind LastErrorKind();

// The bytes this user may still write into the file system that holds
// folder; false with the reason for ErrorText when the system cannot say.
bool FreeBytes(const std::string& folder, uint64_t* bytes);

// The path a std::filesystem or std::fstream call takes for a UTF-8 path.
inline std::filesystem::path Utf8Path(const std::string& path) { return std::filesystem::u8path(path); }

enum class OpenMode {
  kRead,           // an existing file; neither a FIFO's writer nor a terminal holds the open up
  kReadWaiting,    // an existing file, a pipe's reads waited for
  kAppend,         // created when missing (mode 0644), every write at its end; never through a link
  kCreatePrivate,  // a new file only, not through a symbolic link, mode 0600
};

// One open file: a descriptor on POSIX, a HANDLE on Windows; closed with the object.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // False with the reason for ErrorText.
  bool Open(const std::string& path, OpenMode mode);
  bool is_open() const { return handle_ != kNone; }
  // Takes over a descriptor (a HANDLE on Windows) the system opened.
  void Adopt(std::intptr_t handle) {
    Close();
    handle_ = handle;
  }

  // A regular file (not a folder, a FIFO or a device), and its size.
  bool IsRegular(uint64_t* size = nullptr) const;
  // Permission bits that let others than the owner in (POSIX mode & 077), as
  // "%04o" of the whole mode; empty when there are none or the system has no such bits.
  std::string OpenToOthers() const;

  // Takes the file's lock, without waiting: false when another open of it
  // holds it. Held until the file is closed; the system lets go of it when
  // the process ends, however it ends (flock; LockFileEx).
  bool TryLock();

  // The count read, 0 at the end, -1 on failure.
  long Read(void* buffer, size_t size);
  // One write call (an append is then one record): the count written, -1 on failure.
  long WriteOnce(const void* data, size_t size);
  // Cuts the file back to size bytes (a torn append undone).
  bool Truncate(uint64_t size);
  // Every byte, through short writes.
  bool WriteAll(const void* data, size_t size);
  // The data on the disk.
  bool Sync();
  // False when the close reported a failure (the data may be lost).
  bool Close();

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
};

// What is at path, without following a last symbolic link when lstat.
enum class PathKind { kNone, kRegular, kFolder, kOther };
PathKind KindOf(const std::string& path, uint64_t* size = nullptr, bool lstat = false);

// path itself (a last symbolic link not followed) belongs to this user. On
// Windows always: the temporary folder it is asked of is the user's own.
bool OwnedByMe(const std::string& path);

bool RemoveFile(const std::string& path);
bool RemoveFolder(const std::string& path);

// A new folder (mode 0700) named prefix + 6 random characters inside the
// temporary folder (file_os::TemporaryFolder). *tried is the
// pattern shown when it fails.
bool MakePrivateTempFolder(const std::string& prefix, std::string* folder, std::string* tried);

// The names in a folder, "." and ".." left out.
std::vector<std::string> FolderEntries(const std::string& folder);

// A new file of mode 0666 less the umask, named prefix + 6 random characters.
bool CreateUniqueFile(const std::string& prefix, File* file, std::string* path);

// Until forgotten (an empty path), an interrupt (SIGINT, SIGTERM, SIGHUP;
// Ctrl-C or the console's close) removes the file at path and then ends the
// process as it would have ended anyway. Between HoldInterrupts(true) and
// (false) no interrupt is acted on, so the path and the file agree.
void RemoveOnInterrupt(const std::string& path);
void HoldInterrupts(bool hold);

// Moves from onto to; unless replace, fails with ErrorWasExists when to exists.
bool MoveIntoPlace(const std::string& from, const std::string& to, bool replace);

// path made absolute (symbolic links resolved where the system does that);
// path itself when that fails.
std::string AbsolutePath(const std::string& path);

}  // namespace cli::os
