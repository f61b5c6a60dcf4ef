// The password's prompt on the controlling terminal (/dev/tty, echo off by
// termios) and the process made non-dumpable.
#include <fcntl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "engine/wipe.h"
#include "tools/cli/password_source.h"
#include "tools/os/interrupt.h"

namespace cli {

bool PromptPassword(std::string* password, std::string* error) {
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    *error = "no password: give --password-file FILE or set BOOTKIV_PASSWORD (there is no terminal to ask on)";
    return false;
  }
  termios saved{};
  bool haveTermios = tcgetattr(tty, &saved) == 0;
  if (haveTermios) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  // Without SA_RESTART an interrupt ends the read, so the echo comes back.
  struct sigaction onInterrupt {};
  onInterrupt.sa_handler = OnInterrupt;
  sigemptyset(&onInterrupt.sa_mask);
  struct sigaction oldInt {
  }, oldTerm{};
  sigaction(SIGINT, &onInterrupt, &oldInt);
  sigaction(SIGTERM, &onInterrupt, &oldTerm);

  static const char kPrompt[] = "Recorder password: ";
  ssize_t ignored = write(tty, kPrompt, sizeof kPrompt - 1);
  (void)ignored;
  password->clear();
  password->reserve(256);  // never grows, so no copy is left behind in freed memory
  bool ended = false;
  while (!Interrupted()) {
    char c = 0;
    ssize_t n = read(tty, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') {
      ended = n > 0 || !password->empty();
      break;
    }
    if (password->size() < 256) *password += c;
  }
  if (haveTermios) tcsetattr(tty, TCSAFLUSH, &saved);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  close(tty);
  if (Interrupted() || !ended) {
    WipeString(*password);
    *error = Interrupted() ? "interrupted" : "no password was entered";
    return false;
  }
  if (!password->empty() && password->back() == '\r') password->pop_back();
  return true;
}

void KeepSecretsFromDumps() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace cli
