// Drives the password keypad from inside its own modal loop: its keys by digit,
// its widgets by object name, and a poll that acts once the keypad is up.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <memory>

#include "app/pswdialog.h"

struct KeypadKey {
  const char* name;
  char digit;
  int row;
  int column;
  const char* text;  // nullptr: an icon key
  const char* icon;
};
inline const KeypadKey kKeypadKeys[] = {
    {"regToolButton", '1', 1, 0, "РЕЖИМ", nullptr},       {"leftToolButton", '2', 2, 0, nullptr, ":/img/left.png"},
    {"upToolButton", '3', 1, 1, nullptr, ":/img/up.png"}, {"downToolButton", '4', 2, 1, nullptr, ":/img/down.png"},
    {"runToolButton", '5', 1, 2, "ПУСК", nullptr},        {"rightToolButton", '6', 2, 2, nullptr, ":/img/right.png"},
};

inline const QString kKeypadPrompt = QStringLiteral("\n  ВВЕДИТЕ ПАРОЛЬ\n  ");
inline const QString kKeypadPressedHead = QStringLiteral("\n  ВВЕДИТЕ ПАРОЛЬ\n\n    ");

template <class T>
T* DialogChild(QDialog* dialog, const char* name) {
  T* child = dialog->findChild<T*>(QLatin1String(name));
  if (!child) qFatal("the dialog has no %s", name);
  return child;
}

// Clicks the keys for the given digits ("1"-"6") in order.
inline void PressDigits(QDialog* dialog, const char* digits) {
  for (const char* d = digits; *d; ++d) {
    for (const KeypadKey& k : kKeypadKeys) {
      if (k.digit == *d) QTest::mouseClick(DialogChild<QToolButton>(dialog, k.name), Qt::LeftButton);
    }
  }
}

inline QString Display(QDialog* dialog) { return DialogChild<QTextEdit>(dialog, "textEdit")->toPlainText(); }

// Ends the keypad the way a user would: a button by name, or Escape for nullptr.
inline void Finish(QDialog* dialog, const char* button) {
  if (button) {
    QTest::mouseClick(DialogChild<QPushButton>(dialog, button), Qt::LeftButton);
  } else {
    QTest::keyClick(dialog, Qt::Key_Escape);
  }
}

// Runs action on the keypad once it is the modal widget; the keypad's own event
// loop runs the poll. Construct it before the call that opens the keypad.
class KeypadDriver {
 public:
  explicit KeypadDriver(std::function<void(PswDialog*)> action)
      : poll_(new QTimer), opened_(std::make_shared<bool>(false)) {
    QTimer* poll = poll_;
    auto opened = opened_;
    QObject::connect(poll, &QTimer::timeout, [poll, action, opened] {
      auto* dialog = qobject_cast<PswDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible()) return;
      poll->stop();
      poll->deleteLater();
      *opened = true;
      action(dialog);
      // A keypad that the action left open would block the test for good.
      QTimer::singleShot(3000, dialog, [dialog] { dialog->reject(); });
    });
    poll->start(20);
  }
  ~KeypadDriver() {
    if (!*opened_) delete poll_;  // no keypad came: the poll is still ours
  }
  KeypadDriver(const KeypadDriver&) = delete;
  KeypadDriver& operator=(const KeypadDriver&) = delete;

  bool opened() const { return *opened_; }

 private:
  QTimer* poll_;
  std::shared_ptr<bool> opened_;
};
