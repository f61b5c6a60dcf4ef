#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "tools/os/utf8_args.h"
#include "tools/os/wide_win32.h"

namespace cli::os {

Utf8Args::Utf8Args(int* argc, char*** argv) {
  SetConsoleOutputCP(CP_UTF8);
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return;
  for (int i = 0; i < count; ++i) texts_.push_back(Utf8(wide[i], wcslen(wide[i])));
  LocalFree(wide);
  for (std::string& text : texts_) pointers_.push_back(text.data());
  pointers_.push_back(nullptr);
  *argc = count;
  *argv = pointers_.data();
}

}  // namespace cli::os
