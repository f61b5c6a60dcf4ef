#include "front/command_text.h"

#include <string_view>

#include "engine/command_encoder.h"

namespace front {

std::string FwWriteCommandOf(const QString& path) {
  // Held in a local because the view below points into its bytes.
  const QByteArray utf8 = path.toUtf8();
  return FwWriteCommand(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

std::string NetConnectCommandOf(uint32_t address, uint16_t remotePort, uint16_t localPort, const QByteArray& password) {
  return NetConnectCommand(address, remotePort, localPort,
                           std::string_view(password.constData(), static_cast<size_t>(password.size())));
}

}  // namespace front
