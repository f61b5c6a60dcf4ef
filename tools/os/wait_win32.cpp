// The wait on Windows: WaitForMultipleObjects on the links' events, the
// interrupt's event and the event of standard input's reader.
//
// Standard input is read by a thread of its own, whatever it is: a pipe or a
// file cannot be waited on, and a console in line mode signals for every key
// (and for mouse and focus events) while a read blocks until Enter. The reader
// reads only when the owner waits for input (`wanted`) and hands over one chunk
// at a time (`filled`); the owner asks again only once it took the whole
// chunk. So input nobody asks for stays unread, as on a pipe, and a console
// is not read behind the back of a later prompt that reads it itself.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include "tools/os/interrupt_win32.h"
#include "tools/os/wait.h"

namespace cli::os {

namespace {

class InputReader {
 public:
  static InputReader& Get() {
    static InputReader reader;
    return reader;
  }

  // No standard input at all.
  bool invalid() const { return in_ == nullptr || in_ == INVALID_HANDLE_VALUE; }
  HANDLE filled() const { return filled_; }

  // The owner's side, called from the owner's thread only: the next chunk is
  // wanted (once; again after the chunk was taken).
  void Want() {
    if (asked_) return;
    asked_ = true;
    SetEvent(wanted_);
  }

  long Take(char* buffer, size_t size) {
    if (WaitForSingleObject(filled_, 0) != WAIT_OBJECT_0) return kInputAgain;
    if (taken_ == have_) return failed_ ? kInputFailed : kInputEnded;
    const size_t n = std::min(size, have_ - taken_);
    std::memcpy(buffer, chunk_ + taken_, n);
    taken_ += n;
    if (taken_ == have_ && !ended_) {
      ResetEvent(filled_);
      asked_ = false;
    }
    return static_cast<long>(n);
  }

 private:
  InputReader() : in_(GetStdHandle(STD_INPUT_HANDLE)) {
    filled_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    wanted_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (invalid()) return;
    DWORD mode = 0;
    console_ = GetConsoleMode(in_, &mode) != 0;
    // The reader lives as long as the process; it may be blocked in a read
    // when the process ends.
    if (HANDLE thread = CreateThread(nullptr, 0, Run, this, 0, nullptr)) CloseHandle(thread);
  }

  static DWORD WINAPI Run(void* self) {
    static_cast<InputReader*>(self)->Loop();
    return 0;
  }

  void Loop() {
    for (;;) {
      WaitForSingleObject(wanted_, INFINITE);
      // Everything below is written before `filled` is set and read by the
      // owner only after it saw it set, so the events order the two threads.
      have_ = 0;
      taken_ = 0;
      if (!ReadChunk()) ended_ = true;
      SetEvent(filled_);
      if (ended_) return;
    }
  }

  // One read into chunk_: false at the end of input or on a failure.
  bool ReadChunk() {
    for (;;) {
      if (console_) {
        // A console is read as UTF-16 and handed on in UTF-8, as a pipe's
        // bytes are; Ctrl-Z at the start of a line ends the input.
        wchar_t wide[kChunk / 4];
        DWORD got = 0;
        if (!ReadConsoleW(in_, wide, static_cast<DWORD>(sizeof wide / sizeof wide[0]), &got, nullptr)) {
          failed_ = GetLastError() != ERROR_OPERATION_ABORTED;
          if (!failed_) continue;
          return false;
        }
        if (got == 0) continue;  // a Ctrl-C ended the read
        if (wide[0] == 0x1A) return false;
        const int n =
            WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(got), chunk_, sizeof chunk_, nullptr, nullptr);
        if (n <= 0) continue;
        have_ = static_cast<size_t>(n);
        return true;
      }
      DWORD got = 0;
      if (!ReadFile(in_, chunk_, sizeof chunk_, &got, nullptr)) {
        // The writer of a pipe closed it: that is its end, not a failure.
        failed_ = GetLastError() != ERROR_BROKEN_PIPE;
        return false;
      }
      if (got == 0) return false;
      have_ = got;
      return true;
    }
  }

  static constexpr size_t kChunk = 4096;
  const HANDLE in_;
  bool console_ = false;
  HANDLE filled_ = nullptr, wanted_ = nullptr;
  bool asked_ = false;  // the owner's own
  char chunk_[kChunk];
  size_t have_ = 0, taken_ = 0;
  bool ended_ = false, failed_ = false;
};

// Milliseconds for a wait of ns nanoseconds, rounded up so that a wait never
// ends before its instant.
DWORD WaitMs(int64_t ns) {
  if (ns < 0) return INFINITE;
  const int64_t ms = (ns + 999'999) / 1'000'000;
  return static_cast<DWORD>(std::min<int64_t>(ms, INFINITE - 1));
}

// Handles of the interrupt and standard input, besides the links'.
constexpr size_t kOwnHandles = 2;

}  // namespace

void Wait(const std::vector<ferro::WaitHandle>& handles, int64_t timeoutNs, std::vector<bool>* ready,
          InputState* input) {
  if (ready) ready->assign(handles.size(), false);
  if (input) *input = InputState::kQuiet;
  std::vector<HANDLE> all;
  all.push_back(InterruptEvent());
  InputReader* reader = nullptr;
  if (input) {
    reader = &InputReader::Get();
    if (reader->invalid()) {
      // As poll's POLLNVAL: said at once, so the owner stops listening.
      *input = InputState::kInvalid;
      return;
    }
    reader->Want();
    all.push_back(reader->filled());
  }
  const size_t first = all.size();
  // The fleet keeps within MaxWaitHandles, so every handle fits one call.
  const size_t count = std::min(handles.size(), static_cast<size_t>(MAXIMUM_WAIT_OBJECTS) - first);
  for (size_t i = 0; i < count; ++i) all.push_back(reinterpret_cast<HANDLE>(handles[i]));
  const DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(all.size()), all.data(), FALSE, WaitMs(timeoutNs));
  if (woke == WAIT_TIMEOUT || woke == WAIT_FAILED) return;
  // The call names the first handle set; the others are asked one by one.
  for (size_t i = 0; i < count; ++i)
    if (ready && WaitForSingleObject(all[first + i], 0) == WAIT_OBJECT_0) (*ready)[i] = true;
  if (reader && WaitForSingleObject(reader->filled(), 0) == WAIT_OBJECT_0) *input = InputState::kReady;
}

size_t MaxWaitHandles() { return MAXIMUM_WAIT_OBJECTS - kOwnHandles; }

long ReadInput(char* buffer, size_t size) { return InputReader::Get().Take(buffer, size); }

bool IsTerminal(int stream) {
  // _isatty is true for every character device, NUL among them; a console
  // answers GetConsoleMode.
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(stream));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

bool EnableTerminalControl(int stream) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(stream));
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return false;
  // A console older than Windows 10 refuses the mode: the table is then not drawn in place.
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
         SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void TerminalSize(int stream, unsigned* columns, unsigned* rows) {
  *columns = *rows = 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(stream));
  if (h == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(h, &info)) return;
  *columns = static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
  *rows = static_cast<unsigned>(info.srWindow.Bottom - info.srWindow.Top + 1);
}

// Windows has no SIGPIPE: a write to a closed pipe fails with an error.
void IgnoreBrokenPipe() {}

}  // namespace cli::os
