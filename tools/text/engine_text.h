// The engine's text as a terminal shows it: Windows-1251 to UTF-8, the line
// format of the console and --verbose, and control bytes made visible.
#pragma once

#include <cstddef>
#include <string>

namespace cli {

// Engine text (Windows-1251, up to the first zero byte or length bytes) as UTF-8.
std::string Utf8FromCp1251(const char* text, size_t length);

// One engine line as a terminal shows it, without a line end: a log line as
// "HH:mm:ss : text", an event ("@...") as it stands with CR and LF as \r and \n.
std::string FormatEngineLine(const char* text, size_t length);

// Control bytes (below 0x20, and 0x7F) as \xNN, so that text from a file or a
// recorder cannot send escape sequences to the terminal; UTF-8 is left alone.
std::string PrintableText(const std::string& text);

}  // namespace cli
