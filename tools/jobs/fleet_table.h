// The live table of a job on several recorders: one row per target, redrawn in
// place on a terminal. Pure text: nothing here writes to a descriptor or reads
// a clock; the caller passes the time and prints what comes back. Between a
// draw and the next (until Finish) nothing else may be printed to that
// terminal, or the cursor no longer stands below the table it moves up over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/jobs/step_scheduler.h"

namespace cli {

// One target's row.
struct FleetRowView {
  std::string target;                 // "127.0.0.1:3001", "COM3", a device path
  std::string state;                  // "waiting", "connecting", "listing", "erasing", "booting", "resetting",
                                      // "writing", "verifying", "done", "skipped", "failed"
  std::optional<uint32_t> percent;    // while writing (0-100)
  std::optional<double> rate;         // bytes per second, while writing
  std::optional<double> secondsLeft;  // while writing
  std::string reason;                 // why it failed (an error code + short text), or a note on done/skipped
};

// The rows as plain text, one line per row plus a header line, columns aligned
// (Target, State, %, Rate, Left, Reason); each line cut to at most width
// columns (UTF-8 aware: count code points, never cut inside a sequence) so that
// a terminal never wraps it. No escape codes: control characters and malformed
// UTF-8 in a target or reason are shown as \xNN. A figure not known shows "-".
// Every line ends in "\n"; none has trailing blanks.
std::string FleetTableText(const std::vector<FleetRowView>& rows, size_t width);

// The live table on a terminal: Draw returns the text that replaces the table
// drawn before (cursor moved up over the previous lines, each line rewritten
// and cleared to its end with ESC[K); empty when less than 200 ms passed since
// the last draw unless force. Finish returns what leaves the cursor below a
// last forced draw (or "" when nothing was ever drawn); a Draw after it starts
// a new table below.
class FleetTable {
 public:
  explicit FleetTable(size_t width);
  std::string Draw(const std::vector<FleetRowView>& rows, Clock::time_point now, bool force = false);
  std::string Finish(const std::vector<FleetRowView>& rows, Clock::time_point now);

 private:
  size_t width_;
  size_t lines_ = 0;  // lines on screen above the cursor, 0 before the first draw
  Clock::time_point lastDraw_{};
};

// The terminal's width in columns for descriptor fd, 80 when it cannot be told.
size_t TerminalWidth(int fd);

}  // namespace cli
