#include "front/recorder_lock.h"

namespace front {

std::string RecorderLock::BusyText() const {
  std::string text = "busy: another BootKiv holds a session with " + name_;
  if (holder_ > 0) text += " (pid " + std::to_string(holder_) + ")";
  return text;
}

std::string RecorderLockFileName(const std::string& name) {
  // The prefix keeps a serial port's name from being a device's: on Windows
  // "COM7.lock", like any reserved name with an ending, opens the port itself.
  std::string file = "recorder-";
  for (const char c : name) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    file += plain ? c : '_';
  }
  return file + ".lock";
}

}  // namespace front
