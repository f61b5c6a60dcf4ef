// The wait on descriptors: ppoll, which a signal ends (EINTR) whatever the
// handler's flags, so an interrupt ends the wait at once.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <limits>

#include "tools/os/wait.h"

namespace cli::os {

void Wait(const std::vector<ferro::WaitHandle>& handles, int64_t timeoutNs, std::vector<bool>* ready,
          InputState* input) {
  std::vector<pollfd> fds;
  fds.reserve(handles.size() + 1);
  for (ferro::WaitHandle h : handles) fds.push_back({static_cast<int>(h), POLLIN, 0});
  if (input) fds.push_back({STDIN_FILENO, POLLIN, 0});
  if (ready) ready->assign(handles.size(), false);
  if (input) *input = InputState::kQuiet;
  const timespec wait{static_cast<time_t>(timeoutNs / 1'000'000'000), static_cast<long>(timeoutNs % 1'000'000'000)};
  // Nothing due and no bound: only a descriptor or a signal ends the wait.
  if (ppoll(fds.data(), fds.size(), timeoutNs < 0 ? nullptr : &wait, nullptr) <= 0) return;
  for (size_t i = 0; i < handles.size(); ++i)
    if (ready && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) (*ready)[i] = true;
  if (input) {
    const short got = fds.back().revents;
    if (got & (POLLIN | POLLHUP | POLLERR))
      *input = InputState::kReady;
    else if (got & POLLNVAL)
      *input = InputState::kInvalid;
  }
}

size_t MaxWaitHandles() { return std::numeric_limits<size_t>::max(); }

long ReadInput(char* buffer, size_t size) {
  const ssize_t n = ::read(STDIN_FILENO, buffer, size);
  if (n >= 0) return static_cast<long>(n);
  return errno == EINTR || errno == EAGAIN ? kInputAgain : kInputFailed;
}

bool IsTerminal(int stream) { return ::isatty(stream) != 0; }

bool EnableTerminalControl(int) { return true; }

void TerminalSize(int stream, unsigned* columns, unsigned* rows) {
  winsize size{};
  if (ioctl(stream, TIOCGWINSZ, &size) != 0) size = winsize{};
  *columns = size.ws_col;
  *rows = size.ws_row;
}

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace cli::os
