#include "app/translations/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>

#include "front/ui_language.h"

// The translations are compiled into this static library; nothing else refers
// to their object file, so the linker would leave it out without this call.
static void InitUiTranslations() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(ui_translations);
    return true;
  }();
  (void)registered;
}

UiLanguage ChooseUiLanguage(const QVariant& setting, const QStringList& systemLanguages) {
  return front::PrefersEnglish(setting, systemLanguages) ? UiLanguage::kEnglish : UiLanguage::kRussian;
}

UiLanguage ConfiguredUiLanguage(const QSettings& settings) {
  return front::PrefersEnglish(settings) ? UiLanguage::kEnglish : UiLanguage::kRussian;
}

UiTranslations::UiTranslations(UiLanguage language) {
  if (language == UiLanguage::kEnglish) {
    InitUiTranslations();
    windowInstalled_ =
        window_.load(QStringLiteral(":/translations/bootkiv_en.qm")) && QCoreApplication::installTranslator(&window_);
    return;
  }
  // The window's source texts are Russian already; only Qt's own need it.
  qtInstalled_ = qt_.load(QStringLiteral("qtbase_ru"), QLibraryInfo::location(QLibraryInfo::TranslationsPath)) &&
                 QCoreApplication::installTranslator(&qt_);
}

UiTranslations::~UiTranslations() {
  if (windowInstalled_) QCoreApplication::removeTranslator(&window_);
  if (qtInstalled_) QCoreApplication::removeTranslator(&qt_);
}
