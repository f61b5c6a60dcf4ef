// The network upload's window from the settings store: how many bytes the file
// sender puts into one burst, for recorders whose receiver takes longer bursts.
//
// Settings key, in the per-user store that the front end's QSettings names:
//   "NetWindow"  bytes, a whole number from 512 to 8192 (decimal digits when
//                stored as text), or the text "auto" (the engine's
//                kAutoNetWindow: found while sending); missing means the
//                engine's 2048
// A stored value that is out of range or no number is not used: the default
// stands, and ReadNetWindow says so, for a front end that can tell the user.
#pragma once

#include <QSettings>
#include <QVariant>
#include <cstdint>

namespace front {

struct NetWindowSetting {
  uint32_t bytes;  // the window to give the engine
  bool ignored;    // a value was stored but could not be used
};

// The stored window, or the engine's default.
NetWindowSetting ReadNetWindow(const QSettings& settings);

// One value's check and conversion; false (and *out untouched) for a value
// that is neither "auto" nor a number within 512..8192.
bool ParseNetWindow(const QVariant& value, uint32_t* out);

}  // namespace front
