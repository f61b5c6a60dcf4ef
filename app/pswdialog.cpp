#include "app/pswdialog.h"

#include <QIcon>

#include "ui_pswdialog.h"

// The icons are compiled into this static library; nothing else refers to
// their object file, so the linker would leave it out without this call.
static void InitKeypadIcons() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(keypad_icons);
    return true;
  }();
  (void)registered;
}

namespace {

constexpr int kMaxDigits = 6;
const QString kPromptText = QStringLiteral("\n  ВВЕДИТЕ ПАРОЛЬ\n  ");
// The key-press text: this head, then one star per digit.
const QString kPressedHead = QStringLiteral("\n  ВВЕДИТЕ ПАРОЛЬ\n\n    ");

}  // namespace

PswDialog::PswDialog(QWidget* parent) : QDialog(parent), ui(new Ui::PswDialog) {
  InitKeypadIcons();
  ui->setupUi(this);
  ui->textEdit->setPlainText(kPromptText);
}

PswDialog::~PswDialog() { delete ui; }

void PswDialog::pressKey(int k) {
  if (password.size() >= kMaxDigits || k < 1 || k > kMaxDigits) return;
  password += QLatin1Char(static_cast<char>('0' + k));
  ui->textEdit->setPlainText(kPressedHead + QString(password.size(), QLatin1Char('*')));
}

void PswDialog::on_regToolButton_clicked() { pressKey(1); }
void PswDialog::on_leftToolButton_clicked() { pressKey(2); }
void PswDialog::on_upToolButton_clicked() { pressKey(3); }
void PswDialog::on_downToolButton_clicked() { pressKey(4); }
void PswDialog::on_runToolButton_clicked() { pressKey(5); }
void PswDialog::on_rightToolButton_clicked() { pressKey(6); }

void PswDialog::on_pushButtonOk_clicked() {
  // OK with nothing entered is a cancel.
  if (password.isEmpty()) {
    reject();
  } else {
    accept();
  }
}

void PswDialog::on_pushButtonChancel_clicked() { reject(); }
