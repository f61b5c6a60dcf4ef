// The login's shared secrets with the recorder: the seed of the login response
// and the restart pattern. Built in as the engine's defaults, and settings as
// well, so a site whose recorders use other keys needs no other build.
//
// Settings keys, in the per-user store that the front end's QSettings names:
//   "LoginSeed"       an unsigned 32-bit number in decimal digits
//   "RestartPattern"  32 hexadecimal digits, the pattern's 16 bytes in order
// Each key is taken alone: a missing or bad value falls back to its default,
// without a word, and the other key still counts. Never log either value.
#pragma once

#include <QChar>
#include <QSettings>
#include <QVariant>
#include <cstdint>

namespace front {

struct LoginSecrets {
  uint32_t seed;
  uint8_t restartPattern[16];
};

// The engine's built-in secrets.
LoginSecrets DefaultLoginSecrets();

// The defaults, overridden by each valid settings value.
LoginSecrets ReadLoginSecrets(const QSettings& settings);

// One value's check and conversion; false (and *out untouched) for a bad value.
bool ParseLoginSeed(const QVariant& value, uint32_t* out);
bool ParseRestartPattern(const QVariant& value, uint8_t (&out)[16]);

// One hexadecimal digit's value (0-9, a-f, A-F), else -1.
int HexDigit(QChar c);

}  // namespace front
