#include "app/bootkiv_window.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QHeaderView>
#include <QPointer>
#include <QRegExp>
#include <QRegExpValidator>
#include <QScrollBar>
#include <QStringList>
#include <QTableWidgetItem>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "app/pswdialog.h"
#include "app/secret_guard.h"
#include "engine/bootloader_packets.h"
#include "engine/command_encoder.h"
#include "engine/engine_lines.h"
#include "engine/strutil.h"
#include "engine/tag_table.h"
#include "engine/text_channel.h"
#include "engine/wipe.h"
#include "ferro/steady_clock.h"
#include "front/command_text.h"
#include "front/cp1251.h"
#include "front/login_secrets.h"
#include "front/net_window.h"
#include "front/remote_address.h"
#include "ui_bootkiv_window.h"

namespace {

constexpr int kRowHeight = 20;
constexpr int kFirmwareColumns = 6;
constexpr int kColumnWidths[kFirmwareColumns] = {70, 100, 150, 150, 70, 100};
constexpr int kLowestLocalPort = 1024;

// Four decimal octets 0-255 without leading zeros, joined by dots.
QString AddressPattern() {
  const QString octet = QStringLiteral("(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])");
  QString pattern = QStringLiteral("\\b") + octet;
  for (int i = 0; i < 3; ++i) pattern += QStringLiteral("\\.") + octet;
  return pattern + QStringLiteral("\\b");
}

// The value of a record's tag, or an empty text when the record has no such tag.
QString TagText(const TTagTable* tags, const char* name) {
  const char* value = tags ? tags->Value(name) : nullptr;
  return value ? front::fromCp1251(value) : QString();
}

QString FromStd(const std::string& text) { return front::fromCp1251(text.c_str(), text.size() + 1); }

}  // namespace

BootKIVWindow::BootKIVWindow(QWidget* parent)
    : QMainWindow(parent), ui(new Ui::BootKIVWindow), constructing(true), remoteIp(0) {
  ui->setupUi(this);

  // The built-in login keys, unless this user's settings name others.
  const front::LoginSecrets secrets = front::ReadLoginSecrets(settings);
  bootEngine.SetLoginSecrets(secrets.seed, secrets.restartPattern);
  // The upload's burst size; a bad stored value leaves the engine's default
  // (the log shows the engine's lines only).
  bootEngine.SetNetWindow(front::ReadNetWindow(settings).bytes);

  // Each network connection attempt draws its local port from rand().
  std::srand(static_cast<unsigned>(ferro::SteadyNowNs()));

  QTableWidget* table = ui->tableWidget;
  table->setColumnCount(kFirmwareColumns);
  table->setRowCount(0);
  // Translated in the form's context, named in full: lupdate cannot follow
  // tr()'s class through the whole of this file.
  table->setHorizontalHeaderLabels({QCoreApplication::translate("BootKIVWindow", "Версия"),
                                    QCoreApplication::translate("BootKIVWindow", "Процессор"),
                                    QCoreApplication::translate("BootKIVWindow", "Дата"),
                                    QCoreApplication::translate("BootKIVWindow", "Дата записи"),
                                    QCoreApplication::translate("BootKIVWindow", "Размер"),
                                    QCoreApplication::translate("BootKIVWindow", "Программа")});
  for (int i = 0; i < kFirmwareColumns; ++i) table->setColumnWidth(i, kColumnWidths[i]);
  // The style's minimum row height (from the font) may exceed the rows' 20 pixels.
  table->verticalHeader()->setMinimumSectionSize(kRowHeight);

  // The log is only ever appended to by the program; an undo history of every
  // line would double its memory for nothing.
  ui->logPlainTextEdit->setUndoRedoEnabled(false);

  QRegExp addressRe(AddressPattern(), Qt::CaseSensitive, QRegExp::RegExp);
  ui->ipLineEdit->setValidator(new QRegExpValidator(addressRe, this));

  remoteIp = front::ReadRemoteIp(settings);
  ui->ipLineEdit->setText(QString::fromStdString(ipToString(remoteIp)));

  // The engine's step: on the 10 ms rhythm while commands or input come, at
  // the instant of each of its deadlines, and not at all while nothing is due.
  stepTimer = new QTimer(this);
  stepTimer->setSingleShot(true);
  stepTimer->setTimerType(Qt::PreciseTimer);
  connect(stepTimer, &QTimer::timeout, this, &BootKIVWindow::Proceed);

  on_netPortComboBox_currentIndexChanged(1);
  ScheduleStep();

  constructing = false;
}

BootKIVWindow::~BootKIVWindow() { delete ui; }

void BootKIVWindow::SendCommand(const std::string& command) {
  PostText(bootEngine.commandChannel(), command);
  steps.Wake();
  ScheduleStep();
}

void BootKIVWindow::ScheduleStep() {
  if (!stepTimer) return;
  const int64_t next = steps.NextNs(bootEngine);
  if (next == StepSchedule::kNever) {
    stepTimer->stop();
    return;
  }
  // Whole milliseconds, rounded up, so the step does not come before it is due.
  const int64_t left = next - engine_clock::NowNs();
  stepTimer->start(left <= 0 ? 0 : static_cast<int>(std::min<int64_t>((left + 999'999) / 1'000'000, INT_MAX)));
}

void BootKIVWindow::WatchInput() { inputWatch.Arm(bootEngine.InputDescriptor()); }

void BootKIVWindow::on_ipLineEdit_textChanged(const QString& text) {
  QLineEdit* edit = ui->ipLineEdit;
  const QValidator* validator = edit->validator();
  if (!validator) return;
  QString candidate = text;
  int validatedPos = edit->cursorPosition();
  if (validator->validate(candidate, validatedPos) != QValidator::Acceptable) {
    // The field never stays incomplete; this write runs the rule again on a complete address.
    edit->setText(QString::fromStdString(ipToString(remoteIp)));
    return;
  }

  const int c = edit->cursorPosition();
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() != 4) return;
  int len[4];
  int end[4];
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    len[i] = parts[i].size();
    end[i] = i == 0 ? len[0] : end[i - 1] + 1 + len[i];
    value = value * 256 + parts[i].toUInt();
  }
  int k = 0;
  for (int i = 0; i < 4; ++i) {
    if (c <= end[i]) {
      k = i;
      break;
    }
  }

  // The third digit of an octet was just typed: select the next octet backwards,
  // so the cursor stands at its start and the next digits replace it.
  if (k < 3 && !edit->hasSelectedText() && len[k] == 3 && c == end[k]) edit->setSelection(end[k + 1], -len[k + 1]);

  if (value != remoteIp) {
    remoteIp = value;
    if (!constructing) front::WriteRemoteIp(settings, value);
  }
}

void BootKIVWindow::on_netConButton_clicked() {
  if (remoteIp == 0) return;

  // Another BootKiv's session with the recorder would lose its login to ours:
  // say so and leave it be, before any password is asked.
  recorderLock.reset();
  const std::string where = addressToString(remoteIp, bootloader::kUdpPort);
  recorderLock = std::make_unique<front::RecorderLock>(where);
  if (!recorderLock->taken()) {
    AppendLog(QString::fromStdString(recorderLock->BusyText()));
    recorderLock.reset();
    return;
  }

  // From the first digit on, the process holds the password.
  GuardSecretsOfProcess();

  // Guarded: the window's own teardown inside the dialog's loop deletes its children.
  QPointer<PswDialog> dialog = new PswDialog(this);
  dialog->setModal(true);
  const int result = dialog->exec();
  if (!dialog) return;
  QByteArray password = dialog->password.toUtf8();
  WipeBytes(dialog->password.data(), static_cast<size_t>(dialog->password.size()) * sizeof(QChar));
  delete dialog;
  if (result != QDialog::Accepted) {
    WipeBytes(password.data(), static_cast<size_t>(password.size()));
    recorderLock.reset();
    return;
  }

  // The C library's generator was seeded at start-up; 0 to 32767 whatever its RAND_MAX.
  const uint32_t localPort = kLowestLocalPort + static_cast<uint32_t>(std::rand() % 32768);
  // The command carries the password: it goes to the engine and nowhere else,
  // built in one buffer that never grows, so that one wipe leaves no copy.
  std::string command =
      front::NetConnectCommandOf(remoteIp, bootloader::kUdpPort, static_cast<uint16_t>(localPort), password);
  WipeBytes(password.data(), static_cast<size_t>(password.size()));
  SendCommand(command);
  WipeString(command);
}

void BootKIVWindow::on_closeConButton_clicked() { SendCommand(DisconnectCommand()); }

void BootKIVWindow::on_eraseButton_clicked() {
  const int row = ui->tableWidget->currentRow();
  if (row < 0) return;
  SendCommand(EraseCommand(static_cast<unsigned>(row)));
}

void BootKIVWindow::on_resetButton_clicked() { SendCommand(ResetDsp1Command()); }

void BootKIVWindow::on_loadFwButton_clicked() {
  const QString path = QFileDialog::getOpenFileName(this, QCoreApplication::translate("BootKIVWindow", "*.tfw-файл"),
                                                    QString(), QStringLiteral("*.tfw"));
  if (path.isEmpty()) return;
  SendCommand(front::FwWriteCommandOf(path));
}

void BootKIVWindow::on_netPortComboBox_currentIndexChanged(int index) {
  SendCommand(NetPortCommand(static_cast<unsigned>(index + 1)));
}

void BootKIVWindow::Proceed() {
  steps.Stepped(engine_clock::NowNs());
  inputWatch.Rest();
  bootEngine.Proceed();
  // The engine writes whole lines, so everything waiting is complete lines; a
  // line longer than the buffer is cut at 1023 bytes.
  LineReader reader;
  reader.Drain(bootEngine.outputChannel(), [this](const char* text, size_t length) { HandleLine(text, length); });
  WatchInput();
  ScheduleStep();
}

void BootKIVWindow::HandleLine(const char* text, size_t length) {
  if (length > 0 && text[0] == '@') {
    HandleEvent(text, length);
  } else {
    AppendLog(text);
  }
}

void BootKIVWindow::AppendLog(const char* text) { AppendLog(front::fromCp1251(text)); }

void BootKIVWindow::AppendLog(const QString& text) {
  QString entry = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"));
  entry += QLatin1String(" : ");
  entry += text;
  entry += QLatin1Char('\n');
  // A view at the end follows the new entry; one that the user has scrolled
  // up stays where it is.
  QScrollBar* scroll = ui->logPlainTextEdit->verticalScrollBar();
  const bool following = scroll->value() == scroll->maximum();
  // Inserting at the end gives the same text as rebuilding the whole log with
  // the entry appended, at a cost that does not grow with the log.
  QTextCursor cursor(ui->logPlainTextEdit->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(entry);
  if (following) scroll->setValue(scroll->maximum());
}

void BootKIVWindow::HandleEvent(const char* text, size_t length) {
  const std::string_view line(text, length);
  auto begins = [line](std::string_view word) { return line.substr(0, word.size()) == word; };
  static constexpr std::string_view kStatus = engine_lines::kStatusPrefix;

  if (line == engine_lines::kRenewList) {
    if (bootEngine.listReadFailed) {
      ui->tableWidget->setRowCount(0);
      ui->eraseButton->setEnabled(false);
    } else {
      RefillFirmwareTable();
    }
  } else if (line == engine_lines::kConnected) {
    SetConnectedControls(true);
  } else if (begins(engine_lines::kSlotReportPrefix)) {
    // Module slot reports are not shown.
  } else if (line == engine_lines::kDisconnected) {
    ui->tableWidget->setRowCount(0);
    SetConnectedControls(false);
    recorderLock.reset();
    ReportLoginFailure();
  } else if (line == engine_lines::kEndFwWrite) {
    ui->sendFwPrBar->setValue(0);
  } else if (line == engine_lines::kProgress) {
    ui->sendFwPrBar->setValue(static_cast<int>(std::min<uint32_t>(bootEngine.progress, 100)));
  } else if (begins(kStatus)) {
    ui->statusBar->showMessage(front::fromCp1251(text + kStatus.size()));
  }
  // Any other "@" line is no event of ours and is dropped.
}

void BootKIVWindow::ReportLoginFailure() {
  // The engine closes a session whose login failed without a line that says
  // why; the user needs to know whether to check the address or the password.
  const EngineOutcome& login = bootEngine.outcome(EngineJob::kLogin);
  if (login.state != OutcomeState::kFailed || login.serial == reportedLogin) return;
  reportedLogin = login.serial;
  if (login.reason == OutcomeReason::kNoAnswer)
    AppendLog(QCoreApplication::translate("BootKIVWindow", "По этому адресу не ответил ни один регистратор."));
  else if (login.reason == OutcomeReason::kNoToken)
    AppendLog(QCoreApplication::translate("BootKIVWindow", "Регистратор не принял пароль."));
}

void BootKIVWindow::SetConnectedControls(bool connected) {
  ui->closeConButton->setEnabled(connected);
  ui->netConButton->setEnabled(!connected);
  ui->eraseButton->setEnabled(connected);
  ui->resetButton->setEnabled(connected);
  ui->ipLineEdit->setEnabled(!connected);
}

void BootKIVWindow::RefillFirmwareTable() {
  // The window reads the count's low byte; never more rows than the engine holds records.
  const unsigned n = std::min<unsigned>(bootEngine.firmwareCount & 0xFF, BootEngine::kMaxRecords);
  QTableWidget* table = ui->tableWidget;
  table->setRowCount(0);
  table->setRowCount(static_cast<int>(n));
  for (unsigned i = 0; i < n; ++i) {
    const int row = static_cast<int>(i);
    const TTagTable* tags = bootEngine.GetFirmwareTags(i);
    const QString cells[kFirmwareColumns] = {
        FromStd(bootEngine.GetFirmwareVersion(i)),
        TagText(tags, "SYSTEM"),
        TagText(tags, "DATE"),
        TagText(tags, "WDATE"),
        QString::fromStdString(uintToString(bootEngine.firmwareSize[i])),
        TagText(tags, "PROGRAM"),
    };
    table->setRowHeight(row, kRowHeight);
    for (int column = 0; column < kFirmwareColumns; ++column) {
      auto* item = new QTableWidgetItem;
      item->setText(cells[column]);
      table->setItem(row, column, item);
    }
  }
  ui->eraseButton->setEnabled(n != 0);
}
