// Engine commands from the toolkit's texts: the arguments as the engine takes
// them (UTF-8 bytes) handed to the encoders of engine/command_encoder.h.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string>

namespace front {

// "FWWRITE " and the path as UTF-8 bytes.
std::string FwWriteCommandOf(const QString& path);

// The connect command with a password as the keypad gives it (UTF-8 bytes);
// the caller wipes both the password and the command.
std::string NetConnectCommandOf(uint32_t address, uint16_t remotePort, uint16_t localPort, const QByteArray& password);

}  // namespace front
