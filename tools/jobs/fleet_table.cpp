#include "tools/jobs/fleet_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "tools/jobs/write_report.h"
#include "tools/os/wait.h"
#include "tools/text/engine_text.h"

namespace cli {

namespace {

// Often enough to follow a write, seldom enough not to flood a slow terminal.
constexpr auto kMinRedraw = std::chrono::milliseconds(200);
constexpr const char* kColumnGap = "  ";
// Past this a time left says nothing, and it would not fit the clock's text.
constexpr double kMaxSecondsLeft = 1e12;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at text[i], 0 when there is
// none: a stray continuation, an overlong form, a surrogate, past U+10FFFF, or
// cut short by the end.
size_t SequenceLength(const std::string& text, size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  const auto b1 = static_cast<unsigned char>(text[i + 1]);
  if (b1 < low || b1 > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if (!IsContinuation(static_cast<unsigned char>(text[i + k]))) return 0;
  return length;
}

std::string ByteEscape(unsigned char byte) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(byte));
  return escape;
}

// Text from a recorder or a file as a cell: control bytes as PrintableText
// shows them, and likewise every byte of malformed UTF-8 and of the C1
// controls (U+0080-U+009F), which some terminals take as the start of an
// escape sequence. What comes out is well-formed UTF-8.
std::string CellText(const std::string& raw) {
  const std::string text = PrintableText(raw);
  std::string shown;
  size_t i = 0;
  while (i < text.size()) {
    const size_t length = SequenceLength(text, i);
    const bool c1 =
        length == 2 && static_cast<unsigned char>(text[i]) == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (length == 0) {
      shown += ByteEscape(static_cast<unsigned char>(text[i]));
      ++i;
    } else if (c1) {
      shown += ByteEscape(static_cast<unsigned char>(text[i])) + ByteEscape(static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      shown.append(text, i, length);
      i += length;
    }
  }
  return shown;
}

// Columns a terminal gives well-formed UTF-8: one per code point.
size_t Columns(const std::string& text) {
  size_t count = 0;
  for (const char c : text) count += IsContinuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return count;
}

// The first width code points of text.
std::string Cut(const std::string& text, size_t width) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsContinuation(static_cast<unsigned char>(text[i]))) continue;
    if (count == width) return text.substr(0, i);
    ++count;
  }
  return text;
}

enum class Align { kLeft, kRight };

constexpr size_t kColumnCount = 6;
using Cells = std::array<std::string, kColumnCount>;
constexpr std::array<Align, kColumnCount> kAlign = {Align::kLeft,  Align::kLeft,  Align::kRight,
                                                    Align::kRight, Align::kRight, Align::kLeft};

Cells RowCells(const FleetRowView& row) {
  Cells cells;
  cells[0] = CellText(row.target);
  cells[1] = CellText(row.state);
  cells[2] = row.percent ? std::to_string(*row.percent > 100 ? 100 : *row.percent) : "-";
  cells[3] = row.rate && std::isfinite(*row.rate) && *row.rate >= 0 ? RateText(*row.rate) : "-";
  cells[4] = row.secondsLeft && *row.secondsLeft >= 0 && *row.secondsLeft <= kMaxSecondsLeft
                 ? DurationText(*row.secondsLeft)
                 : "-";
  cells[5] = CellText(row.reason);
  return cells;
}

}  // namespace

std::string FleetTableText(const std::vector<FleetRowView>& rows, size_t width) {
  std::vector<Cells> table;
  table.push_back({"Target", "State", "%", "Rate", "Left", "Reason"});
  for (const FleetRowView& row : rows) table.push_back(RowCells(row));

  std::array<size_t, kColumnCount> widths{};
  for (const Cells& cells : table)
    for (size_t c = 0; c < kColumnCount; ++c) widths[c] = std::max(widths[c], Columns(cells[c]));

  std::string text;
  for (const Cells& cells : table) {
    std::string line;
    for (size_t c = 0; c < kColumnCount; ++c) {
      if (c > 0) line += kColumnGap;
      const std::string pad(widths[c] - Columns(cells[c]), ' ');
      line += kAlign[c] == Align::kRight ? pad + cells[c] : cells[c] + pad;
    }
    // Blanks at the end would only push a narrow terminal's line to its edge.
    line.erase(line.find_last_not_of(' ') + 1);
    text += Cut(line, width) + "\n";
  }
  return text;
}

FleetTable::FleetTable(size_t width) : width_(width) {}

std::string FleetTable::Draw(const std::vector<FleetRowView>& rows, Clock::time_point now, bool force) {
  if (lines_ > 0 && !force && now - lastDraw_ < kMinRedraw) return std::string();
  // One column short of the edge: a line that fills the last column leaves the
  // cursor waiting to wrap, where some terminals wrap at once (and the count
  // of lines to move up over goes wrong) and ESC[K erases that last column.
  const std::string table = FleetTableText(rows, width_ > 0 ? width_ - 1 : 0);
  std::string out;
  if (lines_ > 0) out = "\r\x1b[" + std::to_string(lines_) + "A";
  size_t lines = 0;
  size_t start = 0;
  for (size_t end = table.find('\n'); end != std::string::npos; end = table.find('\n', start)) {
    out.append(table, start, end - start);
    out += "\x1b[K\n";
    start = end + 1;
    ++lines;
  }
  // The cursor stands below the new table; a longer one before left lines there.
  if (lines < lines_) out += "\x1b[J";
  lines_ = lines;
  lastDraw_ = now;
  return out;
}

std::string FleetTable::Finish(const std::vector<FleetRowView>& rows, Clock::time_point now) {
  if (lines_ == 0) return std::string();
  std::string out = Draw(rows, now, true);
  lines_ = 0;
  return out;
}

size_t TerminalWidth(int fd) {
  unsigned columns = 0, rows = 0;
  os::TerminalSize(fd, &columns, &rows);
  return columns == 0 ? 80 : columns;
}

}  // namespace cli
