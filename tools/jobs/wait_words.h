// What one recorder's job says on a terminal while it waits with nothing else
// to show: "Connecting to 192.168.1.10:3000...", "Reading the firmware
// list...", "Verifying: reading the new list...". Shown where the write's bar
// is (standard error, a terminal, one recorder, neither --json, --quiet nor
// --verbose), on one line redrawn in place and blanked before anything else
// is printed, so that what stays on the terminal, and all that goes to a pipe,
// is as without it. Pure text: the job writes it.
#pragma once

#include <optional>
#include <string>

#include "tools/text/firmware_table.h"

namespace cli {

// The waits that have no other display.
enum class WaitStep {
  kConnecting,  // the session opens (over the network: and logs in)
  kListing,     // the firmware list comes
  kErasing,
  kBooting,
  kRestarting,  // the restart's settling second
  kVerifying,   // the new list after an erase or a write
};

// The words for step in language: where names the recorder (kConnecting),
// slot the slot (kErasing, kBooting).
std::string WaitText(WaitStep step, TableLanguage language, const std::string& where, std::optional<unsigned> slot);

// The line the words stand on. Show and Clear return what to write to the
// terminal; both are empty when nothing changes.
class WaitLine {
 public:
  // text in place of what the line shows.
  std::string Show(const std::string& text);
  // The line blanked, the cursor at its start, as before the first Show.
  std::string Clear();
  bool shown() const { return width_ > 0; }

 private:
  std::string text_;
  size_t width_ = 0;  // characters on the line
};

}  // namespace cli
