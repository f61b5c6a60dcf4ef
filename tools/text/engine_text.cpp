#include "tools/text/engine_text.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/file_os.h"
#include "front/cp1251.h"

namespace cli {

namespace {

std::string TimeOfDay() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  file_os::LocalTime(now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  return buf;
}

}  // namespace

std::string Utf8FromCp1251(const char* text, size_t length) {
  if (const void* zero = std::memchr(text, 0, length))
    length = static_cast<size_t>(static_cast<const char*>(zero) - text);
  // fromCp1251 takes at most 1024 bytes at a time; one byte is one character,
  // so the pieces join without splitting anything.
  constexpr size_t kPiece = 1024;
  std::string utf8;
  for (size_t done = 0; done < length; done += kPiece) {
    size_t piece = length - done < kPiece ? length - done : kPiece;
    utf8 += front::fromCp1251(text + done, piece).toUtf8().toStdString();
  }
  return utf8;
}

std::string FormatEngineLine(const char* text, size_t length) {
  std::string utf8 = front::fromCp1251(text, length).toUtf8().toStdString();
  if (length == 0 || text[0] != '@') return TimeOfDay() + " : " + utf8;
  std::string out;
  for (char c : utf8) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string PrintableText(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(byte));
      shown += escape;
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace cli
