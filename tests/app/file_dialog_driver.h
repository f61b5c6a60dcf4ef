// Drives the file dialog from inside its own modal loop.
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <functional>

// Runs action on the file dialog once it is the modal widget; the dialog's own
// event loop runs the timer.
inline void WithFileDialog(std::function<void(QFileDialog*)> action) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, action] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    action(dialog);
    // A dialog that the action failed to close would block the test for good.
    QTimer::singleShot(3000, dialog, [dialog] { static_cast<QDialog*>(dialog)->reject(); });
  });
  poll->start(20);
}

// Types the path into the name field and confirms it with Enter, as a user would.
inline void ChooseFile(QFileDialog* dialog, const QString& path) {
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (!name) return;
  name->setText(path);
  QTest::keyClick(name, Qt::Key_Return);
}
