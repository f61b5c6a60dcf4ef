// The recorder's address that the window stores and bootkiv-cli takes as its
// default.
//
// Settings key, in the per-user store (settings_identity.h):
//   "RemoteIp"  the IPv4 address as one unsigned number, first octet most
//               significant, so that addresses from 128.0.0.0 up read back
//               unchanged; missing or unusable means 127.0.0.1
#pragma once

#include <QSettings>
#include <QVariant>
#include <cstdint>
#include <optional>

namespace front {

constexpr uint32_t kDefaultRemoteIp = 2130706433;  // 127.0.0.1

// A stored value as an address: a number from 0 to 4294967295, or a text of
// one; nothing for anything else (a negative number, a wider one, no number).
std::optional<uint32_t> ParseRemoteIp(const QVariant& value);

// The stored address, else the default.
uint32_t ReadRemoteIp(const QSettings& settings);

// Stores the address and writes the store out at once.
void WriteRemoteIp(QSettings& settings, uint32_t address);

}  // namespace front
