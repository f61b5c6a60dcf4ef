// The engine's file services on Windows: the wide Win32 file calls, with the
// UTF-8 paths widened by MultiByteToWideChar.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <ctime>
#include <filesystem>

#include "engine/file_os.h"
#include "ferro/wide_win32.h"

namespace file_os {

using ferro::Utf8;
using ferro::Wide;

namespace {

HANDLE HandleOf(TNewFile file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

// The handle holds the file while the stream opens it by name: it shares
// reading only, so no one can write, rename or delete the file in between and
// the stream reads the file that was checked. Opening a device's name or a
// pipe's does not wait; GetFileType tells them from a file on disk. A folder
// opens only with backup semantics, asked for so that it is told apart.
OpenResult OpenRegularFile(const std::string& path, std::ifstream* stream, uint64_t* size, uint32_t* mode) {
  const std::wstring wide = Wide(path);
  if (wide.empty()) return OpenResult::kCannotOpen;
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OpenResult::kCannotOpen;
  OpenResult result = OpenResult::kCannotOpen;
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER bytes{};
  if (GetFileType(h) != FILE_TYPE_DISK) {
    result = OpenResult::kNotRegular;
  } else if (GetFileInformationByHandle(h, &info) == 0) {
    result = OpenResult::kCannotOpen;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    result = OpenResult::kFolder;
  } else if (GetFileSizeEx(h, &bytes) != 0) {
    // A link (a reparse point) was followed by CreateFileW, as open(2)
    // follows one; what was opened is the file it leads to.
    stream->open(std::filesystem::path(wide), std::ios::in | std::ios::binary);
    if (stream->is_open()) result = OpenResult::kOpened;
    *size = static_cast<uint64_t>(bytes.QuadPart);
    *mode = 0;
  }
  CloseHandle(h);
  return result;
}

// Shares nothing while it is written: the copy is ours alone until closed.
CreateResult CreateExclusive(const std::string& path, uint32_t, TNewFile* file) {
  const std::wstring wide = Wide(path);
  if (wide.empty()) return CreateResult::kRefused;
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    *file = reinterpret_cast<TNewFile>(h);
    return CreateResult::kCreated;
  }
  const DWORD error = GetLastError();
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CreateResult::kExists : CreateResult::kRefused;
}

bool WriteAll(TNewFile file, const uint8_t* data, size_t length) {
  while (length > 0) {
    const DWORD chunk = length > 0x40000000u ? 0x40000000u : DWORD(length);
    DWORD written = 0;
    if (WriteFile(HandleOf(file), data, chunk, &written, nullptr) == 0 || written == 0) return false;
    data += written;
    length -= written;
  }
  return true;
}

bool CloseFile(TNewFile file) { return CloseHandle(HandleOf(file)) != 0; }

bool RemoveFile(const std::string& path) {
  const std::wstring wide = Wide(path);
  return !wide.empty() && DeleteFileW(wide.c_str()) != 0;
}

std::string TemporaryFolder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  std::wstring folder = n > 0 && n <= MAX_PATH ? std::wstring(buffer, n) : std::wstring(L".");
  while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return Utf8(folder);
}

size_t NameStart(const std::string& path) {
  const size_t at = path.find_last_of("/\\:");
  return at == std::string::npos ? 0 : at + 1;
}

// The C runtime's localtime_s fills the caller's record, as localtime_r does.
bool LocalTime(std::time_t when, std::tm* local) { return localtime_s(local, &when) == 0; }

bool UtcTime(std::time_t when, std::tm* utc) { return gmtime_s(utc, &when) == 0; }

}  // namespace file_os
