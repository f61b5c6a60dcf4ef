#include "app/translations/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

// The translations are compiled into this static library; nothing else refers
// to their object file, so the linker would leave it out without this call.
static void InitUiTranslations() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(ui_translations);
    return true;
  }();
  (void)registered;
}

namespace {

const QString kLanguageKey = QStringLiteral("Language");

bool IsEnglish(const QString& tag) {
  return tag.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0 ||
         tag.startsWith(QLatin1String("en-"), Qt::CaseInsensitive) ||
         tag.startsWith(QLatin1String("en_"), Qt::CaseInsensitive);
}

}  // namespace

UiLanguage ChooseUiLanguage(const QVariant& setting, const QStringList& systemLanguages) {
  const QString chosen = setting.toString().trimmed();
  if (chosen.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0) return UiLanguage::kEnglish;
  if (chosen.compare(QLatin1String("ru"), Qt::CaseInsensitive) == 0) return UiLanguage::kRussian;
  // Only the user's first language counts: Russian is the program's own.
  if (!systemLanguages.isEmpty() && IsEnglish(systemLanguages.first())) return UiLanguage::kEnglish;
  return UiLanguage::kRussian;
}

UiLanguage ConfiguredUiLanguage(const QSettings& settings) {
  return ChooseUiLanguage(settings.value(kLanguageKey), QLocale::system().uiLanguages());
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
