#include "front/ui_language.h"

#include <QLocale>

#include "front/settings_identity.h"

namespace front {

namespace {

bool IsEnglish(const QString& tag) {
  return tag.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0 ||
         tag.startsWith(QLatin1String("en-"), Qt::CaseInsensitive) ||
         tag.startsWith(QLatin1String("en_"), Qt::CaseInsensitive);
}

}  // namespace

bool PrefersEnglish(const QVariant& setting, const QStringList& systemLanguages) {
  const QString chosen = setting.toString().trimmed();
  if (chosen.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0) return true;
  if (chosen.compare(QLatin1String("ru"), Qt::CaseInsensitive) == 0) return false;
  // Only the user's first language counts: Russian is the program's own.
  return !systemLanguages.isEmpty() && IsEnglish(systemLanguages.first());
}

bool PrefersEnglish(const QSettings& settings) {
  return PrefersEnglish(settings.value(QStringLiteral("Language")), QLocale::system().uiLanguages());
}

bool UserPrefersEnglish() { return PrefersEnglish(UserSettings()); }

}  // namespace front
