#include "front/login_secrets.h"

#include <QMetaType>
#include <QString>
#include <cstring>

#include "engine/boot_engine.h"

namespace front {

namespace {

const char kLoginSeedKey[] = "LoginSeed";
const char kRestartPatternKey[] = "RestartPattern";

}  // namespace

int HexDigit(QChar c) {
  const ushort u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

LoginSecrets DefaultLoginSecrets() {
  LoginSecrets s;
  s.seed = BootEngine::kDefaultLoginSeed;
  std::memcpy(s.restartPattern, BootEngine::kDefaultRestartPattern, sizeof s.restartPattern);
  return s;
}

bool ParseLoginSeed(const QVariant& value, uint32_t* out) {
  switch (static_cast<int>(value.type())) {
    case QMetaType::Int:
    case QMetaType::LongLong: {
      const qlonglong v = value.toLongLong();
      if (v < 0 || v > 0xFFFFFFFFLL) return false;
      *out = static_cast<uint32_t>(v);
      return true;
    }
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
      const qulonglong v = value.toULongLong();
      if (v > 0xFFFFFFFFULL) return false;
      *out = static_cast<uint32_t>(v);
      return true;
    }
    case QMetaType::QString: {
      // Digits only: no sign, blanks or base prefix, so that a value means one
      // thing however the toolkit would convert it.
      const QString text = value.toString();
      // Ten characters fit the largest seed, 4294967295, and keep the sum below at most
      // 9999999999, far from overflowing 64 bits. Leading zeros count towards the ten.
      if (text.isEmpty() || text.size() > 10) return false;
      uint64_t v = 0;
      for (QChar c : text) {
        if (c.unicode() < '0' || c.unicode() > '9') return false;
        v = v * 10 + (c.unicode() - '0');
      }
      if (v > 0xFFFFFFFFu) return false;
      *out = static_cast<uint32_t>(v);
      return true;
    }
    default:
      return false;
  }
}

bool ParseRestartPattern(const QVariant& value, uint8_t (&out)[16]) {
  if (static_cast<int>(value.type()) != QMetaType::QString) return false;
  const QString text = value.toString();
  if (text.size() != 2 * static_cast<int>(sizeof out)) return false;
  // Decoded here first, so that a bad digit in the last pair still leaves out untouched.
  uint8_t bytes[sizeof out];
  for (size_t i = 0; i < sizeof out; ++i) {
    const int high = HexDigit(text[static_cast<int>(2 * i)]);
    const int low = HexDigit(text[static_cast<int>(2 * i + 1)]);
    if (high < 0 || low < 0) return false;
    // The first digit of a pair is the high half: "3f" gives 3 << 4 | 15, which is 0x3f.
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  std::memcpy(out, bytes, sizeof out);
  return true;
}

LoginSecrets ReadLoginSecrets(const QSettings& settings) {
  LoginSecrets s = DefaultLoginSecrets();
  ParseLoginSeed(settings.value(QLatin1String(kLoginSeedKey)), &s.seed);
  ParseRestartPattern(settings.value(QLatin1String(kRestartPatternKey)), s.restartPattern);
  return s;
}

}  // namespace front
