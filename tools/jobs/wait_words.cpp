#include "tools/jobs/wait_words.h"

namespace cli {

namespace {

// Characters, not UTF-8 bytes: the terminal's columns.
size_t Columns(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string WaitText(WaitStep step, TableLanguage language, const std::string& where, std::optional<unsigned> slot) {
  const bool english = language == TableLanguage::kEnglish;
  const std::string n = slot ? std::to_string(*slot) : std::string("?");
  switch (step) {
    case WaitStep::kConnecting:
      return (english ? "Connecting to " : "Подключение к ") + where + "...";
    case WaitStep::kListing:
      return english ? "Reading the firmware list..." : "Чтение списка прошивок...";
    case WaitStep::kErasing:
      return (english ? "Erasing slot " : "Стирание слота ") + n + "...";
    case WaitStep::kBooting:
      return (english ? "Booting the firmware in slot " : "Запуск прошивки в слоте ") + n + "...";
    case WaitStep::kRestarting:
      return english ? "Restarting DSP1..." : "Перезапуск DSP1...";
    case WaitStep::kVerifying:
      return english ? "Verifying: reading the new list..." : "Проверка: чтение нового списка...";
  }
  return std::string();
}

std::string WaitLine::Show(const std::string& text) {
  if (width_ > 0 && text == text_) return std::string();
  const size_t width = Columns(text);
  std::string out = "\r" + text;
  // Blanks over the rest of longer words before.
  if (width < width_) out += std::string(width_ - width, ' ');
  text_ = text;
  width_ = width;
  return out;
}

std::string WaitLine::Clear() {
  if (width_ == 0) return std::string();
  const std::string out = "\r" + std::string(width_, ' ') + "\r";
  text_.clear();
  width_ = 0;
  return out;
}

}  // namespace cli
