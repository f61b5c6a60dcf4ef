#include "engine/command.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

bool StartsWith(const char* text, size_t length, const char* prefix) {
  size_t n = std::strlen(prefix);
  return length >= n && std::memcmp(text, prefix, n) == 0;
}

bool Is(const char* text, size_t length, const char* word) {
  return length == std::strlen(word) && std::memcmp(text, word, length) == 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A little-endian byte image, two hex digits per byte: "b80b" is 3000.
bool DecodeHexLe(const char* digits, size_t count, uint32_t* out) {
  // Eight digits fill 32 bits; a longer run would shift past them. The output is written only on
  // success.
  if (count % 2 != 0 || count > 8) return false;
  uint32_t value = 0;
  for (size_t i = 0; i < count / 2; ++i) {
    int hi = HexValue(digits[2 * i]);
    int lo = HexValue(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // Byte i lands at bit 8 * i: for "b80b", 0xb8 gives 184 and 0x0b << 8 gives 2816, together
    // 3000.
    value |= static_cast<uint32_t>(hi * 16 + lo) << (8 * i);
  }
  *out = value;
  return true;
}

std::string Wrong(const char* form, const char* text, size_t length) {
  return std::string("Wrong command '") + form + "': " + CommandForLog(text, length);
}

// A one-character argument at the end of a fixed-length command, in [lo, hi].
Command SlotCommand(CommandKind kind, const char* form, const char* text, size_t length, char lo, char hi) {
  Command c;
  c.kind = kind;
  char x = text[length - 1];
  // The kind is already set, so a bad argument still tells the caller which command it was; number
  // then stays 0.
  if (x < lo || x > hi)
    c.errorLine = Wrong(form, text, length);
  else
    c.number = static_cast<unsigned>(x - '0');
  return c;
}

// Needs exactly 36 characters: the password is the six bytes from offset 30, taken unchecked, so
// it may itself contain spaces.
Command DecodeNetConnect(const char* text, size_t length) {
  // "NETCONNECT aaaaaaaa rrrr llll pppppp": spaces at 10, 19, 24, 29.
  Command c;
  c.kind = CommandKind::NetConnect;
  uint32_t address = 0, remote = 0, local = 0;
  bool ok = text[10] == ' ' && text[19] == ' ' && text[24] == ' ' && text[29] == ' ' &&
            DecodeHexLe(text + 11, 8, &address) && DecodeHexLe(text + 20, 4, &remote) &&
            DecodeHexLe(text + 25, 4, &local);
  if (!ok) {
    c.errorLine = Wrong("CONNECT_NET", text, length);
    return c;
  }
  c.address = address;
  c.remotePort = static_cast<uint16_t>(remote);
  c.localPort = static_cast<uint16_t>(local);
  c.password.assign(text + 30, 6);
  return c;
}

}  // namespace

namespace {

bool HexRun(const char* p, size_t n) {
  return std::all_of(p, p + n, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The end of the first run of a connect line's three hex fields and their
// spaces ("0100007f b80b 9415 "), or length when there is none: whatever the
// word before them, a password may follow.
size_t AfterAddressFields(const char* text, size_t length) {
  constexpr size_t kRun = 19;
  for (size_t i = 0; i + kRun <= length; ++i) {
    const char* p = text + i;
    if (HexRun(p, 8) && p[8] == ' ' && HexRun(p + 9, 4) && p[13] == ' ' && HexRun(p + 14, 4) && p[18] == ' ')
      return i + kRun;
  }
  return length;
}

}  // namespace

std::string CommandForLog(const char* text, size_t length) {
  const size_t fields = AfterAddressFields(text, length);
  if (fields < length) length = fields;
  static const char kNet[] = "NETCONNECT";
  const size_t n = sizeof kNet - 1;
  // Wherever the word stands and in any case: a console line may carry blanks
  // or a typo before it, and "netconnect ..." is still followed by a password.
  const char* word = std::search(text, text + length, kNet, kNet + n, [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
  });
  if (word == text + length) return std::string(text, length);
  const size_t start = static_cast<size_t>(word - text);
  int spaces = 0;
  for (size_t i = start; i < length; ++i) {
    if (text[i] == ' ' && ++spaces == 4) return std::string(text, i + 1);
  }
  // Fewer than four spaces: whatever follows the word may hold the password.
  return std::string(text, start + n);
}

Command DecodeCommand(const char* text, size_t length) {
  Command c;
  if (Is(text, length, "DISCONNECT")) {
    c.kind = CommandKind::Disconnect;
    return c;
  }
  if (Is(text, length, "RESETDSP1")) {
    c.kind = CommandKind::ResetDsp1;
    return c;
  }
  if (StartsWith(text, length, "CONNECT")) {
    if (length == 7) {
      c.kind = CommandKind::ConnectBare;
      return c;
    }
    c.kind = CommandKind::ConnectNumbered;
    // All four digits are required: "CONNECT0012" gives port 12, while "CONNECT12" is reported as
    // a wrong form, not as an unknown command.
    bool digits = length == 11;
    for (size_t i = 7; digits && i < 11; ++i) digits = text[i] >= '0' && text[i] <= '9';
    if (!digits) {
      c.errorLine = Wrong("CONNECTXXXX", text, length);
      return c;
    }
    c.number = (text[7] - '0') * 1000u + (text[8] - '0') * 100u + (text[9] - '0') * 10u + (text[10] - '0');
    return c;
  }
  // With any other length the text falls through to the unknown-command line, which still hides
  // the password.
  if (length == 36 && StartsWith(text, length, "NETCONNECT")) return DecodeNetConnect(text, length);
  if (length == 7 && StartsWith(text, length, "ERASE "))
    return SlotCommand(CommandKind::Erase, "ERASE X", text, length, '0', '7');
  if (length == 6 && StartsWith(text, length, "BOOT "))
    return SlotCommand(CommandKind::Boot, "BOOT X", text, length, '0', '7');
  if (length == 10 && StartsWith(text, length, "NETSPEED "))
    return SlotCommand(CommandKind::NetSpeed, "NETSPEED X", text, length, '1', '4');
  if (length == 9 && StartsWith(text, length, "NETPORT "))
    return SlotCommand(CommandKind::NetPort, "NETPORT X", text, length, '1', '6');
  // At least one path character is required; the rest of the text is the path, spaces included.
  if (length >= 9 && StartsWith(text, length, "FWWRITE ")) {
    c.kind = CommandKind::FwWrite;
    c.path.assign(text + 8, length - 8);
    return c;
  }
  c.kind = CommandKind::Unknown;
  c.errorLine = "Error: unknown command: \"" + CommandForLog(text, length) + "\"!";
  return c;
}
