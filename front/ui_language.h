// Which of the two languages a user reads: the rule of the window's language
// (app/translations/language.h), for the command line's few texts that come
// in both (its firmware table's headings).
//
// Settings key, in the per-user store (settings_identity.h):
//   "Language"  "en" or "ru"; missing or any other value: English when the
//               system's first user-interface language is English, else Russian
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

namespace front {

// The choice from the stored "Language" value (invalid when there is none) and
// the system's user-interface languages in order of preference, as
// QLocale::uiLanguages() gives them ("en-US", "ru-RU", ...).
bool PrefersEnglish(const QVariant& setting, const QStringList& systemLanguages);

// The choice for this user: the store's "Language" and the system's languages.
bool UserPrefersEnglish();

}  // namespace front
