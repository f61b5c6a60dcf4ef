#include "app/bootkiv_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QRegExp>
#include <QRegExpValidator>
#include <QScrollBar>
#include <QStringList>
#include <QTableWidgetItem>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>

#include "app/pswdialog.h"
#include "app/secret_guard.h"
#include "engine/bootloader_packets.h"
#include "engine/command_encoder.h"
#include "engine/cp1251_texts.h"
#include "engine/engine_lines.h"
#include "engine/firmware_file.h"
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
#include "front/write_rate.h"
#include "ui_bootkiv_window.h"

namespace {

constexpr int kRowHeight = 20;
constexpr int kFirmwareColumns = 6;
constexpr int kColumnWidths[kFirmwareColumns] = {70, 100, 150, 150, 70, 100};
constexpr int kLowestLocalPort = 1024;
constexpr int kProgramColumn = 5;
constexpr int kPasswordDigits = 6;
// The Russian file dialog's columns need room for sizes such as "197,5 КиБ"
// and dates with the time.
constexpr int kFileDialogWidth = 860;
constexpr int kFileDialogHeight = 480;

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

// The processor (SYSTEM tag, Windows-1251) of the firmware file at path, or
// nothing when the file does not pass the engine's checks: the engine then
// refuses it with its own line.
std::optional<std::string> FileProcessor(const QString& path) {
  const QByteArray utf8 = path.toUtf8();
  auto header = std::make_unique<FirmwareHeader>();
  const FileFault fault = CheckFirmwareFile(std::string(utf8.constData(), static_cast<size_t>(utf8.size())),
                                            std::time(nullptr), header.get());
  if (header->file.is_open()) header->file.close();
  const char* system = header->fileTags.Value("SYSTEM");
  if (fault != FileFault::kNone || !system) return std::nullopt;
  return std::string(system);
}

// A rate in the window's words: "512 Б/с", "12.3 кБ/с", "1.5 МБ/с".
QString RateText(double bytesPerSecond) {
  if (bytesPerSecond >= 1e6)
    return QCoreApplication::translate("BootKIVWindow", "%1 МБ/с").arg(bytesPerSecond / 1e6, 0, 'f', 1);
  if (bytesPerSecond >= 1e3)
    return QCoreApplication::translate("BootKIVWindow", "%1 кБ/с").arg(bytesPerSecond / 1e3, 0, 'f', 1);
  return QCoreApplication::translate("BootKIVWindow", "%1 Б/с").arg(bytesPerSecond, 0, 'f', 0);
}

QString WriteRateText(const front::WriteRate& rate, uint32_t percent) {
  if (!rate.known) return QString();
  if (percent >= 100) return RateText(rate.bytesPerSecond);
  return QCoreApplication::translate("BootKIVWindow", "%1, осталось %2")
      .arg(RateText(rate.bytesPerSecond), QString::fromStdString(front::DurationText(rate.secondsLeft)));
}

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
  // Every column can be widened by hand; the last takes whatever width is free.
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  table->horizontalHeader()->setStretchLastSection(true);
  // The style's minimum row height (from the font) may exceed the rows' 20 pixels.
  table->verticalHeader()->setMinimumSectionSize(kRowHeight);
  // The row header shows each row's slot number, as "ERASE" takes it.
  table->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);

  // Room beside the bar for the longest rate text, so the bar does not jump
  // when the text comes and goes.
  QLabel* rate = ui->writeRateLabel;
  rate->setMinimumWidth(rate->fontMetrics().horizontalAdvance(
      QCoreApplication::translate("BootKIVWindow", "%1, осталось %2")
          .arg(QCoreApplication::translate("BootKIVWindow", "%1 кБ/с").arg(QStringLiteral("999.9")),
               QStringLiteral("99:99:99"))));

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
  // The keypad hands on six digits only; anything else is no password to send.
  if (result != QDialog::Accepted || password.size() != kPasswordDigits) {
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

bool BootKIVWindow::Confirm(const QString& title, const QString& text, bool* alive) {
  // Guarded: the window's own teardown inside the box's loop deletes its children.
  QPointer<QMessageBox> box =
      new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
  // The texts hold what the recorder sent (a program's name): never markup.
  box->setTextFormat(Qt::PlainText);
  box->setDefaultButton(QMessageBox::No);
  box->setEscapeButton(QMessageBox::No);
  const int answer = box->exec();
  *alive = !box.isNull();
  if (!*alive) return false;
  delete box;
  return answer == QMessageBox::Yes;
}

void BootKIVWindow::closeEvent(QCloseEvent* event) {
  if (writing) {
    bool alive = true;
    const bool yes = Confirm(
        QCoreApplication::translate("BootKIVWindow", "Идёт запись прошивки"),
        QCoreApplication::translate("BootKIVWindow", "Запись прошивки ещё идёт (%1 %). Закрыть окно и прервать запись?")
            .arg(ui->sendFwPrBar->value()),
        &alive);
    if (!alive) return;
    if (!yes) {
      event->ignore();
      return;
    }
  }
  event->accept();
}

void BootKIVWindow::on_closeConButton_clicked() {
  if (writing) {
    bool alive = true;
    const bool yes =
        Confirm(QCoreApplication::translate("BootKIVWindow", "Идёт запись прошивки"),
                QCoreApplication::translate("BootKIVWindow",
                                            "Запись прошивки ещё идёт (%1 %). Закрыть соединение и прервать запись?")
                    .arg(ui->sendFwPrBar->value()),
                &alive);
    if (!alive || !yes) return;
  }
  SendCommand(DisconnectCommand());
}

void BootKIVWindow::on_eraseButton_clicked() {
  QTableWidget* table = ui->tableWidget;
  const int row = table->currentRow();
  if (row < 0) return;
  auto cell = [table, row](int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
  };
  QString program = cell(kProgramColumn);
  if (program.isEmpty()) program = QCoreApplication::translate("BootKIVWindow", "без названия");
  const uint32_t generation = tableGeneration;
  bool alive = true;
  const bool yes = Confirm(
      QCoreApplication::translate("BootKIVWindow", "Стереть прошивку"),
      QCoreApplication::translate("BootKIVWindow", "Стереть слот %1 (%2, версия %3)?\nСтёртую прошивку не вернуть.")
          .arg(row)
          .arg(program, cell(0)),
      &alive);
  if (!alive || !yes) return;
  // The list changed or the session closed while the question was open: the
  // row may hold another image now.
  if (generation != tableGeneration) {
    AppendLog(
        QCoreApplication::translate("BootKIVWindow", "Список прошивок сменился, пока шёл вопрос: ничего не стёрто."));
    return;
  }
  SendCommand(EraseCommand(static_cast<unsigned>(row)));
}

void BootKIVWindow::on_resetButton_clicked() {
  // Disabled while a write runs; refused here too, for a click on its way already.
  if (writing) return;
  SendCommand(ResetDsp1Command());
}

void BootKIVWindow::ReportNotConnected() {
  AppendLog(
      QCoreApplication::translate(
          "BootKIVWindow", "Нет соединения с регистратором: прошивка не записана. Сначала подключитесь кнопкой «%1».")
          .arg(ui->netConButton->text()));
}

void BootKIVWindow::on_loadFwButton_clicked() {
  // A write needs a session: say so at once rather than let it time out.
  if (!connectedShown) {
    ReportNotConnected();
    return;
  }
  // Guarded: the window's own teardown inside the dialog's loop deletes its children.
  QPointer<QFileDialog> dialog = new QFileDialog(this, QCoreApplication::translate("BootKIVWindow", "*.tfw-файл"),
                                                 QString(), QStringLiteral("*.tfw"));
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  // Qt's own dialog (the system's has its own layout): wide enough, and its
  // size, type and date columns as wide as what they show.
  dialog->resize(std::max(dialog->width(), kFileDialogWidth), std::max(dialog->height(), kFileDialogHeight));
  if (auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* header = details->header();
    for (int column = 1; column < header->count(); ++column)
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
  const int result = dialog->exec();
  if (!dialog) return;
  const QString path = result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
  delete dialog;
  if (path.isEmpty()) return;
  // The session closed while the dialog was open.
  if (!connectedShown) {
    ReportNotConnected();
    return;
  }
  bool alive = true;
  const bool agreed = ProcessorAgreed(path, &alive);
  if (!alive || !agreed) return;
  SendCommand(front::FwWriteCommandOf(path));
}

bool BootKIVWindow::ProcessorAgreed(const QString& path, bool* alive) {
  // A list that names no processor gives nothing to compare with.
  if (listedProcessors.empty()) return true;
  const std::optional<std::string> system = FileProcessor(path);
  if (!system || std::find(listedProcessors.begin(), listedProcessors.end(), *system) != listedProcessors.end())
    return true;
  QStringList held;
  for (const std::string& processor : listedProcessors) held << FromStd(processor);
  const uint32_t generation = tableGeneration;
  const bool yes =
      Confirm(QCoreApplication::translate("BootKIVWindow", "Прошивка для другого процессора"),
              QCoreApplication::translate("BootKIVWindow",
                                          "Файл %1 — прошивка для процессора %2, а в списке регистратора есть прошивки "
                                          "только для %3.\nВсё равно записать её?")
                  .arg(QFileInfo(path).fileName(), FromStd(*system), held.join(QStringLiteral(", "))),
              alive);
  if (!*alive || !yes) return false;
  // The session closed or the list changed while the question was open: the
  // answer was about another list.
  if (generation != tableGeneration) {
    AppendLog(QCoreApplication::translate("BootKIVWindow",
                                          "Список прошивок сменился, пока шёл вопрос: прошивка не записана."));
    return false;
  }
  return true;
}

void BootKIVWindow::on_netPortComboBox_currentIndexChanged(int index) {
  SendCommand(NetPortCommand(static_cast<unsigned>(index + 1)));
}

void BootKIVWindow::Proceed() {
  steps.Stepped(engine_clock::NowNs());
  inputWatch.Rest();
  bootEngine.Proceed();
  NoticeWriteStart();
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
      EmptyFirmwareTable();
      ui->eraseButton->setEnabled(false);
    } else {
      RefillFirmwareTable();
    }
  } else if (line == engine_lines::kConnected) {
    SetConnectedControls(true);
  } else if (begins(engine_lines::kSlotReportPrefix)) {
    // Module slot reports are not shown.
  } else if (line == engine_lines::kDisconnected) {
    EmptyFirmwareTable();
    SetConnectedControls(false);
    recorderLock.reset();
    ReportLoginFailure();
  } else if (line == engine_lines::kEndFwWrite) {
    ui->sendFwPrBar->setValue(0);
    SetWriting(false);
  } else if (line == engine_lines::kProgress) {
    ui->sendFwPrBar->setValue(static_cast<int>(std::min<uint32_t>(bootEngine.progress, 100)));
    ShowWriteRate();
  } else if (begins(kStatus)) {
    const std::string_view rest = line.substr(kStatus.size());
    static constexpr std::string_view kVersion = cp1251::kVersionText;
    if (rest.substr(0, kVersion.size()) != kVersion) {
      ui->statusBar->showMessage(front::fromCp1251(text + kStatus.size()));
    } else if (!bootEngine.recorderFacts().reported) {
      // The recorder's state came before its first status record: the
      // versions would be zeros, not the recorder's.
      ui->statusBar->clearMessage();
    } else {
      // The engine's Russian word, in the window's language; the versions as they stand.
      ui->statusBar->showMessage(QCoreApplication::translate("BootKIVWindow", "Версия ПО: ") +
                                 front::fromCp1251(text + kStatus.size() + kVersion.size()));
    }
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
  connectedShown = connected;
  ui->closeConButton->setEnabled(connected);
  ui->netConButton->setEnabled(!connected);
  ui->eraseButton->setEnabled(connected);
  ui->resetButton->setEnabled(connected && !writing);
  ui->ipLineEdit->setEnabled(!connected);
}

void BootKIVWindow::NoticeWriteStart() {
  const EngineOutcome& write = bootEngine.outcome(EngineJob::kWrite);
  // A refused second "FWWRITE" counts as a job of its own, ended at once: it
  // is never seen running, and the write that runs goes on.
  if (write.state != OutcomeState::kRunning || write.serial == writeSerial) return;
  writeSerial = write.serial;
  writeStartNs = engine_clock::NowNs();
  SetWriting(true);
}

void BootKIVWindow::SetWriting(bool running) {
  writing = running;
  ui->resetButton->setEnabled(connectedShown && !running);
  ui->writeRateLabel->clear();
}

void BootKIVWindow::ShowWriteRate() {
  if (!writing) return;
  const uint32_t percent = std::min<uint32_t>(bootEngine.progress, 100);
  const front::WriteRate rate =
      front::WriteRateAt(percent, bootEngine.writeFileSize(), engine_clock::NowNs() - writeStartNs);
  ui->writeRateLabel->setText(WriteRateText(rate, percent));
}

void BootKIVWindow::EmptyFirmwareTable() {
  ++tableGeneration;
  listedProcessors.clear();
  ui->tableWidget->setRowCount(0);
}

void BootKIVWindow::RefillFirmwareTable() {
  // The window reads the count's low byte; never more rows than the engine holds records.
  const unsigned n = std::min<unsigned>(bootEngine.firmwareCount & 0xFF, BootEngine::kMaxRecords);
  QTableWidget* table = ui->tableWidget;
  EmptyFirmwareTable();
  table->setRowCount(static_cast<int>(n));
  for (unsigned i = 0; i < n; ++i) {
    const int row = static_cast<int>(i);
    const TTagTable* tags = bootEngine.GetFirmwareTags(i);
    const char* system = tags ? tags->Value("SYSTEM") : nullptr;
    if (system && std::find(listedProcessors.begin(), listedProcessors.end(), system) == listedProcessors.end())
      listedProcessors.emplace_back(system);
    const QString cells[kFirmwareColumns] = {
        FromStd(bootEngine.GetFirmwareVersion(i)),
        TagText(tags, "SYSTEM"),
        TagText(tags, "DATE"),
        TagText(tags, "WDATE"),
        QString::fromStdString(uintToString(bootEngine.firmwareSize[i])),
        TagText(tags, "PROGRAM"),
    };
    table->setRowHeight(row, kRowHeight);
    auto* slot = new QTableWidgetItem(QString::number(i));
    slot->setToolTip(QCoreApplication::translate("BootKIVWindow", "Слот %1 (в bootkiv-cli: erase %1, boot %1)").arg(i));
    table->setVerticalHeaderItem(row, slot);
    for (int column = 0; column < kFirmwareColumns; ++column) {
      auto* item = new QTableWidgetItem;
      item->setText(cells[column]);
      // The whole text on hover, however narrow the column.
      item->setToolTip(cells[column]);
      table->setItem(row, column, item);
    }
  }
  // Each column but the last, which takes the free width, grows to what it
  // shows; none shrinks below its width, the user's or the form's.
  for (int column = 0; column + 1 < kFirmwareColumns; ++column) {
    const int before = table->columnWidth(column);
    table->resizeColumnToContents(column);
    if (table->columnWidth(column) < before) table->setColumnWidth(column, before);
  }
  ui->eraseButton->setEnabled(n != 0);
}
