// The network-connect button: the keypad it runs and the "NETCONNECT" command
// it sends, with real clicks on the offscreen platform.
//
// Commands are read back as soon as the click returns: the keypad's own loop
// has ended by then and the window's timer has not run again, so the engine
// has not taken them (nor tried to reach the address).
#include <sys/prctl.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <cstdlib>
#include <cstring>

#include "front/recorder_lock.h"
#include "tests/app/keypad_driver.h"
#include "tests/app/window_fixture.h"

namespace {

// A port's field: its low byte first, as two hex digits each.
uint16_t PortFromField(const std::string& fourDigits) {
  const unsigned long v = std::stoul(fourDigits, nullptr, 16);
  return static_cast<uint16_t>((v >> 8) | ((v & 0xFF) << 8));
}

}  // namespace

class WindowNetConnectTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { QVERIFY(OpenQuietWindow(settings_, window_)); }
  void cleanup() {
    window_.reset();
    settings_.reset();
  }

  void acceptedKeypadSendsTheCommand() {
    struct Case {
      const char* address;
      const char* presses;
      const char* head;
      size_t length;
    };
    const Case cases[] = {
        {"192.168.1.10", "123456", "NETCONNECT 0a01a8c0 b80b ", 36},
        {"127.0.0.1", "654321", "NETCONNECT 0100007f b80b ", 36},
        {"255.254.253.128", "333333", "NETCONNECT 80fdfeff b80b ", 36},
    };
    for (const Case& c : cases) {
      Child<QLineEdit>(*window_, "ipLineEdit")->setText(QLatin1String(c.address));
      // The local port is 1024 plus the C library's next number, cut to 0-32767.
      const unsigned seed = 4242 + static_cast<unsigned>(c.length);
      std::srand(seed);
      const uint16_t expectedPort = static_cast<uint16_t>(1024 + std::rand() % 32768);
      std::srand(seed);

      KeypadDriver driver([&](PswDialog* d) {
        PressDigits(d, c.presses);
        Finish(d, "pushButtonOk");
      });
      QTest::mouseClick(Child<QPushButton>(*window_, "netConButton"), Qt::LeftButton);
      QVERIFY2(driver.opened(), c.address);

      const std::vector<std::string> commands = TakeCommands(*window_);
      QCOMPARE(commands.size(), size_t{1});
      const std::string& command = commands[0];
      const size_t headLength = strlen(c.head);
      QCOMPARE(command.size(), c.length);
      QCOMPARE(QByteArray::fromStdString(command.substr(0, headLength)), QByteArray(c.head));
      const std::string port = command.substr(headLength, 4);
      QVERIFY2(port.find_first_not_of("0123456789abcdef") == std::string::npos, port.c_str());
      QCOMPARE(PortFromField(port), expectedPort);
      QCOMPARE(command.substr(headLength + 4), " " + std::string(c.presses));
    }
  }

  void rejectedKeypadSendsNothing() {
    struct Case {
      const char* name;
      const char* presses;
      const char* button;  // nullptr: the Escape key
    };
    const Case cases[] = {
        {"cancel at once", "", "pushButtonChancel"},
        {"cancel after digits", "1234", "pushButtonChancel"},
        {"Escape after six digits", "123456", nullptr},
    };
    for (const Case& c : cases) {
      KeypadDriver driver([&](PswDialog* d) {
        PressDigits(d, c.presses);
        // Before the sixth digit "ОК" does nothing.
        QTest::mouseClick(DialogChild<QPushButton>(d, "pushButtonOk"), Qt::LeftButton);
        Finish(d, c.button);
      });
      QTest::mouseClick(Child<QPushButton>(*window_, "netConButton"), Qt::LeftButton);
      QVERIFY2(driver.opened(), c.name);
      QVERIFY2(TakeCommands(*window_).empty(), c.name);
    }
  }

  // Another BootKiv holds a session with the recorder: the log says so, no
  // keypad opens, nothing is sent; once it lets go, the connect goes on.
  void heldRecorderIsBusy() {
    Child<QLineEdit>(*window_, "ipLineEdit")->setText(QStringLiteral("127.0.0.7"));
    auto held = std::make_unique<front::RecorderLock>("127.0.0.7:3000");
    QVERIFY(held->taken());
    {
      KeypadDriver driver([](PswDialog* d) { d->reject(); });
      QTest::mouseClick(Child<QPushButton>(*window_, "netConButton"), Qt::LeftButton);
      QTest::qWait(100);  // room for a keypad that should not come
      QVERIFY(!driver.opened());
      QCOMPARE(TakeCommands(*window_), std::vector<std::string>{});
      const QString log = Child<QPlainTextEdit>(*window_, "logPlainTextEdit")->toPlainText();
      const QString busy = QStringLiteral("busy: another BootKiv holds a session with 127.0.0.7:3000 (pid %1)")
                               .arg(QCoreApplication::applicationPid());
      QVERIFY2(log.contains(busy), qPrintable(log));
    }
    held.reset();
    KeypadDriver driver([](PswDialog* d) {
      PressDigits(d, "123456");
      Finish(d, "pushButtonOk");
    });
    QTest::mouseClick(Child<QPushButton>(*window_, "netConButton"), Qt::LeftButton);
    QVERIFY(driver.opened());
    QCOMPARE(TakeCommands(*window_).size(), size_t{1});
    // The window holds the recorder now.
    QVERIFY(!front::RecorderLock("127.0.0.7:3000").taken());
  }

  void addressZeroOpensNoKeypad() {
    Child<QLineEdit>(*window_, "ipLineEdit")->setText(QStringLiteral("0.0.0.0"));
    KeypadDriver driver([](PswDialog* d) { d->accept(); });
    QTest::mouseClick(Child<QPushButton>(*window_, "netConButton"), Qt::LeftButton);
    QTest::qWait(100);  // room for a keypad that should not come
    QVERIFY(!driver.opened());
    QCOMPARE(TakeCommands(*window_), std::vector<std::string>{});
  }

  // Each attempt has its own keypad: nothing of a cancelled one carries over.
  void everyAttemptStartsEmpty() {
    KeypadDriver first([](PswDialog* d) {
      PressDigits(d, "1234");
      Finish(d, "pushButtonChancel");
    });
    QTest::mouseClick(Child<QPushButton>(*window_, "netConButton"), Qt::LeftButton);
    QVERIFY(first.opened());

    QString password = QStringLiteral("unset");
    QString display;
    KeypadDriver second([&](PswDialog* d) {
      password = d->password;
      display = Display(d);
      PressDigits(d, "565656");
      Finish(d, "pushButtonOk");
    });
    QTest::mouseClick(Child<QPushButton>(*window_, "netConButton"), Qt::LeftButton);
    QVERIFY(second.opened());
    QCOMPARE(password, QString());
    QCOMPARE(display, kKeypadPrompt);
    const std::vector<std::string> commands = TakeCommands(*window_);
    QCOMPARE(commands.size(), size_t{1});
    QCOMPARE(commands[0].substr(commands[0].size() - 7), std::string(" 565656"));
    // Deleted once the handler returns.
    QVERIFY(window_->findChildren<PswDialog*>().isEmpty());
  }

  // The password goes into the command and nowhere else: not into the log
  // of the session that it opens, nor the settings store, nor the command
  // channel once read; no core can be dumped from the keypad's opening on.
  void passwordStaysOutOfLogAndSettings() {
    Child<QLineEdit>(*window_, "ipLineEdit")->setText(QStringLiteral("10.20.30.40"));
    int dumpableWhileOpen = -1;
    KeypadDriver driver([&](PswDialog* d) {
      dumpableWhileOpen = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
      PressDigits(d, "524163");
      Finish(d, "pushButtonOk");
    });
    QTest::mouseClick(Child<QPushButton>(*window_, "netConButton"), Qt::LeftButton);
    QVERIFY(driver.opened());
    QCOMPARE(dumpableWhileOpen, 0);
    window_->Proceed();
    ferro::TByteRing* channel = window_->engine().commandChannel();
    const QByteArray ring(reinterpret_cast<const char*>(channel) + channel->dataOffset, channel->capacity);
    QVERIFY(!ring.contains("524163"));
    const QString log = Child<QPlainTextEdit>(*window_, "logPlainTextEdit")->toPlainText();
    QVERIFY2(log.contains(QStringLiteral("Open network session from ip 10.20.30.40")), qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("524163")), qPrintable(log));
    const QByteArray stored = settings_->fileText();
    QVERIFY2(stored.contains("RemoteIp"), stored.constData());
    QVERIFY2(!stored.contains("524163"), stored.constData());
    window_->engine().CloseSession();
  }

  // A partial password never leaves the keypad: "ОК" after three keys does
  // nothing, so no command and no line about one; six keys then connect.
  void partialPasswordReachesNothing() {
    KeypadDriver driver([](PswDialog* d) {
      PressDigits(d, "941");
      QTest::mouseClick(DialogChild<QPushButton>(d, "pushButtonOk"), Qt::LeftButton);
      QTest::keyClick(d, Qt::Key_Return);
      QVERIFY(d->isVisible());
      Finish(d, nullptr);
    });
    QTest::mouseClick(Child<QPushButton>(*window_, "netConButton"), Qt::LeftButton);
    QVERIFY(driver.opened());
    QCOMPARE(TakeCommands(*window_), std::vector<std::string>{});
    window_->Proceed();
    const QString log = Child<QPlainTextEdit>(*window_, "logPlainTextEdit")->toPlainText();
    QVERIFY2(!log.contains(QStringLiteral("NETCONNECT")) && !log.contains(QStringLiteral("941")), qPrintable(log));
  }

 private:
  std::unique_ptr<PrivateSettings> settings_;
  std::unique_ptr<BootKIVWindow> window_;
};

QTEST_MAIN(WindowNetConnectTest)
#include "window_netconnect_test.moc"
