#include "front/net_window.h"

#include <QMetaType>
#include <QString>

#include "engine/boot_engine.h"

namespace front {

namespace {

const char kNetWindowKey[] = "NetWindow";

bool InRange(qulonglong v) { return v >= BootEngine::kMinNetWindow && v <= BootEngine::kMaxNetWindow; }

}  // namespace

bool ParseNetWindow(const QVariant& value, uint32_t* out) {
  qulonglong v = 0;
  switch (static_cast<int>(value.type())) {
    case QMetaType::Int:
    case QMetaType::LongLong: {
      const qlonglong n = value.toLongLong();
      if (n < 0) return false;
      v = static_cast<qulonglong>(n);
      break;
    }
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      v = value.toULongLong();
      break;
    case QMetaType::QString: {
      // Digits only: no sign, blanks, fraction or base prefix, so that a value
      // means one thing however the toolkit would convert it.
      const QString text = value.toString();
      if (text == QLatin1String("auto")) {
        *out = BootEngine::kAutoNetWindow;
        return true;
      }
      if (text.isEmpty() || text.size() > 5) return false;
      for (QChar c : text) {
        if (c.unicode() < '0' || c.unicode() > '9') return false;
        v = v * 10 + (c.unicode() - '0');
      }
      break;
    }
    default:
      return false;
  }
  if (!InRange(v)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

NetWindowSetting ReadNetWindow(const QSettings& settings) {
  NetWindowSetting s{BootEngine::kDefaultNetWindow, false};
  const QVariant stored = settings.value(QLatin1String(kNetWindowKey));
  // An absent key yields an invalid variant and leaves ignored false; a stored 100 fails the range
  // and sets it.
  if (stored.isValid()) s.ignored = !ParseNetWindow(stored, &s.bytes);
  return s;
}

}  // namespace front
