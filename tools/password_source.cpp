/*
 * Fetches the recorder password and accepts it only after one check common to its sources.
 * GetPassword picks the source; if that one fails, the job ends with an exit code and the next is
 * not tried. The two readers do not judge what they read, so ValidPassword has to run on the
 * result.
 */
#include "tools/password_source.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/wipe.h"
#include "tools/exit_code.h"
#include "tools/interrupt.h"

namespace cli {

bool ValidPassword(const std::string& p) {
  if (p.size() != kPasswordLength) return false;
  // Bytes are taken as unsigned: as a signed char 0xE0 would be -32, fall below 0x20 and be
  // refused.
  for (unsigned char c : p)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error, std::string* warning) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot read the password file '" + path + "': " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  // 077 covers the group and other bits: mode 0640 leaves 040 and warns, 0600 leaves 0 and does
  // not. The read goes on either way.
  if (fstat(fd, &status) == 0 && (status.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    *warning = "the password file '" + path + "' may be read or changed by others (mode " + mode +
               "); make it yours alone with chmod 600";
  }
  // A password is 6 characters; anything much longer is not a password file.
  char buf[64];
  size_t got = 0;
  for (;;) {
    ssize_t n = read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read the password file '" + path + "': " + std::strerror(errno);
      WipeBytes(buf, got);
      close(fd);
      return false;
    }
    // One read may bring less than asked, hence the loop. A longer file is cut at 64 bytes, which
    // ValidPassword still finds too long.
    if (n == 0 || (got += static_cast<size_t>(n)) == sizeof buf) break;
  }
  close(fd);
  password->assign(buf, got);
  WipeBytes(buf, sizeof buf);  // a plain memset of a dying buffer may be left out
  // A file of six characters and CRLF is 8 bytes and ends as 6. A CR with no LF after it stays,
  // and ValidPassword refuses it as a control character.
  if (!password->empty() && password->back() == '\n') {
    password->pop_back();
    if (!password->empty() && password->back() == '\r') password->pop_back();
  }
  return true;
}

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
      // End of input counts as Enter once something was typed. Enter alone also ends the prompt
      // well, with an empty password that GetPassword then refuses.
      ended = n > 0 || !password->empty();
      break;
    }
    // Characters past 256 are read but dropped, so the line is consumed to its end and the stored
    // length still fails the check.
    if (password->size() < 256) *password += c;
  }
  // The echo comes back before the old handlers do; the other way round, a signal in between could
  // end the process with the echo still off.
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

int GetPassword(const JobOptions& o, std::string* password) {
  // No core dump and no other process's debugger may see the password from here on.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  std::string error, warning;
  bool ok = true;
  if (o.passwordFile) {
    ok = ReadPasswordFile(*o.passwordFile, password, &error, &warning);
    if (!warning.empty()) std::fprintf(stderr, "bootkiv-cli %s: warning: %s\n", o.name, warning.c_str());
  } else if (const char* fromEnvironment = std::getenv("BOOTKIV_PASSWORD")) {
    *password = fromEnvironment;
  } else {
    ok = PromptPassword(password, &error);
  }
  if (!ok) {
    std::fprintf(stderr, "bootkiv-cli %s: %s\n", o.name, error.c_str());
    // PromptPassword's exact text "interrupted" selects the exit code, so rewording it there would
    // turn an interrupt into a usage error.
    return error == "interrupted" ? kExitFailed : kExitUsage;
  }
  if (!ValidPassword(*password)) {
    password->assign(password->size(), '\0');
    password->clear();
    std::fprintf(stderr,
                 "bootkiv-cli %s: the recorder password must be exactly %zu characters (no control characters)\n",
                 o.name, kPasswordLength);
    return kExitUsage;
  }
  return 0;
}

}  // namespace cli
