// The file calls on Windows: wide paths (CreateFileW and its kin), so that a
// UTF-8 name names the same file whatever the ANSI code page.
#include <windows.h>

#include <algorithm>
#include <random>

#include "engine/file_os.h"
#include "tools/os/files.h"
#include "tools/os/wide_win32.h"

namespace cli::os {

namespace {

HANDLE H(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Six characters for a name nobody guesses beforehand.
std::string RandomSuffix() {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string suffix;
  for (int i = 0; i < 6; ++i) suffix += kLetters[device() % (sizeof kLetters - 1)];
  return suffix;
}

// Tries new names until one is not taken; the attempts are few unless
// something else fails.
template <class Create>
bool CreateUnique(const std::string& prefix, std::string* made, Create create) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = prefix + RandomSuffix();
    if (create(name)) {
      *made = name;
      return true;
    }
    if (!ErrorWasExists()) return false;
  }
  return false;
}

}  // namespace

std::string ErrorText() {
  const DWORD code = GetLastError();
  std::string message = SystemText(code);
  SetLastError(code);
  return message;
}

ErrorKind LastErrorKind() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return ErrorKind::kMissing;
    case ERROR_ACCESS_DENIED:
      return ErrorKind::kPermission;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ErrorKind::kNoRoom;
    default:
      return ErrorKind::kOther;
  }
}

bool FreeBytes(const std::string& folder, uint64_t* bytes) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(Wide(folder).c_str(), &available, nullptr, nullptr)) return false;
  *bytes = available.QuadPart;
  return true;
}

bool ErrorWasExists() {
  const DWORD code = GetLastError();
  return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
}

// Open leaves this code when kAppend found a link (a reparse point).
bool ErrorWasLink() { return GetLastError() == ERROR_CANT_ACCESS_FILE; }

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
  const std::wstring wide = Wide(path);
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE h = INVALID_HANDLE_VALUE;
  switch (mode) {
    case OpenMode::kRead:
    case OpenMode::kReadWaiting:
      h = CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    case OpenMode::kAppend:
      // Append rights alone: the system puts every write at the file's end.
      // The link itself is opened (never what it points to), then refused.
      h = CreateFileW(wide.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
          CloseHandle(h);
          SetLastError(ERROR_CANT_ACCESS_FILE);
          return false;
        }
      }
      break;
    case OpenMode::kCreatePrivate:
      // CREATE_NEW refuses any existing name, a link among them; the folder
      // it is made in (the user's temporary folder) keeps it the user's.
      h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
  }
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

bool File::TryLock() {
  OVERLAPPED whole{};
  return LockFileEx(H(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole) !=
         0;
}

bool File::IsRegular(uint64_t* size) const {
  if (GetFileType(H(handle_)) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(H(handle_), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  if (size) *size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return true;
}

// Who may read a file is the folder's ACL's business on Windows; there are no mode bits to warn about.
std::string File::OpenToOthers() const { return std::string(); }

long File::Read(void* buffer, size_t size) {
  DWORD got = 0;
  const DWORD ask = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!ReadFile(H(handle_), buffer, ask, &got, nullptr)) return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  return static_cast<long>(got);
}

long File::WriteOnce(const void* data, size_t size) {
  DWORD written = 0;
  if (!WriteFile(H(handle_), data, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &written, nullptr)) return -1;
  return static_cast<long>(written);
}

bool File::Truncate(uint64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(H(handle_), at, nullptr, FILE_BEGIN) && SetEndOfFile(H(handle_));
}

bool File::WriteAll(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const long written = WriteOnce(p, size);
    if (written <= 0) return false;
    p += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool File::Sync() { return FlushFileBuffers(H(handle_)) != 0; }

bool File::Close() {
  if (handle_ == kNone) return true;
  const HANDLE h = H(handle_);
  handle_ = kNone;
  return CloseHandle(h) != 0;
}

PathKind KindOf(const std::string& path, uint64_t* size, bool) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return PathKind::kNone;
  if (size) *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::kFolder;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return PathKind::kOther;
  return PathKind::kRegular;
}

bool OwnedByMe(const std::string&) { return true; }

bool RemoveFile(const std::string& path) { return DeleteFileW(Wide(path).c_str()) != 0; }
bool RemoveFolder(const std::string& path) { return RemoveDirectoryW(Wide(path).c_str()) != 0; }

bool MakePrivateTempFolder(const std::string& prefix, std::string* folder, std::string* tried) {
  const std::string base = file_os::TemporaryFolder() + "\\";
  *tried = base + prefix + "XXXXXX";
  return CreateUnique(base + prefix, folder,
                      [](const std::string& name) { return CreateDirectoryW(Wide(name).c_str(), nullptr) != 0; });
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE find = FindFirstFileW(Wide(folder + "\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = Utf8(found.cFileName, wcslen(found.cFileName));
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return names;
}

bool CreateUniqueFile(const std::string& prefix, File* file, std::string* path) {
  return CreateUnique(prefix, path, [file](const std::string& name) {
    const HANDLE h =
        CreateFileW(Wide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    file->Adopt(reinterpret_cast<std::intptr_t>(h));
    return true;
  });
}

bool MoveIntoPlace(const std::string& from, const std::string& to, bool replace) {
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), flags) != 0;
}

std::string AbsolutePath(const std::string& path) {
  const std::wstring wide = Wide(path);
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return path;
  full.resize(got);
  return Utf8(full);
}

namespace {

// The control handler runs on a thread of its own: the lock keeps it from
// reading the path while it changes, and HoldInterrupts holds it off.
CRITICAL_SECTION& TempLock() {
  static CRITICAL_SECTION lock;
  static const bool ready = (InitializeCriticalSection(&lock), true);
  (void)ready;
  return lock;
}

std::wstring tempToRemove;

BOOL WINAPI RemoveTemp(DWORD) {
  EnterCriticalSection(&TempLock());
  if (!tempToRemove.empty()) DeleteFileW(tempToRemove.c_str());
  LeaveCriticalSection(&TempLock());
  return FALSE;  // the next handler (the default one) ends the process
}

}  // namespace

void RemoveOnInterrupt(const std::string& path) {
  EnterCriticalSection(&TempLock());
  const bool had = !tempToRemove.empty();
  tempToRemove = Wide(path);
  if (!had && !path.empty()) SetConsoleCtrlHandler(RemoveTemp, TRUE);
  if (had && path.empty()) SetConsoleCtrlHandler(RemoveTemp, FALSE);
  LeaveCriticalSection(&TempLock());
}

void HoldInterrupts(bool hold) {
  if (hold)
    EnterCriticalSection(&TempLock());
  else
    LeaveCriticalSection(&TempLock());
}

}  // namespace cli::os
