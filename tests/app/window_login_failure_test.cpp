// The window names the way a login failed, in its own language, against the
// simulated recorder on 127.0.0.1:3000: a wrong password, an address where no
// recorder answers; once per failed login. Real clicks on the offscreen
// platform, the real timer.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "app/translations/language.h"
#include "tests/app/keypad_driver.h"
#include "tests/app/window_fixture.h"

namespace {

const QString kPasswordRefused = QStringLiteral("Регистратор не принял пароль.");
const QString kNoAnswer = QStringLiteral("По этому адресу не ответил ни один регистратор.");

}  // namespace

class WindowLoginFailureTest : public QObject {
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

  void eachWayOfFailingHasItsLine_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("other");
    QTest::newRow("wrong password") << "127.0.0.1"
                                    << "654321" << kPasswordRefused << kNoAnswer;
    // The simulator listens on 127.0.0.1 alone.
    QTest::newRow("no recorder at the address") << "127.0.0.2"
                                                << "123456" << kNoAnswer << kPasswordRefused;
  }
  void eachWayOfFailingHasItsLine() {
    QFETCH(QString, address);
    QFETCH(QString, password);
    QFETCH(QString, line);
    QFETCH(QString, other);
    Child<QLineEdit>(*window_, "ipLineEdit")->setText(address);
    Connect(password);
    QTRY_VERIFY2_WITH_TIMEOUT(Log().contains(line), qPrintable(Log()), 4000);
    QVERIFY(!Log().contains(other));
    // The line comes after the engine's close line, which names the address.
    QVERIFY2(Log().indexOf(QStringLiteral("Close network session from ip ") + address) < Log().indexOf(line),
             qPrintable(Log()));
    QVERIFY(Child<QPushButton>(*window_, "netConButton")->isEnabled());
  }

  // A later session, its login a success, closes without a word of it.
  void failureIsToldOnce() {
    Connect("654321");
    QTRY_VERIFY2_WITH_TIMEOUT(Log().contains(kPasswordRefused), qPrintable(Log()), 4000);
    auto* close = Child<QPushButton>(*window_, "closeConButton");
    QTRY_VERIFY_WITH_TIMEOUT(!close->isEnabled(), 2000);
    Connect("123456");
    QTRY_VERIFY_WITH_TIMEOUT(close->isEnabled(), 2000);
    QTest::qWait(1000);  // past the login's deadline
    QVERIFY(close->isEnabled());
    QTest::mouseClick(close, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(Child<QPushButton>(*window_, "netConButton")->isEnabled(), 2000);
    QCOMPARE(Log().count(kPasswordRefused), 1);
    QVERIFY(!Log().contains(kNoAnswer));
  }

  void englishWindowSaysItInEnglish() {
    UiTranslations english(UiLanguage::kEnglish);
    QVERIFY(english.windowTranslated());
    Connect("654321");
    QTRY_VERIFY2_WITH_TIMEOUT(Log().contains(QStringLiteral("The recorder did not accept the password.")),
                              qPrintable(Log()), 4000);
    QVERIFY(!Log().contains(kPasswordRefused));
  }

 private:
  QString Log() { return Child<QPlainTextEdit>(*window_, "logPlainTextEdit")->toPlainText(); }
  void Connect(const QString& password) {
    const QByteArray digits = password.toLatin1();
    KeypadDriver driver([digits](PswDialog* d) {
      PressDigits(d, digits.constData());
      Finish(d, "pushButtonOk");
    });
    QTest::mouseClick(Child<QPushButton>(*window_, "netConButton"), Qt::LeftButton);
  }

  QProcess sim_;
  std::unique_ptr<PrivateSettings> settings_;
  std::unique_ptr<BootKIVWindow> window_;
};

QTEST_MAIN(WindowLoginFailureTest)
#include "window_login_failure_test.moc"
