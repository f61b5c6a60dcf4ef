// The language of the window and its dialogs: Russian, or English for a user
// who asks for it.
//
// The window's Russian texts are the source texts; English comes from this
// folder's bootkiv_en.ts, built into the program. Qt's own dialogs and buttons
// (the file dialog, the standard buttons, a text field's menu) speak Russian
// through Qt's translations from the system (qtbase_ru.qm), English without.
//
// Settings key, in the per-user store (front/settings_identity.h):
//   "Language"  "en" or "ru"; missing or any other value: English when the
//               system's first user-interface language is English, else Russian
// The rule is the command line's too, and lives in front/ui_language.h.
//
// GUI thread only. Install the translations after the application object
// exists and before the first widget is built: widgets take their texts when
// they are made.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTranslator>
#include <QVariant>

enum class UiLanguage { kRussian, kEnglish };

// The choice from the stored "Language" value (invalid when there is none) and
// the system's user-interface languages in order of preference, as
// QLocale::uiLanguages() gives them ("en-US", "ru-RU", ...).
UiLanguage ChooseUiLanguage(const QVariant& setting, const QStringList& systemLanguages);

// The choice for this user: the store's "Language" and the system's languages.
UiLanguage ConfiguredUiLanguage(const QSettings& settings);

// Installs the translators of one language into the application for as long
// as it lives. Qt's own translations come from the system; when they are not
// there, Qt's texts stay English and nothing is reported.
class UiTranslations {
 public:
  explicit UiTranslations(UiLanguage language);
  ~UiTranslations();
  UiTranslations(const UiTranslations&) = delete;
  UiTranslations& operator=(const UiTranslations&) = delete;

  // Whether the window's own translation, and Qt's, are installed.
  bool windowTranslated() const { return windowInstalled_; }
  bool qtTranslated() const { return qtInstalled_; }

 private:
  QTranslator window_;
  QTranslator qt_;
  bool windowInstalled_ = false;
  bool qtInstalled_ = false;
};
