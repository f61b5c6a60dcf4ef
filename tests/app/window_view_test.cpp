// The window as a person sees it: the log that follows its new entries, the
// address field's help, and the keypad's display with its stars. Real widgets
// on the offscreen platform, shown at their form's size, driven by clicks and
// keys.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>
#include <memory>
#include <string>

#include "app/translations/language.h"
#include "tests/app/keypad_driver.h"
#include "tests/app/window_fixture.h"

namespace {

// Whether the whole line of the block's last entry lies inside the view.
bool LastEntryVisible(QPlainTextEdit* log) {
  // The log ends with a line break, so the last block is the empty one after it.
  const QTextBlock last = log->document()->lastBlock().previous();
  if (!last.isValid()) return false;
  QTextCursor cursor(last);
  cursor.movePosition(QTextCursor::EndOfBlock);
  const QRect end = log->cursorRect(cursor);
  cursor.movePosition(QTextCursor::StartOfBlock);
  const QRect start = log->cursorRect(cursor);
  const QRect view = log->viewport()->rect();
  return view.contains(start) && view.contains(end);
}

}  // namespace

class WindowViewTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { QVERIFY(OpenQuietWindow(settings_, window_)); }
  void cleanup() {
    window_.reset();
    settings_.reset();
  }

  // Entries, short and long enough to wrap, come many to a tick and one at a
  // time; while the view is at the end, each last one is in full view.
  void logFollowsNewEntries() {
    QPlainTextEdit* log = Child<QPlainTextEdit>(*window_, "logPlainTextEdit");
    QScrollBar* scroll = log->verticalScrollBar();
    const std::string wrapping = "Try loading firmware file: /home/engineer/" + std::string(300, 'f') + ".tfw";
    for (int tick = 0; tick < 12; ++tick) {
      for (int i = 0; i < 4; ++i) Inject(*window_, i == 2 ? wrapping : "Firmwares list successfully readed!");
      window_->Proceed();
      QCOMPARE(scroll->value(), scroll->maximum());
    }
    Inject(*window_, "Error ping to bootloader!");
    window_->Proceed();
    QVERIFY(scroll->maximum() > 0);
    QCOMPARE(scroll->value(), scroll->maximum());
    QVERIFY(LastEntryVisible(log));
  }

  // A user who scrolls back keeps the place while entries come, and the view
  // follows again once scrolled back to the end.
  void logStaysWhereTheUserScrolled() {
    QPlainTextEdit* log = Child<QPlainTextEdit>(*window_, "logPlainTextEdit");
    QScrollBar* scroll = log->verticalScrollBar();
    for (int i = 0; i < 40; ++i) Inject(*window_, "Ping ok " + std::to_string(i));
    window_->Proceed();
    QVERIFY(scroll->maximum() > 0);

    // As a click on the scroll bar's track above the handle.
    scroll->triggerAction(QAbstractSlider::SliderPageStepSub);
    const int place = scroll->value();
    QVERIFY(place < scroll->maximum());
    for (int i = 0; i < 3; ++i) {
      Inject(*window_, "Error: unknown command: X");
      window_->Proceed();
      QCOMPARE(scroll->value(), place);
    }
    QVERIFY(!LastEntryVisible(log));

    scroll->triggerAction(QAbstractSlider::SliderToMaximum);
    Inject(*window_, "Error ping to bootloader!");
    window_->Proceed();
    QCOMPARE(scroll->value(), scroll->maximum());
    QVERIFY(LastEntryVisible(log));
  }

  // The help says how the field is edited; what it tells a user works: a
  // double-click picks one number, three digits replace it and pick the next,
  // a fourth digit is refused.
  void addressFieldSaysHowItIsEdited() {
    auto* address = Child<QLineEdit>(*window_, "ipLineEdit");
    QVERIFY(!address->toolTip().isEmpty());
    QCOMPARE(address->text(), QStringLiteral("127.0.0.1"));

    // On the second number's digit: it stands after "127." in the field.
    address->setCursorPosition(4);
    const QPoint onDigit = address->inputMethodQuery(Qt::ImCursorRectangle).toRect().center() + QPoint(2, 0);
    QTest::mouseDClick(address, Qt::LeftButton, Qt::NoModifier, onDigit);
    QCOMPARE(address->selectedText(), QStringLiteral("0"));
    QTest::keyClicks(address, QStringLiteral("168"));
    QCOMPARE(address->text(), QStringLiteral("127.168.0.1"));
    QCOMPARE(address->selectionStart(), 8);
    QCOMPARE(address->selectedText(), QStringLiteral("0"));

    // A fourth digit could never give an address: the key does nothing.
    address->setCursorPosition(7);
    QTest::keyClick(address, '5');
    QCOMPARE(address->text(), QStringLiteral("127.168.0.1"));
  }

  // The display holds its text and the stars at the dialog's width, with no
  // scroll bar and room below the stars, in either language.
  void keypadDisplayFitsItsStars_data() {
    QTest::addColumn<bool>("english");
    QTest::newRow("Russian") << false;
    QTest::newRow("English") << true;
  }
  void keypadDisplayFitsItsStars() {
    QFETCH(bool, english);
    std::unique_ptr<UiTranslations> translations;
    if (english) {
      translations = std::make_unique<UiTranslations>(UiLanguage::kEnglish);
      QVERIFY(translations->windowTranslated());
    }
    PswDialog dialog(window_.get());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.width(), 504);
    auto* display = DialogChild<QTextEdit>(&dialog, "textEdit");
    const int lineSpacing = display->fontMetrics().lineSpacing();

    for (const char* digit : {"", "1", "2", "3", "4", "5", "6"}) {
      PressDigits(&dialog, digit);
      QApplication::processEvents();
      QVERIFY2(!display->verticalScrollBar()->isVisible(), digit);
      QVERIFY2(!display->horizontalScrollBar()->isVisible(), digit);
      // No line of the text breaks to fit.
      for (QTextBlock b = display->document()->begin(); b.isValid(); b = b.next()) {
        QVERIFY2(b.layout()->lineCount() == 1, qPrintable(b.text()));
      }
      QTextCursor end(display->document());
      end.movePosition(QTextCursor::End);
      const QRect stars = display->cursorRect(end);
      const int below = display->viewport()->height() - 1 - stars.bottom();
      QVERIFY2(stars.top() >= 0 && below >= lineSpacing / 2, qPrintable(QString::number(below)));
    }
    QCOMPARE(dialog.password, QStringLiteral("123456"));
    QVERIFY(Display(&dialog).endsWith(QStringLiteral("******")));
  }

 private:
  std::unique_ptr<PrivateSettings> settings_;
  std::unique_ptr<BootKIVWindow> window_;
};

QTEST_MAIN(WindowViewTest)
#include "window_view_test.moc"
