// The window against the simulated recorder on 127.0.0.1:3000: the keypad,
// the login, the firmware table three seconds later; a wrong password leaving
// nothing connected. Real clicks on the offscreen platform, the real timer.
#include <QDir>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>

#include "engine/firmware_file.h"
#include "tests/app/file_dialog_driver.h"
#include "tests/app/keypad_driver.h"
#include "tests/app/window_fixture.h"

class WindowSimTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY2(StartSimulatorOnWindowPort(sim_, QStringLiteral(BOOTKIV_SIM)), "port 3000 stayed taken");
  }
  void cleanupTestCase() {
    sim_.terminate();
    sim_.waitForFinished(5000);
  }
  void init() { QVERIFY(OpenWindow(settings_, window_)); }
  void cleanup() {
    window_.reset();
    settings_.reset();
  }

  void rightPasswordFillsTheTable() {
    Connect("123456");
    auto* table = window_->findChild<QTableWidget*>("tableWidget");
    QTRY_VERIFY_WITH_TIMEOUT(table->rowCount() > 0, 8000);
    QVERIFY(window_->findChild<QPushButton*>("closeConButton")->isEnabled());
    QVERIFY(!window_->findChild<QPushButton*>("netConButton")->isEnabled());
    // Every demo record shows its processor and program.
    for (int row = 0; row < table->rowCount(); ++row) {
      QVERIFY(table->item(row, 1) && !table->item(row, 1)->text().isEmpty());
      QVERIFY(table->item(row, 5) && !table->item(row, 5)->text().isEmpty());
    }
    QTest::mouseClick(window_->findChild<QPushButton*>("closeConButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window_->findChild<QPushButton*>("netConButton")->isEnabled(), 2000);
  }

  void firmwareChosenInTheDialogIsWrittenAndListed() {
    Connect("123456");
    auto* table = window_->findChild<QTableWidget*>("tableWidget");
    QTRY_VERIFY_WITH_TIMEOUT(table->rowCount() > 0, 8000);
    const int before = table->rowCount();

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.path() + QStringLiteral("/window.tfw");
    uint8_t header[kFirmwareHeaderSize];
    QCOMPARE(int(BuildTagBlock({{"SYSTEM", "DSP1"}, {"PROGRAM", "WindowTest"}, {"CRC", "1"}, {"VRS", "01020003"}}, true,
                               header)),
             int(TagBlockError::kNone));
    {
      std::ofstream out(path.toStdString(), std::ios::binary);
      out.write(reinterpret_cast<const char*>(header), sizeof header);
      out << std::string(20000, 'w');
    }
    // A short write may rise and end within one tick: watch every value the bar takes.
    auto* bar = window_->findChild<QProgressBar*>("sendFwPrBar");
    QSignalSpy values(bar, &QProgressBar::valueChanged);
    WithFileDialog([&](QFileDialog* dialog) { ChooseFile(dialog, path); });
    QTest::mouseClick(window_->findChild<QPushButton*>("loadFwButton"), Qt::LeftButton);

    QTRY_VERIFY2_WITH_TIMEOUT(Log().contains("New firmware file succesfully writed!"), qPrintable(Log()), 15000);
    bool rose = false;
    for (const QList<QVariant>& v : values) rose = rose || v.at(0).toInt() > 0;
    QVERIFY(rose);
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 0, 2000);  // back at 0 after the write ended
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), before + 1, 8000);
    bool listed = false;
    for (int row = 0; row < table->rowCount(); ++row)
      listed = listed || (table->item(row, 5) && table->item(row, 5)->text() == "WindowTest" &&
                          table->item(row, 0)->text() == "1.2.3");
    QVERIFY(listed);
    // The copy the engine sent went with the write's end.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"window.tfw"});
  }

  void wrongPasswordLeavesNothingConnected() {
    Connect("654321");
    auto* close = window_->findChild<QPushButton*>("closeConButton");
    QTRY_VERIFY_WITH_TIMEOUT(close->isEnabled(), 2000);   // the session opens at once...
    QTRY_VERIFY_WITH_TIMEOUT(!close->isEnabled(), 3000);  // ...and closes when the login fails
    QTest::qWait(3500);                                   // past the list deadline too
    QCOMPARE(window_->findChild<QTableWidget*>("tableWidget")->rowCount(), 0);
    QVERIFY(!close->isEnabled());
  }

 private:
  QString Log() const { return window_->findChild<QPlainTextEdit*>("logPlainTextEdit")->toPlainText(); }
  void Connect(const char* password) {
    KeypadDriver driver([password](PswDialog* d) {
      PressDigits(d, password);
      Finish(d, "pushButtonOk");
    });
    QTest::mouseClick(window_->findChild<QPushButton*>("netConButton"), Qt::LeftButton);
  }

  QProcess sim_;
  std::unique_ptr<PrivateSettings> settings_;
  std::unique_ptr<BootKIVWindow> window_;
};

QTEST_MAIN(WindowSimTest)
#include "window_sim_test.moc"
