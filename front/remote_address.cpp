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
  settings.setValue(QLatin1String(kRemoteIpKey), QVariant(uint{address}));
  settings.sync();
}

}  // namespace front
