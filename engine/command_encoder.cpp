/*
 * Builds the command texts that DecodeCommand parses, so a change to a word, space or digit order
 * must be made on both sides. The decoder checks total lengths, so an oversized number is refused
 * by its width: slot 12 makes "ERASE 12", eight characters where seven are expected.
 */
#include "engine/command_encoder.h"

#include <cstdio>

namespace {

// A number's low `bytes` bytes, least significant first, two lowercase hex
// digits each and nothing between: 3000 in two bytes is "b80b".
void AppendHexLe(std::string* out, uint32_t value, unsigned bytes) {
  static const char kDigits[] = "0123456789abcdef";
  // Bytes go out low first, but each byte's high digit precedes its low one.
  for (unsigned i = 0; i < bytes; ++i, value >>= 8) {
    *out += kDigits[(value >> 4) & 0xF];
    *out += kDigits[value & 0xF];
  }
}

std::string WithNumber(const char* word, unsigned number) { return word + std::to_string(number); }

}  // namespace

std::string NetConnectCommand(uint32_t address, uint16_t remotePort, uint16_t localPort, std::string_view password) {
  static constexpr char kWord[] = "NETCONNECT ";
  std::string command;
  // The -1 drops the literal's terminator. The fixed part is 30 characters, so a six-byte password
  // gives the 36 the decoder demands.
  command.reserve(sizeof kWord - 1 + 8 + 1 + 4 + 1 + 4 + 1 + password.size());
  command += kWord;
  AppendHexLe(&command, address, 4);
  command += ' ';
  AppendHexLe(&command, remotePort, 2);
  command += ' ';
  AppendHexLe(&command, localPort, 2);
  command += ' ';
  command.append(password.data(), password.size());
  return command;
}

std::string ConnectCommand() { return "CONNECT"; }

std::string ConnectCommand(unsigned port) {
  char digits[16];
  // Four is a minimum width: 12 becomes "0012", but 12345 keeps five digits and is refused.
  std::snprintf(digits, sizeof digits, "%04u", port);
  return std::string("CONNECT") + digits;
}

std::string DisconnectCommand() { return "DISCONNECT"; }
std::string ResetDsp1Command() { return "RESETDSP1"; }
std::string EraseCommand(unsigned slot) { return WithNumber("ERASE ", slot); }
std::string BootCommand(unsigned slot) { return WithNumber("BOOT ", slot); }
std::string NetSpeedCommand(unsigned setting) { return WithNumber("NETSPEED ", setting); }
std::string NetPortCommand(unsigned setting) { return WithNumber("NETPORT ", setting); }

std::string FwWriteCommand(std::string_view path) {
  std::string command = "FWWRITE ";
  command.append(path.data(), path.size());
  return command;
}
