// The password keypad on its own: real widgets on the offscreen platform,
// pressed with real mouse clicks.
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <cstring>

#include "tests/app/keypad_driver.h"

class PswDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void formAsBuilt() {
    PswDialog dialog;
    // The form's size; on showing, the toolkit may grow it to the layout's
    // minimum for the fonts at hand.
    QCOMPARE(dialog.size(), QSize(504, 151));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.width(), 504);
    QCOMPARE(dialog.objectName(), QStringLiteral("PswDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Введите пароль"));
    QCOMPARE(DialogChild<QGroupBox>(&dialog, "groupBox")->title(), QStringLiteral("Ввод пароля регистратора"));
    QCOMPARE(DialogChild<QPushButton>(&dialog, "pushButtonOk")->text(), QStringLiteral("ОК"));
    QCOMPARE(DialogChild<QPushButton>(&dialog, "pushButtonChancel")->text(), QStringLiteral("Отмена"));
    QVERIFY(dialog.password.isEmpty());
    QCOMPARE(Display(&dialog), kKeypadPrompt);
    QVERIFY(DialogChild<QTextEdit>(&dialog, "textEdit")->isReadOnly());
    QVERIFY(!DialogChild<QPushButton>(&dialog, "pushButtonOk")->isEnabled());

    auto* grid = DialogChild<QGridLayout>(&dialog, "gridLayout_2");
    for (const KeypadKey& k : kKeypadKeys) {
      auto* key = DialogChild<QToolButton>(&dialog, k.name);
      int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
      grid->getItemPosition(grid->indexOf(key), &row, &column, &rowSpan, &columnSpan);
      QVERIFY2(row == k.row && column == k.column, k.name);
      // A named key is wider where its name and its digit need it (keysShowTheirDigits).
      QVERIFY2(key->minimumHeight() == 24 && (k.text ? key->minimumWidth() >= 60 : key->minimumWidth() == 60), k.name);
      if (k.text) {
        QCOMPARE(key->text(), QString::fromUtf8(k.text));
        QVERIFY2(key->icon().isNull(), k.name);
        continue;
      }
      QVERIFY2(key->text().isEmpty(), k.name);
      // Compiled in: 16 x 16 with alpha, clear in a corner and solid in the
      // middle, and the very image that the key shows (compared premultiplied,
      // as the pixmap keeps it).
      const QImage image(QString::fromLatin1(k.icon));
      QVERIFY2(image.size() == QSize(16, 16), k.icon);
      QVERIFY2(image.hasAlphaChannel(), k.icon);
      QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
      QCOMPARE(qAlpha(image.pixel(8, 8)), 255);
      QVERIFY2(!key->icon().isNull(), k.name);
      QCOMPARE(key->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
               image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
  }

  // Each key adds its own digit, in the order of pressing; only stars are shown.
  void keysAddTheirDigits() {
    struct Case {
      const char* name;
      const char* presses;
      const char* password;
    };
    const Case cases[] = {
        {"each key once", "123456", "123456"},
        {"three presses", "635", "635"},
        {"one key repeated", "44", "44"},
        {"seventh press ignored", "2461353", "246135"},
        {"many more presses", "111111666666", "111111"},
    };
    for (const Case& c : cases) {
      PswDialog dialog;
      dialog.show();
      PressDigits(&dialog, c.presses);
      QVERIFY2(dialog.password == QLatin1String(c.password), c.name);
      QCOMPARE(Display(&dialog), kKeypadPressedHead + QString(static_cast<int>(strlen(c.password)), QLatin1Char('*')));
    }
  }

  // Each key carries the digit it enters, small, in its corner, drawn over the
  // key: a click there is a press of the key.
  void keysShowTheirDigits() {
    PswDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QString pressed;
    for (const KeypadKey& k : kKeypadKeys) {
      auto* key = DialogChild<QToolButton>(&dialog, k.name);
      auto* digit = key->findChild<QLabel*>(QStringLiteral("digitLabel"));
      QVERIFY2(digit, k.name);
      QCOMPARE(digit->text(), QString(QLatin1Char(k.digit)));
      QVERIFY2(digit->isVisible(), k.name);
      QVERIFY2(key->rect().contains(digit->geometry()), k.name);
      QVERIFY2(digit->font().pointSizeF() < key->font().pointSizeF(), k.name);
      // The key's own text or icon stays what it was.
      QCOMPARE(key->text(), k.text ? QString::fromUtf8(k.text) : QString());
      // Clear of a named key's name, which stands in the middle.
      if (k.text) {
        const int nameStarts = (key->width() - key->fontMetrics().horizontalAdvance(key->text())) / 2;
        QVERIFY2(digit->geometry().right() < nameStarts, k.name);
      }
      QTest::mouseClick(key, Qt::LeftButton, Qt::NoModifier, digit->geometry().center());
      pressed += QLatin1Char(k.digit);
      QCOMPARE(dialog.password, pressed);
    }
  }

  // The display takes no typing and no focus: what is typed shows nowhere and
  // is no part of the password.
  void displayTakesNoTyping() {
    PswDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    PressDigits(&dialog, "12");
    auto* display = DialogChild<QTextEdit>(&dialog, "textEdit");
    QVERIFY(display->isReadOnly());
    QCOMPARE(display->focusPolicy(), Qt::NoFocus);
    QTest::mouseClick(display->viewport(), Qt::LeftButton);
    QTest::keyClicks(display, "345");
    QTest::keyClicks(&dialog, "345");
    QCOMPARE(Display(&dialog), kKeypadPressedHead + QStringLiteral("**"));
    QCOMPARE(dialog.password, QStringLiteral("12"));
    PressDigits(&dialog, "6");
    QCOMPARE(dialog.password, QStringLiteral("126"));
    QCOMPARE(Display(&dialog), kKeypadPressedHead + QStringLiteral("***"));
  }

  // "ОК" ends the dialog only with all six digits; before, it is disabled and
  // neither a click nor Enter does anything. Cancel and Escape always reject.
  void okAndCancelEndTheDialog() {
    struct Case {
      const char* name;
      const char* presses;
      const char* button;  // nullptr: the Escape key
      int result;
    };
    const Case cases[] = {
        {"OK after six digits", "123456", "pushButtonOk", QDialog::Accepted},
        {"OK after seven presses", "1234566", "pushButtonOk", QDialog::Accepted},
        {"cancel after digits", "123", "pushButtonChancel", QDialog::Rejected},
        {"cancel at once", "", "pushButtonChancel", QDialog::Rejected},
        {"Escape after digits", "123", nullptr, QDialog::Rejected},
    };
    for (const Case& c : cases) {
      PswDialog dialog;
      dialog.setModal(true);
      KeypadDriver driver([&](PswDialog* d) {
        PressDigits(d, c.presses);
        Finish(d, c.button);
      });
      const int result = dialog.exec();
      QVERIFY2(driver.opened(), c.name);
      QVERIFY2(result == c.result, c.name);
      QVERIFY2(dialog.password == QString::fromLatin1(c.presses).left(6), c.name);
    }
  }

  void okWaitsForSixDigits() {
    for (int digits = 0; digits <= 5; ++digits) {
      PswDialog dialog;
      dialog.setModal(true);
      bool enabled = true;
      bool stayedOpen = false;
      KeypadDriver driver([&](PswDialog* d) {
        PressDigits(d, QByteArray("123456").left(digits).constData());
        auto* ok = DialogChild<QPushButton>(d, "pushButtonOk");
        enabled = ok->isEnabled();
        QTest::mouseClick(ok, Qt::LeftButton);
        QTest::keyClick(d, Qt::Key_Return);
        QTest::keyClick(d, Qt::Key_Enter);
        stayedOpen = d->isVisible();
        // The sixth digit enables it.
        PressDigits(d, QByteArray("123456").mid(digits).constData());
        if (ok->isEnabled()) QTest::mouseClick(ok, Qt::LeftButton);
      });
      const int result = dialog.exec();
      QVERIFY(driver.opened());
      QVERIFY2(!enabled, qPrintable(QString::number(digits)));
      QVERIFY2(stayedOpen, qPrintable(QString::number(digits)));
      QCOMPARE(result, int(QDialog::Accepted));
      QCOMPARE(dialog.password, QStringLiteral("123456"));
    }
  }
};

QTEST_MAIN(PswDialogTest)
#include "pswdialog_test.moc"
