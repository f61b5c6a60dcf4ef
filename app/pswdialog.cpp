#include "app/pswdialog.h"

#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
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
// The digit's label: this share of the key's font, this far from its corner.
constexpr double kDigitScale = 0.75;
constexpr int kDigitMargin = 3;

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

  // The digits that the keys stand for, which the recorder's password is made
  // of. They follow the recorder's own keys, not the grid's order.
  LabelKey(ui->regToolButton, 1);
  LabelKey(ui->leftToolButton, 2);
  LabelKey(ui->upToolButton, 3);
  LabelKey(ui->downToolButton, 4);
  LabelKey(ui->runToolButton, 5);
  LabelKey(ui->rightToolButton, 6);
  ui->pushButtonOk->setEnabled(false);
}

void PswDialog::LabelKey(QWidget* key, int digit) {
  auto* label = new QLabel(QString::number(digit), key);
  label->setObjectName(QStringLiteral("digitLabel"));
  QFont font = label->font();
  if (font.pointSizeF() > 0)
    font.setPointSizeF(font.pointSizeF() * kDigitScale);
  else
    font.setPixelSize(qMax(1, qRound(font.pixelSize() * kDigitScale)));
  label->setFont(font);
  label->setEnabled(false);  // drawn in the style's quieter colour
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->adjustSize();
  label->move(kDigitMargin, 1);
  // A named key keeps its name clear of the digit: room for one on either
  // side, so the name stays in the middle.
  auto* button = qobject_cast<QToolButton*>(key);
  if (button && !button->text().isEmpty())
    button->setMinimumWidth(
        qMax(button->minimumWidth(), button->sizeHint().width() + 2 * (label->width() + kDigitMargin)));
}

PswDialog::~PswDialog() { delete ui; }

void PswDialog::pressKey(int k) {
  if (password.size() >= kMaxDigits || k < 1 || k > kMaxDigits) return;
  password += QLatin1Char(static_cast<char>('0' + k));
  ui->textEdit->setPlainText(pressedHead + QString(password.size(), QLatin1Char('*')));
  ui->pushButtonOk->setEnabled(password.size() == kMaxDigits);
}

void PswDialog::on_regToolButton_clicked() { pressKey(1); }
void PswDialog::on_leftToolButton_clicked() { pressKey(2); }
void PswDialog::on_upToolButton_clicked() { pressKey(3); }
void PswDialog::on_downToolButton_clicked() { pressKey(4); }
void PswDialog::on_runToolButton_clicked() { pressKey(5); }
void PswDialog::on_rightToolButton_clicked() { pressKey(6); }

void PswDialog::on_pushButtonOk_clicked() {
  // Enabled with six digits only; the engine turns a shorter password down.
  if (password.size() == kMaxDigits) accept();
}

void PswDialog::on_pushButtonChancel_clicked() { reject(); }
