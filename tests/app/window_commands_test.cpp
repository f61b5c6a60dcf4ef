// The commands that the window's buttons send, pressed with real mouse clicks.
#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "engine/tag_table.h"
#include "tests/app/file_dialog_driver.h"
#include "tests/app/question_driver.h"
#include "tests/app/window_fixture.h"

// Clicks the real window's buttons and compares the whole list of commands that comes out with the
// exact words expected. Each test gets its own settings and window. Event lines put in with Inject
// act on the controls when Proceed takes them in, and TakeCommands then yields what the click
// sent. The question and the file dialog open inside the click, so whatever answers them has to be
// set up before it.
class WindowCommandsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { QVERIFY(OpenQuietWindow(settings_, window_)); }
  void cleanup() {
    // The window goes first, while the settings it ran with still exist.
    window_.reset();
    settings_.reset();
  }

  // The connected-state buttons are enabled by the engine's event, not by the test.
  void connectedButtonsSendTheirWords() {
    Inject(*window_, "@CONNECTED");
    window_->Proceed();
    struct Case {
      const char* button;
      const char* command;
    };
    const Case cases[] = {{"closeConButton", "DISCONNECT"}, {"resetButton", "RESETDSP1"}};
    for (const Case& c : cases) {
      QTest::mouseClick(Child<QPushButton>(*window_, c.button), Qt::LeftButton);
      // The whole list is compared, so a second command from one click fails too, as would
      // "DISCONNECT" left over into the "RESETDSP1" round.
      QCOMPARE(TakeCommands(*window_), std::vector<std::string>{c.command});
    }
  }

  // A handler sends whatever the state; only the engine's events disable buttons.
  void buttonsDoNotChangeTheirOwnState() {
    Inject(*window_, "@CONNECTED");
    window_->Proceed();
    QTest::mouseClick(Child<QPushButton>(*window_, "closeConButton"), Qt::LeftButton);
    // No event has been injected since the click, so the buttons must still stand as "@CONNECTED"
    // left them.
    QVERIFY(Child<QPushButton>(*window_, "closeConButton")->isEnabled());
    QVERIFY(!Child<QPushButton>(*window_, "netConButton")->isEnabled());
  }

  void eraseSendsTheCurrentRow() {
    TTagTable tables[3];
    const uint32_t versions[3] = {0x01000001, 0x01000002, 0x01000003};
    const uint32_t sizes[3] = {100, 200, 300};
    window_->engine().PublishFirmwareList(3, tables, versions, sizes);
    Inject(*window_, "@RENEW_LIST");
    window_->Proceed();

    QTableWidget* table = Child<QTableWidget>(*window_, "tableWidget");
    QPushButton* erase = Child<QPushButton>(*window_, "eraseButton");
    QCOMPARE(table->rowCount(), 3);
    QVERIFY(erase->isEnabled());

    // No current row yet: nothing is sent.
    QCOMPARE(table->currentRow(), -1);
    // No driver watches this click: a question opening here would hold the test in its modal loop.
    QTest::mouseClick(erase, Qt::LeftButton);
    QCOMPARE(TakeCommands(*window_), std::vector<std::string>{});

    // Item rectangles are in viewport coordinates, so the click goes to the viewport and not to
    // the table itself.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      table->visualItemRect(table->item(2, 3)).center());
    QCOMPARE(table->currentRow(), 2);
    {
      // Asked first (window_guard_test.cpp); yes sends it.
      QuestionDriver yes(Click(QMessageBox::Yes));
      // Returns only once the question is closed, so asked is already set on the next line.
      QTest::mouseClick(erase, Qt::LeftButton);
      QVERIFY(yes.seen().asked);
    }
    QCOMPARE(TakeCommands(*window_), std::vector<std::string>{"ERASE 2"});

    // Row 0 is a real row, unlike -1: a handler that took zero for "no row" would send nothing
    // here.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      table->visualItemRect(table->item(0, 0)).center());
    QuestionDriver yes(Click(QMessageBox::Yes));
    QTest::mouseClick(erase, Qt::LeftButton);
    QVERIFY(yes.seen().asked);
    QCOMPARE(TakeCommands(*window_), std::vector<std::string>{"ERASE 0"});
  }

  // The path reaches the engine as the dialog returns it, in UTF-8. (A write
  // needs a session: without one no dialog opens, window_guard_test.cpp.)
  void chosenFileIsSentAsUtf8() {
    Inject(*window_, "@CONNECTED");
    window_->Proceed();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Cyrillic letters take two bytes each in UTF-8, so a path sent in a one-byte encoding would
    // not match; the blank must arrive unquoted.
    const QString path = dir.path() + QStringLiteral("/прошивка 2.tfw");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    QString caption;
    QStringList filters;
    // The callback runs during the click below and writes to these locals by reference; it reads
    // the dialog before choosing the file.
    WithFileDialog([&](QFileDialog* dialog) {
      caption = dialog->windowTitle();
      filters = dialog->nameFilters();
      ChooseFile(dialog, path);
    });
    QTest::mouseClick(Child<QPushButton>(*window_, "loadFwButton"), Qt::LeftButton);

    QCOMPARE(caption, QStringLiteral("*.tfw-файл"));
    QCOMPARE(filters, QStringList{QStringLiteral("*.tfw")});
    const std::vector<std::string> commands = TakeCommands(*window_);
    // A wrong count ends the test here, before commands[0] could index an empty list.
    QCOMPARE(commands.size(), size_t{1});
    QCOMPARE(QByteArray::fromStdString(commands[0]), "FWWRITE " + path.toUtf8());
  }

  void cancelledDialogSendsNothing() {
    // Connected first, so that the empty list below comes from the cancelling and not from the
    // lack of a session.
    Inject(*window_, "@CONNECTED");
    window_->Proceed();
    WithFileDialog([](QFileDialog* dialog) { dialog->reject(); });
    QTest::mouseClick(Child<QPushButton>(*window_, "loadFwButton"), Qt::LeftButton);
    QCOMPARE(TakeCommands(*window_), std::vector<std::string>{});
  }

 private:
  std::unique_ptr<PrivateSettings> settings_;
  std::unique_ptr<BootKIVWindow> window_;
};

QTEST_MAIN(WindowCommandsTest)
#include "window_commands_test.moc"
