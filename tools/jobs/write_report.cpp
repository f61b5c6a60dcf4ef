#include "tools/jobs/write_report.h"

#include <cstdio>

namespace cli {

namespace {

constexpr int kBarWidth = 30;
// A bar whose percentage stands still is still redrawn now and then, so that
// its rate and time left follow the clock.
constexpr auto kRedraw = std::chrono::seconds(1);
// Before this much time has passed a rate says nothing.
constexpr double kMinSecondsForRate = 0.2;

uint64_t DoneBytes(uint32_t percent, uint32_t fileSize) { return uint64_t{fileSize} * percent / 100; }

// Bytes per second so far, or nothing while there is too little to tell.
std::optional<double> Rate(uint64_t done, std::chrono::nanoseconds elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (done == 0 || seconds < kMinSecondsForRate) return std::nullopt;
  return static_cast<double>(done) / seconds;
}

}  // namespace

std::string RateText(double bytesPerSecond) {
  char text[32];
  if (bytesPerSecond >= 1e6)
    std::snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond / 1e6);
  else if (bytesPerSecond >= 1e3)
    std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1e3);
  else
    std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
  return text;
}

std::chrono::milliseconds WriteBudget(uint32_t fileSize, bool network) {
  using std::chrono::milliseconds;
  if (network) return milliseconds(60000) + milliseconds(uint64_t{fileSize} * 1000 / 1000);
  return milliseconds(30000) + milliseconds(uint64_t{fileSize} * 1000 / 2000);
}

WriteProgress::WriteProgress(uint32_t fileSize, bool terminal, Clock::time_point start)
    : fileSize_(fileSize), terminal_(terminal), start_(start) {}

nlohmann::ordered_json ProgressJson(const char* command, const ProgressFigures& f) {
  auto optional = [](const std::optional<double>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  return {{"type", "progress"},
          {"command", command},
          {"percent", f.percent},
          {"bytes", f.bytes},
          {"totalBytes", f.totalBytes},
          {"rate", optional(f.rate)},
          {"secondsLeft", optional(f.secondsLeft)}};
}

ProgressFigures WriteProgress::Figures(uint32_t percent, Clock::time_point now) const {
  return FiguresAt(percent, now - start_);
}

ProgressFigures WriteProgress::FiguresAt(uint32_t percent, std::chrono::nanoseconds elapsed) const {
  ProgressFigures f;
  f.percent = percent > 100 ? 100 : percent;
  f.bytes = DoneBytes(f.percent, fileSize_);
  f.totalBytes = fileSize_;
  f.rate = Rate(f.bytes, elapsed);
  if (f.rate) f.secondsLeft = static_cast<double>(fileSize_ - f.bytes) / *f.rate;
  return f;
}

std::string WriteProgress::BarText(uint32_t percent, std::chrono::nanoseconds elapsed) const {
  const ProgressFigures f = FiguresAt(percent, elapsed);
  const int filled = static_cast<int>(f.percent * kBarWidth / 100);
  std::string text = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "]";
  char number[16];
  std::snprintf(number, sizeof number, " %3u %%", static_cast<unsigned>(f.percent));
  text += number;
  if (f.rate) {
    text += "  " + RateText(*f.rate);
    if (f.percent < 100) text += "  " + DurationText(*f.secondsLeft) + " left";
  } else {
    text += "  -- B/s  --:-- left";
  }
  return text;
}

std::string WriteProgress::Update(uint32_t percent, Clock::time_point now) {
  if (percent > 100) percent = 100;
  const auto elapsed = now - start_;
  if (terminal_) {
    if (drawn_ && percent == shown_ && now - lastDraw_ < kRedraw) return std::string();
    std::string text = BarText(percent, elapsed);
    const size_t width = text.size();
    // Blanks over what a longer bar before left behind.
    if (width < lastWidth_) text += std::string(lastWidth_ - width, ' ');
    lastWidth_ = width;
    lastDraw_ = now;
    shown_ = percent;
    drawn_ = true;
    return "\r" + text;
  }
  if (percent / 10 <= shown_ / 10) return std::string();
  shown_ = percent;
  const ProgressFigures f = FiguresAt(percent, elapsed);
  std::string line = std::to_string(f.percent) + " % written (" + std::to_string(f.bytes) + " of " +
                     std::to_string(fileSize_) + " bytes)";
  if (f.rate) {
    line += ", " + RateText(*f.rate);
    if (f.percent < 100) line += ", " + DurationText(*f.secondsLeft) + " left";
  }
  return line + "\n";
}

std::string WriteProgress::Finish() {
  if (!drawn_) return std::string();
  drawn_ = false;
  return "\n";
}

std::optional<size_t> FindWrittenRecord(const std::vector<FirmwareRow>& rows, const std::string& version, uint32_t size,
                                        const std::vector<FirmwareRow>& before) {
  std::optional<size_t> copy;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].version != version || rows[i].size != size) continue;
    size_t held = 0, now = 0;
    for (const FirmwareRow& old : before) held += old.tags == rows[i].tags;
    if (held == 0) return i;
    for (size_t k = 0; k <= i; ++k) now += rows[k].tags == rows[i].tags;
    if (now > held && !copy) copy = i;
  }
  return copy;
}

std::string ReceiverErrorMeaning(uint32_t code) {
  switch (code) {
    case 1:
      return "the recorder is busy with another write";
    case 2:
      return "not enough free space on the recorder's disk";
    case 3:
      return "the file is shorter than its tag block";
    case 4:
      return "the header was refused: its tag block does not parse or its HCRC does not match";
    case 6:
      return "no free slot: too many files on the recorder's disk";
    default:
      return "a code unknown to this program";
  }
}

std::string UploadFailureText(uint32_t remoteError, uint32_t ownError, const std::string& ownErrorText) {
  if (remoteError != 0)
    return "The recorder refused the upload with error " + std::to_string(remoteError) + ": " +
           ReceiverErrorMeaning(remoteError) + ".";
  if (ownError != 0)
    return "The upload ended with the sender's error " + std::to_string(ownError) +
           (ownErrorText.empty() ? std::string() : ": " + PrintableText(ownErrorText)) + ".";
  return std::string();
}

}  // namespace cli
