// Which of the two languages a user reads, one rule for both front ends: the
// window's language (app/translations/language.h) and the command line's few
// texts that come in both (its firmware table's headings).
//
// Settings key, in the per-user store (settings_identity.h):
//   "Language"  "en" or "ru"; missing or any other value: English when the
//               system's first user-interface language is English, else Russian
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace front {

// The choice from the stored "Language" value (invalid when there is none) and
// the system's user-interface languages in order of preference, as
// QLocale::uiLanguages() gives them ("en-US", "ru-RU", ...).
bool PrefersEnglish(const QVariant& setting, const QStringList& systemLanguages);

// The choice from a settings store's "Language" and the system's languages.
bool PrefersEnglish(const QSettings& settings);

// The choice for this user: the per-user store (UserSettings) and the system's languages.
bool UserPrefersEnglish();

}  // namespace front
