#include "front/remote_address.h"

#include <QString>

namespace front {

namespace {
const char kRemoteIpKey[] = "RemoteIp";
}  // namespace

std::optional<uint32_t> ParseRemoteIp(const QVariant& value) {
  // Read as 64 bits: the toolkit's 32-bit conversion of a stored text would
  // silently drop the high bits of a value that is no address.
  bool ok = false;
  const qulonglong stored = value.toULongLong(&ok);
  if (!ok || stored > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(stored);
}

uint32_t ReadRemoteIp(const QSettings& settings) {
  return ParseRemoteIp(settings.value(QLatin1String(kRemoteIpKey))).value_or(kDefaultRemoteIp);
}

void WriteRemoteIp(QSettings& settings, uint32_t address) {
  // 64 bits, so that a store that keeps numbers with their width (the Windows
  // registry) keeps an address from 128.0.0.0 up as the positive number it
  // is: the registry's 32-bit value would read back as a negative int. A text
  // store writes the same decimal digits either way.
  settings.setValue(QLatin1String(kRemoteIpKey), QVariant(qulonglong{address}));
  settings.sync();
}

}  // namespace front
