// The recorder's password keypad: six keys named like the recorder's own, each
// standing for one digit from 1 to 6.
//
// The dialog only collects digits; it never judges them. The caller makes it
// modal, runs it with exec(), reads `password` on acceptance and deletes it, so
// every connection attempt starts empty. The digits are never shown, only one
// star for each; the display takes no typing. Each key carries the digit it
// enters in a corner. "ОК" is enabled only with all six digits, so no partial
// password is ever handed on. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class PswDialog;
}

class PswDialog : public QDialog {
  Q_OBJECT

 public:
  explicit PswDialog(QWidget* parent = nullptr);
  ~PswDialog() override;

  // The digits pressed so far, each one of "1" to "6", at most six.
  QString password;

 private slots:
  // Bound by name to the form's keys and buttons.
  void on_regToolButton_clicked();
  void on_leftToolButton_clicked();
  void on_upToolButton_clicked();
  void on_downToolButton_clicked();
  void on_runToolButton_clicked();
  void on_rightToolButton_clicked();
  void on_pushButtonOk_clicked();
  void on_pushButtonChancel_clicked();

 private:
  // Appends digit k (1-6) unless six are held already, then shows the stars.
  void pressKey(int k);
  // Puts the digit's small label into the key's corner.
  static void LabelKey(QWidget* key, int digit);

  Ui::PswDialog* ui;
  // The display's texts in the window's language: at construction, and the
  // head that the stars follow after each press.
  QString promptText;
  QString pressedHead;
};
