#include "app/pswdialog.h"

#include <QIcon>
#include <QTextDocument>
#include <QTextEdit>
#include <QtMath>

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
// The key-press text has four lines, the stars on the last; half a line more
// keeps them off the display's bottom edge.
constexpr double kDisplayLines = 4.5;

}  // namespace

PswDialog::PswDialog(QWidget* parent) : QDialog(parent), ui(new Ui::PswDialog) {
  InitKeypadIcons();
  ui->setupUi(this);
  const QString words = tr("ВВЕДИТЕ ПАРОЛЬ");
  promptText = QStringLiteral("\n  ") + words + QStringLiteral("\n  ");
  pressedHead = QStringLiteral("\n  ") + words + QStringLiteral("\n\n    ");
  ui->textEdit->setPlainText(promptText);

  // Tall enough for the stars at this font, so no scroll bar comes with the
  // first press; the dialog grows to it if its form is lower.
  QTextEdit* display = ui->textEdit;
  const qreal text = kDisplayLines * display->fontMetrics().lineSpacing() + 2 * display->document()->documentMargin();
  display->setMinimumHeight(qCeil(text) + 2 * display->frameWidth());
}

PswDialog::~PswDialog() { delete ui; }

void PswDialog::pressKey(int k) {
  if (password.size() >= kMaxDigits || k < 1 || k > kMaxDigits) return;
  password += QLatin1Char(static_cast<char>('0' + k));
  ui->textEdit->setPlainText(pressedHead + QString(password.size(), QLatin1Char('*')));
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
