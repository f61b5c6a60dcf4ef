// The text commands a front end sends the engine, built in one place: the
// counterpart of DecodeCommand (command.h), which reads each of them back to
// the values given here.
//
// The numbers are written as given, without a range check of their own: a
// value outside a command's range makes a command that the engine refuses with
// its own line, as a mistyped command would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/command.h"

// "NETCONNECT aaaaaaaa rrrr llll pppppp": the address (first octet most
// significant) and both ports as little-endian hex, then the password. The
// result is reserved once at its full size and never grows, so that a single
// wipe of it leaves no copy of the password behind.
std::string NetConnectCommand(uint32_t address, uint16_t remotePort, uint16_t localPort, std::string_view password);

// "CONNECT": the serial port object's current number.
std::string ConnectCommand();
// "CONNECTnnnn": COM port number, four decimal digits (0-9999).
std::string ConnectCommand(unsigned port);

std::string DisconnectCommand();
std::string ResetDsp1Command();

// "ERASE n", "BOOT n": a row of the firmware list (0-7).
std::string EraseCommand(unsigned slot);
std::string BootCommand(unsigned slot);

// "NETSPEED n" (1-4), "NETPORT n" (1-6): the recorder's network settings.
std::string NetSpeedCommand(unsigned setting);
std::string NetPortCommand(unsigned setting);

// "FWWRITE path": a path of at most kMaxFwWritePath bytes fits the engine.
constexpr size_t kMaxFwWritePath = kMaxCommandLength - (sizeof "FWWRITE " - 1);
std::string FwWriteCommand(std::string_view path);
