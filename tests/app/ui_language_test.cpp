// One language in the window and every dialog: Russian, Qt's own dialogs and
// buttons included, on a Russian system with no setting; English throughout
// when the setting "Language" says "en". The system's language is set here,
// before the application object reads it, so the caller's own does not count.
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QtTest>
#include <memory>

#include "app/translations/language.h"
#include "tests/app/file_dialog_driver.h"
#include "tests/app/keypad_driver.h"
#include "tests/app/window_fixture.h"

namespace {

// Qt marks a button's shortcut letter with "&", so "&Open" and "Open" have to compare as equal.
// Every "&" goes, wherever it stands.
QString Plain(QString text) { return text.remove(QLatin1Char('&')); }

// The box is built anew on each call, so its text comes from the translators installed at that
// moment. Call it while the UiTranslations under test is alive.
QString CancelText() {
  QDialogButtonBox box(QDialogButtonBox::Cancel);
  return Plain(box.button(QDialogButtonBox::Cancel)->text());
}

// Every text that a widget under root shows or offers as help, with its owner.
QStringList TextsUnder(QWidget* root) {
  QStringList texts;
  // findChildren walks the whole tree below root but leaves out root itself; without the prepend
  // the window's own title would go unchecked.
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* w : widgets) {
    // The owner's name goes in front so that a failed check tells which widget is at fault, and so
    // that a test can look for an exact entry such as "regToolButton: MODE".
    const QString who = w->objectName() + QStringLiteral(": ");
    if (w->isWindow()) texts << who + w->windowTitle();
    if (!w->toolTip().isEmpty()) texts << who + w->toolTip();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) texts << who + b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) texts << who + l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) texts << who + g->title();
    if (auto* e = qobject_cast<QTextEdit*>(w)) texts << who + e->toPlainText();
    if (auto* t = qobject_cast<QTableWidget*>(w)) {
      // Needs a header item in every column, since horizontalHeaderItem returns null where none is
      // set. The cells' contents are not collected.
      for (int c = 0; c < t->columnCount(); ++c) texts << who + t->horizontalHeaderItem(c)->text();
    }
  }
  return texts;
}

// Keeps the entries with at least one character in U+0400 to U+04FF, the Cyrillic block. An empty
// result means that no text is Russian, and a non-empty one serves as the failure message.
QStringList Cyrillic(const QStringList& texts) {
  return texts.filter(QRegularExpression(QStringLiteral("[\\x{0400}-\\x{04FF}]")));
}

// The file dialog that the window's "load firmware" button opens once
// connected, as the user meets it: its title and its two buttons' texts; then
// it is cancelled.
struct FileDialogTexts {
  QString title;
  // This and cancel stay empty if the dialog has no such button, so the comparison in the test
  // fails instead of a null pointer being used.
  QString open;
  QString cancel;
  QStringList all;
};
FileDialogTexts OpenFileDialog(BootKIVWindow& window) {
  FileDialogTexts seen;
  WithFileDialog([&seen](QFileDialog* dialog) {
    seen.title = dialog->windowTitle();
    if (auto* box = dialog->findChild<QDialogButtonBox*>()) {
      if (QPushButton* open = box->button(QDialogButtonBox::Open)) seen.open = Plain(open->text());
      if (QPushButton* cancel = box->button(QDialogButtonBox::Cancel)) seen.cancel = Plain(cancel->text());
    }
    seen.all = TextsUnder(dialog);
    dialog->reject();
  });
  // A write needs a session; without one no dialog opens.
  Inject(window, "@CONNECTED");
  window.Proceed();
  QTest::mouseClick(Child<QPushButton>(window, "loadFwButton"), Qt::LeftButton);
  return seen;
}

}  // namespace

// The tests that open a window keep one order: private settings, then the configured language,
// then UiTranslations, then the window. The window's texts are compared as they stand after
// construction, so the translations have to be in place first.
class UiLanguageTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs after a failed test too, where QVERIFY has returned early, so one test's store never
  // reaches the next. After choice(), which makes no store, it does nothing.
  void cleanup() { settings_.reset(); }

  void choice() {
    struct Case {
      const char* name;
      QVariant setting;
      QStringList system;
      UiLanguage expected;
    };
    // An invalid QVariant, as QSettings::value returns for a missing key. The last case differs:
    // it holds a valid but empty string.
    const QVariant none;
    // A known setting wins, whatever its case and the blanks around it: " EN " gives English on a
    // Russian system. Otherwise the first system language alone decides, so {"de-DE", "en-US"}
    // gives Russian although English comes second.
    const Case cases[] = {
        {"Russian system", none, {"ru-RU", "ru"}, UiLanguage::kRussian},
        {"English system", none, {"en-US", "en"}, UiLanguage::kEnglish},
        {"English, no country", none, {"en"}, UiLanguage::kEnglish},
        {"C locale", none, {"C"}, UiLanguage::kRussian},
        {"no system language", none, {}, UiLanguage::kRussian},
        {"German first, English second", none, {"de-DE", "en-US"}, UiLanguage::kRussian},
        {"not a prefix of English", none, {"eo"}, UiLanguage::kRussian},
        {"setting en on a Russian system", QStringLiteral("en"), {"ru-RU"}, UiLanguage::kEnglish},
        {"setting ru on an English system", QStringLiteral("ru"), {"en-US"}, UiLanguage::kRussian},
        {"setting written by hand", QStringLiteral(" EN "), {"ru-RU"}, UiLanguage::kEnglish},
        {"unknown setting: the system decides", QStringLiteral("fr"), {"en-GB"}, UiLanguage::kEnglish},
        {"empty setting: the system decides", QString(), {"ru-RU"}, UiLanguage::kRussian},
    };
    for (const Case& c : cases) QVERIFY2(ChooseUiLanguage(c.setting, c.system) == c.expected, c.name);
  }

  // No setting, a Russian system: the window's texts as they stand, and Qt's
  // standard buttons and file dialog in Russian too.
  void russianWithoutSetting() {
    // Must come before QSettings(), which finds its file through the organization name,
    // application name and path set by this constructor.
    settings_ = std::make_unique<PrivateSettings>();
    QVERIFY(settings_->valid());
    const UiLanguage language = ConfiguredUiLanguage(QSettings());
    QVERIFY(language == UiLanguage::kRussian);
    // A named object declared before the window, so it outlives the window and the file dialog
    // opened below.
    const UiTranslations translations(language);
    QVERIFY2(translations.qtTranslated(), "qtbase_ru.qm was not found (package qttranslations5-l10n)");
    // The window's texts are Russian in the source, so Russian needs a translation only for Qt's
    // own texts.
    QVERIFY(!translations.windowTranslated());

    QCOMPARE(CancelText(), QStringLiteral("Отмена"));
    BootKIVWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.windowTitle(), QStringLiteral("Утилита обновления ПО регистратора, версия 1.0."));
    QCOMPARE(Child<QLabel>(window, "label_3")->text(), QStringLiteral("IP-адрес"));
    QCOMPARE(Child<QTableWidget>(window, "tableWidget")->horizontalHeaderItem(3)->text(),
             QStringLiteral("Дата записи"));

    const FileDialogTexts dialog = OpenFileDialog(window);
    QCOMPARE(dialog.title, QStringLiteral("*.tfw-файл"));
    QCOMPARE(dialog.open, QStringLiteral("Открыть"));
    QCOMPARE(dialog.cancel, QStringLiteral("Отмена"));
  }

  // Language=en: the window, the keypad and the file dialog speak English
  // only; with the translations gone, the next dialog is Russian again.
  void englishWhenTheSettingSaysSo() {
    settings_ = std::make_unique<PrivateSettings>();
    // QSettings keeps keys without a group under [General] in its file, so this line is read back
    // as plain "Language".
    QVERIFY(settings_->writeFile("[General]\nLanguage=en\n"));
    {
      // The inner block ends the life of translations before the dialog at the end of the test is
      // built.
      const UiLanguage language = ConfiguredUiLanguage(QSettings());
      QVERIFY(language == UiLanguage::kEnglish);
      const UiTranslations translations(language);
      QVERIFY(translations.windowTranslated());

      QCOMPARE(CancelText(), QStringLiteral("Cancel"));
      BootKIVWindow window;
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      QCOMPARE(window.windowTitle(), QStringLiteral("Recorder software update utility, version 1.0."));
      QCOMPARE(Child<QLabel>(window, "label_3")->text(), QStringLiteral("IP address"));
      QCOMPARE(Child<QPushButton>(window, "netConButton")->text(), QStringLiteral("Read over network"));
      QCOMPARE(Child<QTableWidget>(window, "tableWidget")->horizontalHeaderItem(0)->text(), QStringLiteral("Version"));
      QVERIFY2(Cyrillic(TextsUnder(&window)).isEmpty(), qPrintable(Cyrillic(TextsUnder(&window)).join('\n')));

      QStringList keypadTexts;
      QString prompt;
      // The prompt is read before any key is pressed, because the first digit rewrites the
      // display. The texts are gathered with two digits entered, so the rewritten display is
      // checked as well.
      KeypadDriver keypad([&keypadTexts, &prompt](PswDialog* dialog) {
        prompt = Display(dialog);
        PressDigits(dialog, "12");
        keypadTexts = TextsUnder(dialog);
        Finish(dialog, "pushButtonChancel");
      });
      QTest::mouseClick(Child<QPushButton>(window, "netConButton"), Qt::LeftButton);
      QVERIFY(keypad.opened());
      QCOMPARE(prompt, QStringLiteral("\n  ENTER PASSWORD\n  "));
      // The display after "12": the heading is translated here too, and two presses show as two
      // stars. "textEdit: " is the owner's name that TextsUnder puts in front.
      QVERIFY(keypadTexts.contains(QStringLiteral("textEdit: \n  ENTER PASSWORD\n\n    **")));
      QVERIFY(keypadTexts.contains(QStringLiteral("regToolButton: MODE")));
      QVERIFY2(Cyrillic(keypadTexts).isEmpty(), qPrintable(Cyrillic(keypadTexts).join('\n')));

      const FileDialogTexts dialog = OpenFileDialog(window);
      QCOMPARE(dialog.title, QStringLiteral("*.tfw file"));
      QCOMPARE(dialog.open, QStringLiteral("Open"));
      // Covers what is not compared word for word, such as the Cancel button, labels and tool
      // tips.
      QVERIFY2(Cyrillic(dialog.all).isEmpty(), qPrintable(Cyrillic(dialog.all).join('\n')));
    }
    // Not shown, as the title is already set by the constructor.
    PswDialog after;
    QCOMPARE(after.windowTitle(), QStringLiteral("Введите пароль"));
  }

 private:
  std::unique_ptr<PrivateSettings> settings_;
};

int main(int argc, char* argv[]) {
  // A Russian desktop's language, whatever the caller's environment says.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) qunsetenv(name);
  // LANG has the lowest rank of these variables, so it counts only once the three above are unset.
  qputenv("LANG", "ru_RU.UTF-8");
  QApplication app(argc, argv);
  // QTEST_MAIN sets this too; it keeps font sizes independent of the screen's resolution.
  app.setAttribute(Qt::AA_Use96Dpi, true);
  UiLanguageTest test;
  // Returns the number of failed tests, so any failure gives a non-zero exit code.
  return QTest::qExec(&test, argc, argv);
}

#include "ui_language_test.moc"
