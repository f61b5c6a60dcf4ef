// The password's prompt on the console (CONIN$ and CONOUT$, so that redirected
// standard streams do not matter), echo off through the console's mode.
#include <windows.h>

#include <string>

#include "engine/wipe.h"
#include "tools/cli/password_source.h"
#include "tools/os/interrupt.h"
#include "tools/os/wide_win32.h"

namespace cli {

namespace {

// Closes a console handle however the prompt ends.
struct ConsoleHandle {
  explicit ConsoleHandle(const wchar_t* name)
      : h(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                      nullptr)) {}
  ~ConsoleHandle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  const HANDLE h;
};

}  // namespace

bool PromptPassword(std::string* password, std::string* error) {
  ConsoleHandle in(L"CONIN$"), out(L"CONOUT$");
  DWORD saved = 0;
  if (in.h == INVALID_HANDLE_VALUE || !GetConsoleMode(in.h, &saved)) {
    *error = "no password: give --password-file FILE or set BOOTKIV_PASSWORD (there is no terminal to ask on)";
    return false;
  }
  // Ctrl-C now ends the read and sets the flag instead of ending the process,
  // so that the echo comes back.
  CatchInterrupts();
  SetConsoleMode(in.h, (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
  static const wchar_t kPrompt[] = L"Recorder password: ";
  DWORD written = 0;
  if (out.h != INVALID_HANDLE_VALUE)
    WriteConsoleW(out.h, kPrompt, sizeof kPrompt / sizeof kPrompt[0] - 1, &written, nullptr);

  // A fixed buffer, never grown, so no copy is left behind in freed memory.
  wchar_t typed[256];
  size_t length = 0;
  bool ended = false;
  while (!Interrupted()) {
    wchar_t c = 0;
    DWORD got = 0;
    if (!ReadConsoleW(in.h, &c, 1, &got, nullptr)) break;
    if (got == 0) continue;  // a Ctrl-C ended the read; the loop's test sees the flag
    if (c == L'\r') continue;
    if (c == L'\n') {
      ended = true;
      break;
    }
    if (length < sizeof typed / sizeof typed[0]) typed[length++] = c;
  }
  SetConsoleMode(in.h, saved);
  // What echo would have ended the line with.
  if (out.h != INVALID_HANDLE_VALUE) WriteConsoleW(out.h, L"\r\n", 2, &written, nullptr);
  password->clear();
  password->reserve(4 * sizeof typed / sizeof typed[0]);
  if (length > 0) {
    char utf8[4 * sizeof typed / sizeof typed[0]];
    const int n = WideCharToMultiByte(CP_UTF8, 0, typed, static_cast<int>(length), utf8, sizeof utf8, nullptr, nullptr);
    if (n > 0) password->assign(utf8, static_cast<size_t>(n));
    SecureZeroMemory(utf8, sizeof utf8);
  }
  SecureZeroMemory(typed, sizeof typed);
  if (Interrupted() || !(ended || !password->empty())) {
    WipeString(*password);
    *error = Interrupted() ? "interrupted" : "no password was entered";
    return false;
  }
  return true;
}

// Windows has no "not dumpable" of a process's own. What it does offer: no
// crash box, so a crash does not offer to send a report (with a memory dump
// that could hold the password) to anyone. The secrets are wiped after use
// (engine/wipe.h, SecureZeroMemory above) either way.
void KeepSecretsFromDumps() { SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX); }

}  // namespace cli
