// Decoding of the engine's text commands, without any engine state.
//
// DecodeCommand recognises a command by its length and prefix, checks its
// argument and returns what it asks for; the state checks (connected, pending)
// belong to the engine. Every text that may reach a log line goes through
// CommandForLog, which never lets a NETCONNECT password through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The engine accepts at most this many characters; the 1025th byte without a
// terminator drops the message.
constexpr size_t kMaxCommandLength = 1024;

enum class CommandKind {
  Disconnect,
  ResetDsp1,
  ConnectBare,      // reopen the serial port object's current number
  ConnectNumbered,  // number = port
  NetConnect,       // address, remotePort, localPort, password
  Erase,            // number = slot
  Boot,             // number = slot
  NetSpeed,         // number = speed setting
  NetPort,          // number = port setting
  FwWrite,          // path
  Unknown,
};

struct Command {
  CommandKind kind = CommandKind::Unknown;
  // Non-empty when the command's form or argument is wrong: the exact line to log.
  // For NetPort the engine logs it only while disconnected.
  std::string errorLine;
  unsigned number = 0;
  uint32_t address = 0;
  uint16_t remotePort = 0;
  uint16_t localPort = 0;
  std::string password;
  std::string path;
};

Command DecodeCommand(const char* text, size_t length);

// The command as it may appear in a log: unchanged, except that one holding
// "NETCONNECT" (in any letter case) stops after the fourth space from the word
// on, or after the word when fewer follow. The word need not begin the command: text before it (a
// blank typed in a console) must not let the password through. A misspelt
// word does not either: any command stops after the first run of a connect
// line's three hex fields with their spaces ("0100007f b80b 9415 ").
std::string CommandForLog(const char* text, size_t length);
