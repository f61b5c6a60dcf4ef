// Where a recorder job's password comes from: --password-file, else
// BOOTKIV_PASSWORD, else a prompt on the terminal without echo. Never the
// argument list; never a log.
#pragma once

#include <cstddef>
#include <string>

#include "tools/cli/job_options.h"

namespace cli {

constexpr size_t kPasswordLength = 6;

// Six characters that fit the command's last field: no control characters.
bool ValidPassword(const std::string& password);

// The file's first bytes, one trailing newline (LF or CRLF) dropped. False
// with *error set when it cannot be read; *warning set when others than its
// owner may read or change it.
bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error, std::string* warning);

// Asks on the controlling terminal (on Windows the console) with echo off;
// the terminal is restored whatever happens, an interrupt included. One form
// per system: tools/os/password_terminal_*.cpp.
bool PromptPassword(std::string* password, std::string* error);

// From here on no core dump and no other process's debugger may see the
// password, as far as the system has a way to say so (password_terminal_*.cpp).
void KeepSecretsFromDumps();

// 0 with a valid password; otherwise the exit code, the reason reported. From
// here on the process cannot be dumped or traced.
int GetPassword(const JobOptions& o, std::string* password);

}  // namespace cli
