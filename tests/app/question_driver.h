// Answers the window's yes-or-no question from inside its own modal loop, as a
// user would: a click on one of its buttons, or a key.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

// What the question showed: its title, its text and whether that is plain
// text, the default button's role, and the texts of its yes and no buttons.
struct SeenQuestion {
  bool asked = false;
  QString title;
  QString text;
  bool plain = false;
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
  QString yes;
  QString no;
};

// Watches for the question from construction on; answer runs on it once it is
// the modal widget. Construct it before the click that asks.
class QuestionDriver {
 public:
  explicit QuestionDriver(std::function<void(QMessageBox*)> answer)
      : poll_(new QTimer), seen_(std::make_shared<SeenQuestion>()) {
    QTimer* poll = poll_;
    auto seen = seen_;
    QObject::connect(poll, &QTimer::timeout, [poll, answer, seen] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      poll->stop();
      poll->deleteLater();
      seen->asked = true;
      seen->title = box->windowTitle();
      seen->text = box->text();
      seen->plain = box->textFormat() == Qt::PlainText;
      if (QPushButton* d = box->defaultButton()) seen->defaultButton = box->standardButton(d);
      if (QAbstractButton* y = box->button(QMessageBox::Yes)) seen->yes = y->text().remove(QLatin1Char('&'));
      if (QAbstractButton* n = box->button(QMessageBox::No)) seen->no = n->text().remove(QLatin1Char('&'));
      answer(box);
      // A question that the answer left open would block the test for good.
      QTimer::singleShot(3000, box, [box] { box->done(QMessageBox::No); });
    });
    poll->start(20);
  }
  ~QuestionDriver() {
    if (!seen_->asked) delete poll_;  // no question came: the poll is still ours
  }
  QuestionDriver(const QuestionDriver&) = delete;
  QuestionDriver& operator=(const QuestionDriver&) = delete;

  const SeenQuestion& seen() const { return *seen_; }

 private:
  QTimer* poll_;
  std::shared_ptr<SeenQuestion> seen_;
};

// A click on the question's button for answer (QMessageBox::Yes or No).
inline std::function<void(QMessageBox*)> Click(QMessageBox::StandardButton answer) {
  return [answer](QMessageBox* box) {
    if (QAbstractButton* b = box->button(answer)) QTest::mouseClick(b, Qt::LeftButton);
  };
}

// A key pressed on the question (Enter takes the default button, Escape says no).
inline std::function<void(QMessageBox*)> Key(Qt::Key key) {
  return [key](QMessageBox* box) { QTest::keyClick(box, key); };
}
