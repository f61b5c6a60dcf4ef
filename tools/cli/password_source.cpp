#include "tools/cli/password_source.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/wipe.h"
#include "tools/cli/exit_code.h"
#include "tools/os/files.h"
#include "tools/os/interrupt.h"
#include "tools/text/engine_text.h"

namespace cli {

bool ValidPassword(const std::string& p) {
  if (p.size() != kPasswordLength) return false;
  for (unsigned char c : p)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error, std::string* warning) {
  // The path as the lines that follow show it: a control character in it never reaches the terminal.
  const std::string shown = PrintableText(path);
  os::File file;
  // Opened without waiting: a FIFO is refused, not waited on with the password half read.
  if (!file.Open(path, os::OpenMode::kRead)) {
    *error = "cannot read the password file '" + shown + "': " + os::ErrorText();
    return false;
  }
  if (!file.IsRegular()) {
    *error = "cannot read the password file '" + shown + "': not a regular file";
    return false;
  }
  const std::string mode = file.OpenToOthers();
  if (!mode.empty())
    *warning = "the password file '" + shown + "' may be read or changed by others (mode " + mode +
               "); make it yours alone with chmod 600";
  // A password is 6 characters; anything much longer is not a password file.
  char buf[64];
  size_t got = 0;
  for (;;) {
    const long n = file.Read(buf + got, sizeof buf - got);
    if (n < 0) {
      *error = "cannot read the password file '" + shown + "': " + os::ErrorText();
      WipeBytes(buf, got);
      return false;
    }
    if (n == 0 || (got += static_cast<size_t>(n)) == sizeof buf) break;
  }
  file.Close();
  password->assign(buf, got);
  WipeBytes(buf, sizeof buf);  // a plain memset of a dying buffer may be left out
  if (!password->empty() && password->back() == '\n') {
    password->pop_back();
    if (!password->empty() && password->back() == '\r') password->pop_back();
  }
  return true;
}

int GetPassword(const JobOptions& o, std::string* password) {
  KeepSecretsFromDumps();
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
    return error == "interrupted" ? ExitAfterSignal(InterruptSignal()) : kExitUsage;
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
