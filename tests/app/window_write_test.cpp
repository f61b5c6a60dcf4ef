// The window during a real write to the simulated recorder on 127.0.0.1:3000,
// its uploads slowed to 20 kB/s so that a write lasts a few seconds: the rate
// and the time left beside the bar, no restart while writing, a question
// before a disconnect or a close of the window (no keeps the write going), and
// the status bar's versions in the window's language, never the zeros that
// come before the recorder's first status record. Real clicks on the offscreen
// platform, the real timer.
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>
#include <memory>

#include "app/translations/language.h"
#include "engine/firmware_file.h"
#include "tests/app/file_dialog_driver.h"
#include "tests/app/keypad_driver.h"
#include "tests/app/question_driver.h"
#include "tests/app/window_fixture.h"

namespace {

// At the simulator's 20000 bytes per second, about four seconds.
constexpr int kImageBytes = 80'000;

void AddLanguageRows() {
  QTest::addColumn<bool>("english");
  QTest::newRow("Russian") << false;
  QTest::newRow("English") << true;
}

}  // namespace

class WindowWriteTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY2(StartSimulatorOnWindowPort(sim_, QStringLiteral(BOOTKIV_SIM), {"--upload-rate", "20000"}),
             "port 3000 stayed taken");
    QVERIFY(dir_.isValid());
    path_ = dir_.path() + QStringLiteral("/slow.tfw");
    uint8_t header[kFirmwareHeaderSize];
    QCOMPARE(int(BuildTagBlock({{"SYSTEM", "DSP1"}, {"PROGRAM", "WindowWrite"}, {"CRC", "1"}, {"VRS", "01020004"}},
                               true, header)),
             int(TagBlockError::kNone));
    std::ofstream out(path_.toStdString(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out << std::string(kImageBytes, 'w');
  }
  void cleanupTestCase() {
    sim_.terminate();
    sim_.waitForFinished(5000);
  }
  void cleanup() {
    window_.reset();
    language_.reset();
    settings_.reset();
  }

  // While the bar moves, the rate and the time left stand beside it in the
  // window's words; the restart is disabled. Both go when the write ends.
  void rateAndTimeLeftBesideTheBar_data() { AddLanguageRows(); }
  void rateAndTimeLeftBesideTheBar() {
    QFETCH(bool, english);
    QVERIFY(OpenConnected(english));
    auto* rate = Child<QLabel>(*window_, "writeRateLabel");
    auto* reset = Child<QPushButton>(*window_, "resetButton");
    QCOMPARE(rate->text(), QString());
    QVERIFY(reset->isEnabled());

    StartWrite();
    QVERIFY(!reset->isEnabled());
    QVERIFY(Child<QPushButton>(*window_, "closeConButton")->isEnabled());
    const QRegularExpression words(english ? QStringLiteral("^(\\d+(\\.\\d)?) (B|kB|MB)/s, (\\d+):(\\d\\d) left$")
                                           : QStringLiteral("^(\\d+(\\.\\d)?) (Б|кБ|МБ)/с, осталось (\\d+):(\\d\\d)$"));
    QTRY_VERIFY_WITH_TIMEOUT(!rate->text().isEmpty(), 3000);
    const QRegularExpressionMatch m = words.match(rate->text());
    QVERIFY2(m.hasMatch(), qPrintable(rate->text()));
    const int percent = Child<QProgressBar>(*window_, "sendFwPrBar")->value();
    // About the simulator's 20 kB/s.
    const QMap<QString, double> kBytes = {{"B", 0.001}, {"kB", 1}, {"MB", 1000}, {"Б", 0.001}, {"кБ", 1}, {"МБ", 1000}};
    const double kB = m.captured(1).toDouble() * kBytes.value(m.captured(3));
    QVERIFY2(kB > 5 && kB < 60, qPrintable(rate->text()));
    // The time left is what the rest of the file needs at that rate.
    const double rest = (kFirmwareHeaderSize + kImageBytes) * (100 - percent) / 100.0 / 1000;
    const int left = m.captured(4).toInt() * 60 + m.captured(5).toInt();
    QVERIFY2(qAbs(left - rest / kB) <= 1 + 0.1 * rest / kB,
             qPrintable(rate->text() + QString(" at %1 %").arg(percent)));

    QTRY_VERIFY2_WITH_TIMEOUT(Log().contains("New firmware file succesfully writed!"), qPrintable(Log()), 15000);
    QCOMPARE(rate->text(), QString());
    QVERIFY(reset->isEnabled());
  }

  // "Закрыть соед." during a write asks first, no by default: no (a click or
  // Enter) keeps the write going; yes closes the session and the write ends.
  void disconnectDuringWriteIsAsked() {
    QVERIFY(OpenConnected(false));
    auto* close = Child<QPushButton>(*window_, "closeConButton");
    auto* bar = Child<QProgressBar>(*window_, "sendFwPrBar");
    StartWrite();
    for (auto answer : {Click(QMessageBox::No), Key(Qt::Key_Return)}) {
      QuestionDriver driver(answer);
      QTest::mouseClick(close, Qt::LeftButton);
      QVERIFY(driver.seen().asked);
      QCOMPARE(driver.seen().defaultButton, QMessageBox::No);
      QCOMPARE(driver.seen().title, QStringLiteral("Идёт запись прошивки"));
      QVERIFY2(driver.seen().text.startsWith(QStringLiteral("Запись прошивки ещё идёт (")) &&
                   driver.seen().text.endsWith(QStringLiteral(" %). Закрыть соединение и прервать запись?")),
               qPrintable(driver.seen().text));
      // Still connected, still writing.
      const int at = bar->value();
      QTRY_VERIFY_WITH_TIMEOUT(bar->value() > at, 3000);
      QVERIFY(close->isEnabled());
    }

    QuestionDriver yes(Click(QMessageBox::Yes));
    QTest::mouseClick(close, Qt::LeftButton);
    QVERIFY(yes.seen().asked);
    QTRY_VERIFY_WITH_TIMEOUT(Child<QPushButton>(*window_, "netConButton")->isEnabled(), 3000);
    QTRY_VERIFY2_WITH_TIMEOUT(Log().contains("Error writing firmware!"), qPrintable(Log()), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 0, 2000);
    QCOMPARE(Child<QLabel>(*window_, "writeRateLabel")->text(), QString());
    QVERIFY(!Log().contains("succesfully writed"));
  }

  // Closing the window during a write asks first: no keeps the window and the
  // write; yes closes it. Without a write it closes at once.
  void closingTheWindowDuringWriteIsAsked_data() { AddLanguageRows(); }
  void closingTheWindowDuringWriteIsAsked() {
    QFETCH(bool, english);
    QVERIFY(OpenConnected(english));
    auto* bar = Child<QProgressBar>(*window_, "sendFwPrBar");
    StartWrite();
    {
      QuestionDriver no(Click(QMessageBox::No));
      QVERIFY(!window_->close());
      QVERIFY(no.seen().asked);
      QCOMPARE(no.seen().title,
               english ? QStringLiteral("Firmware write in progress") : QStringLiteral("Идёт запись прошивки"));
      const QString end = english ? QStringLiteral(" %). Close the window and abort the write?")
                                  : QStringLiteral(" %). Закрыть окно и прервать запись?");
      QVERIFY2(no.seen().text.endsWith(end), qPrintable(no.seen().text));
      QCOMPARE(no.seen().no, english ? QStringLiteral("No") : QStringLiteral("Нет"));
    }
    QVERIFY(window_->isVisible());
    const int at = bar->value();
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() > at, 3000);

    QuestionDriver yes(Click(QMessageBox::Yes));
    QVERIFY(window_->close());
    QVERIFY(yes.seen().asked);
    QVERIFY(!window_->isVisible());
  }

  void closingWithoutAWriteAsksNothing() {
    QVERIFY(OpenConnected(false));
    QuestionDriver driver(Click(QMessageBox::No));
    QVERIFY(window_->close());
    QTest::qWait(100);  // room for a question that should not come
    QVERIFY(!driver.seen().asked);
  }

  // The versions once the recorder has sent its status record, in the window's
  // language; nothing before that, never "0.0.0".
  void statusBarShowsTheRecordersVersions_data() { AddLanguageRows(); }
  void statusBarShowsTheRecordersVersions() {
    QFETCH(bool, english);
    QVERIFY(OpenWindowIn(english));
    auto* status = Child<QStatusBar>(*window_, "statusBar");
    QSignalSpy shown(status, &QStatusBar::messageChanged);
    QVERIFY(Connect());
    const QString head = english ? QStringLiteral("Software version:  SAM3S4 ") : QStringLiteral("Версия ПО:  SAM3S4 ");
    QTRY_VERIFY_WITH_TIMEOUT(status->currentMessage().startsWith(head), 12000);
    QVERIFY2(
        QRegularExpression(QStringLiteral("SAM3S4 [1-9]\\d*\\.\\d+\\.\\d+\\., SAM3S4\\(2\\) \\d+\\.\\d+\\.\\d+\\.$"))
            .match(status->currentMessage())
            .hasMatch(),
        qPrintable(status->currentMessage()));
    for (const QList<QVariant>& message : shown)
      QVERIFY2(!message.at(0).toString().contains(QStringLiteral("0.0.0")), qPrintable(message.at(0).toString()));
  }

 private:
  QString Log() const { return Child<QPlainTextEdit>(*window_, "logPlainTextEdit")->toPlainText(); }

  bool OpenWindowIn(bool english) {
    if (english) {
      language_ = std::make_unique<UiTranslations>(UiLanguage::kEnglish);
      if (!language_->windowTranslated()) return false;
    } else {
      // Qt's own Russian, for the question's buttons.
      language_ = std::make_unique<UiTranslations>(UiLanguage::kRussian);
    }
    return OpenWindow(settings_, window_);
  }

  // The keypad's six keys and OK; true once the table is filled.
  bool Connect() {
    KeypadDriver driver([](PswDialog* d) {
      PressDigits(d, "123456");
      Finish(d, "pushButtonOk");
    });
    QTest::mouseClick(Child<QPushButton>(*window_, "netConButton"), Qt::LeftButton);
    auto* table = Child<QTableWidget>(*window_, "tableWidget");
    QElapsedTimer waited;
    waited.start();
    while (table->rowCount() == 0 && waited.elapsed() < 8000) QTest::qWait(50);
    return table->rowCount() > 0;
  }

  bool OpenConnected(bool english) { return OpenWindowIn(english) && Connect(); }

  // The slow file chosen in the dialog; returns once the bar has moved.
  void StartWrite() {
    WithFileDialog([this](QFileDialog* dialog) { ChooseFile(dialog, path_); });
    QTest::mouseClick(Child<QPushButton>(*window_, "loadFwButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(Child<QProgressBar>(*window_, "sendFwPrBar")->value() > 0, 5000);
  }

  QProcess sim_;
  QTemporaryDir dir_;
  QString path_;
  std::unique_ptr<UiTranslations> language_;
  std::unique_ptr<PrivateSettings> settings_;
  std::unique_ptr<BootKIVWindow> window_;
};

QTEST_MAIN(WindowWriteTest)
#include "window_write_test.moc"
