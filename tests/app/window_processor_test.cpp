// The window's write of a file for a processor that the recorder's list lacks,
// against the simulated recorder on 127.0.0.1:3000 (its list holds SAM3S4,
// SAM3S4(2) and DSP1), its firmware store kept in a folder: the question comes
// before anything is sent; no leaves the recorder's store as it was, yes
// writes the file; a file for a listed processor is written without a
// question. Real clicks on the offscreen platform, the real timer.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "tests/app/file_dialog_driver.h"
#include "tests/app/firmware_files.h"
#include "tests/app/keypad_driver.h"
#include "tests/app/question_driver.h"
#include "tests/app/window_fixture.h"

class WindowProcessorTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    store_ = dir_.path() + QStringLiteral("/store");
    QVERIFY2(StartSimulatorOnWindowPort(sim_, QStringLiteral(BOOTKIV_SIM), {"--store", store_}),
             "port 3000 stayed taken");
    stm32_ = dir_.path() + QStringLiteral("/stm32.tfw");
    dsp1_ = dir_.path() + QStringLiteral("/dsp1.tfw");
    QVERIFY(WriteFirmwareFile(stm32_, "STM32F4", "Other unit", 20000));
    QVERIFY(WriteFirmwareFile(dsp1_, "DSP1", "Signal processing", 20000));
  }
  void cleanupTestCase() {
    sim_.terminate();
    sim_.waitForFinished(5000);
  }
  void init() {
    QVERIFY(OpenWindow(settings_, window_));
    QVERIFY(Connect());
  }
  void cleanup() {
    window_.reset();
    settings_.reset();
  }

  // No (a click, Enter or Escape): no write starts, the recorder's store and
  // the table stay as they were.
  void anotherProcessorAnsweredNoSendsNothing() {
    for (auto answer : {Click(QMessageBox::No), Key(Qt::Key_Return), Key(Qt::Key_Escape)}) {
      const QByteArray store = StoreText();
      QVERIFY(!store.isEmpty());
      const int rows = Table()->rowCount();
      const uint32_t writes = window_->engine().outcome(EngineJob::kWrite).serial;
      QuestionDriver driver(answer);
      ChooseToWrite(stm32_);
      QVERIFY(driver.seen().asked);
      QVERIFY2(driver.seen().text.contains(QStringLiteral("SAM3S4, SAM3S4(2), DSP1")), qPrintable(driver.seen().text));
      QTest::qWait(1000);  // room for a write that should not start
      QVERIFY2(!Log().contains(QStringLiteral("Try loading firmware file")), qPrintable(Log()));
      QCOMPARE(window_->engine().outcome(EngineJob::kWrite).serial, writes);
      QCOMPARE(Child<QProgressBar>(*window_, "sendFwPrBar")->value(), 0);
      QCOMPARE(Table()->rowCount(), rows);
      QCOMPARE(StoreText(), store);
    }
  }

  // Yes: the file is written and listed with its processor.
  void anotherProcessorAnsweredYesWrites() {
    const QByteArray store = StoreText();
    const int rows = Table()->rowCount();
    QuestionDriver driver(Click(QMessageBox::Yes));
    ChooseToWrite(stm32_);
    QVERIFY(driver.seen().asked);
    QTRY_VERIFY2_WITH_TIMEOUT(Log().contains(QStringLiteral("New firmware file succesfully writed!")),
                              qPrintable(Log()), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(Table()->rowCount(), rows + 1, 8000);
    QVERIFY(Processors().contains(QStringLiteral("STM32F4")));
    QVERIFY(StoreText() != store);
  }

  // A file for a processor of the list: no question, written at once.
  void listedProcessorIsWrittenWithoutQuestion() {
    const int rows = Table()->rowCount();
    QuestionDriver driver(Click(QMessageBox::No));
    ChooseToWrite(dsp1_);
    QTRY_VERIFY2_WITH_TIMEOUT(Log().contains(QStringLiteral("New firmware file succesfully writed!")),
                              qPrintable(Log()), 15000);
    QVERIFY(!driver.seen().asked);
    QTRY_COMPARE_WITH_TIMEOUT(Table()->rowCount(), rows + 1, 8000);
  }

 private:
  QTableWidget* Table() { return Child<QTableWidget>(*window_, "tableWidget"); }
  QString Log() { return Child<QPlainTextEdit>(*window_, "logPlainTextEdit")->toPlainText(); }

  QStringList Processors() {
    QStringList shown;
    for (int row = 0; row < Table()->rowCount(); ++row)
      if (const QTableWidgetItem* item = Table()->item(row, 1)) shown << item->text();
    return shown;
  }

  // The simulator's store: its table of slots and every slot's file.
  QByteArray StoreText() const {
    QByteArray text;
    const QDir store(store_);
    for (const QString& name : store.entryList(QDir::Files, QDir::Name)) {
      QFile file(store.filePath(name));
      if (!file.open(QIODevice::ReadOnly)) return QByteArray();
      text += name.toUtf8() + '\n' + file.readAll();
    }
    return text;
  }

  // The keypad's six keys and OK; true once the table is filled.
  bool Connect() {
    KeypadDriver driver([](PswDialog* d) {
      PressDigits(d, "123456");
      Finish(d, "pushButtonOk");
    });
    QTest::mouseClick(Child<QPushButton>(*window_, "netConButton"), Qt::LeftButton);
    QElapsedTimer waited;
    waited.start();
    while (Table()->rowCount() == 0 && waited.elapsed() < 8000) QTest::qWait(50);
    return Table()->rowCount() > 0;
  }

  void ChooseToWrite(const QString& path) {
    WithFileDialog([path](QFileDialog* dialog) { ChooseFile(dialog, path); });
    QTest::mouseClick(Child<QPushButton>(*window_, "loadFwButton"), Qt::LeftButton);
  }

  QProcess sim_;
  QTemporaryDir dir_;
  QString store_;
  QString stm32_;
  QString dsp1_;
  std::unique_ptr<PrivateSettings> settings_;
  std::unique_ptr<BootKIVWindow> window_;
};

QTEST_MAIN(WindowProcessorTest)
#include "window_processor_test.moc"
