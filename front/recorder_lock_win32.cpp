// The lock of a recorder: a file in this user's temporary folder, a byte past
// its text locked with LockFileEx (the system drops it when the process ends),
// our pid written in it for the message of the one that finds it held.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "front/recorder_lock.h"

namespace front {

struct RecorderLock::Held {
  HANDLE file = INVALID_HANDLE_VALUE;
  ~Held() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
};

namespace {

// The locked byte, far past the pid's text so that others can read that.
constexpr DWORD kLockOffset = 0x10000;

std::wstring Wide(const std::string& text) {
  // The file name holds ASCII alone (RecorderLockFileName).
  return std::wstring(text.begin(), text.end());
}

// %TEMP%\bootkiv-locks, empty when there is none.
std::wstring LockFolder() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) return {};
  const std::wstring folder = std::wstring(temp, length) + L"bootkiv-locks";
  CreateDirectoryW(folder.c_str(), nullptr);
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return folder;
}

}  // namespace

RecorderLock::RecorderLock(const std::string& name) : name_(name) {
  const std::wstring folder = LockFolder();
  if (folder.empty()) {
    taken_ = true;
    return;
  }
  // COM ports are named alike whatever the case.
  std::string key = name;
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const std::wstring path = folder + L"\\" + Wide(RecorderLockFileName(key));
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    taken_ = true;
    return;
  }
  held_ = std::make_unique<Held>();
  held_->file = file;
  OVERLAPPED at{};
  at.Offset = kLockOffset;
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const bool busy = GetLastError() == ERROR_LOCK_VIOLATION;
    char text[32] = {};
    DWORD got = 0;
    OVERLAPPED start{};
    if (ReadFile(file, text, sizeof text - 1, &got, &start) && got > 0) holder_ = std::strtol(text, nullptr, 10);
    held_.reset();
    taken_ = !busy;
    return;
  }
  const std::string pid = std::to_string(GetCurrentProcessId()) + "\r\n";
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  SetEndOfFile(file);
  DWORD wrote = 0;
  WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &wrote, nullptr);
  taken_ = true;
}

RecorderLock::~RecorderLock() = default;

}  // namespace front
