// What the window does with the engine's output: log entries with the time of
// day, and the "@" events that drive the controls, the firmware table, the
// progress bar and the status bar. Lines are put into the real output channel
// as the engine writes them and taken in by the window's own Proceed.
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTableWidget>
#include <QTime>
#include <QtTest>

#include "engine/tag_table.h"
#include "tests/app/window_fixture.h"

namespace {

// Windows-1251 bytes of the Russian words the tests send.
const char kSlot1251[] = "\xd1\xeb\xee\xf2";                         // "Слот"
const char kVersionPo1251[] = "\xc2\xe5\xf0\xf1\xe8\xff \xcf\xce";   // "Версия ПО"
const char kProgram1251[] = "\xcf\xf0\xee\xe3\xf0\xe0\xec\xec\xe0";  // "Программа"

QString Now() { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")); }

}  // namespace

class WindowEventsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    settings_ = std::make_unique<PrivateSettings>();
    QVERIFY(settings_->valid());
    window_ = std::make_unique<BootKIVWindow>();
    TakeCommands(*window_);
  }
  void cleanup() {
    window_.reset();
    settings_.reset();
  }

  void logLineHasTimeOfDay() {
    const QString before = Now();
    Inject(*window_, "Error reading firmwares list!");
    window_->Proceed();
    const QString after = Now();

    const QString log = Log();
    const QString stamp = log.left(8);
    QVERIFY2(stamp == before || stamp == after, qPrintable(log));
    QCOMPARE(log, stamp + QStringLiteral(" : Error reading firmwares list!\n"));
  }

  // Every entry stands on its own line, in the engine's order, also across ticks;
  // the log keeps growing and always ends with a line break.
  void logKeepsEveryLineInOrder() {
    const std::string longLine(1100, 'x');
    const std::vector<std::string> firstTick = {"one", "", std::string(kSlot1251) + " 1", longLine, "after long"};
    for (const std::string& line : firstTick) Inject(*window_, line);
    window_->Proceed();
    Inject(*window_, "next tick");
    window_->Proceed();
    window_->Proceed();  // an empty tick adds nothing

    const QStringList expected = {QStringLiteral("one"),        QString(),
                                  QStringLiteral("Слот 1"),     QString(1023, QLatin1Char('x')),
                                  QStringLiteral("after long"), QStringLiteral("next tick")};
    QCOMPARE(Messages(), expected);
  }

  // A line longer than the window's buffer is cut, events as well as log lines.
  void overlongEventIsCut() {
    Inject(*window_, "@STATUS: " + std::string(1200, 'y'));
    Inject(*window_, "@CONNECTED");
    window_->Proceed();
    QCOMPARE(Status(), QString(1023 - 9, QLatin1Char('y')));
    QVERIFY(Child<QPushButton>(*window_, "closeConButton")->isEnabled());
    QCOMPARE(Log(), QString());
  }

  void connectionEventsSetTheControls() {
    struct State {
      const char* name;
      bool enabledWhenConnected;
    };
    const State controls[] = {{"closeConButton", true}, {"netConButton", false}, {"eraseButton", true},
                              {"resetButton", true},    {"ipLineEdit", false},   {"loadFwButton", true}};
    auto check = [&](bool connected) {
      for (const State& c : controls) {
        const bool expected = c.name == std::string("loadFwButton") ? true : c.enabledWhenConnected == connected;
        QWidget* widget = Child<QWidget>(*window_, c.name);
        QVERIFY2(widget->isEnabled() == expected, c.name);
      }
    };

    Inject(*window_, "@CONNECTED");
    window_->Proceed();
    check(true);
    PublishRecords(3);
    Inject(*window_, "@RENEW_LIST");
    window_->Proceed();
    QCOMPARE(Table()->rowCount(), 3);

    Inject(*window_, "@DISCONNECTED");
    window_->Proceed();
    check(false);
    QCOMPARE(Table()->rowCount(), 0);
    QCOMPARE(Log(), QString());
  }

  void renewListFillsTheTable() {
    TTagTable tables[3];
    QCOMPARE(tables[0].AddTag("SYSTEM", "SAM3S4"), 0);
    QCOMPARE(tables[0].AddTag("DATE", "Mon Mar  4 10:00:00 2024"), 0);
    QCOMPARE(tables[0].AddTag("WDATE", "Tue Mar  5 11:30:00 2024"), 0);
    QCOMPARE(tables[0].AddTag("PROGRAM", kProgram1251), 0);
    QCOMPARE(tables[1].AddTag("SYSTEM", "SAM3S4(2)"), 0);
    // Record 2 has no tags at all: its cells are empty, nothing fails.
    const uint32_t versions[3] = {0x0201000F, 0x02010004, 0};
    const uint32_t sizes[3] = {123456, 4294967295u, 0};
    window_->engine().PublishFirmwareList(3, tables, versions, sizes);
    Inject(*window_, "@RENEW_LIST");
    window_->Proceed();

    QTableWidget* table = Table();
    QCOMPARE(table->rowCount(), 3);
    const QStringList rows[3] = {
        {"2.1.15", "SAM3S4", "Mon Mar  4 10:00:00 2024", "Tue Mar  5 11:30:00 2024", "123456", "Программа"},
        {"2.1.4", "SAM3S4(2)", "", "", "4294967295", ""},
        {"0.0.0", "", "", "", "0", ""},
    };
    for (int row = 0; row < 3; ++row) {
      QCOMPARE(table->rowHeight(row), 20);
      for (int column = 0; column < 6; ++column) {
        QTableWidgetItem* item = table->item(row, column);
        QVERIFY(item);
        QCOMPARE(item->text(), rows[row][column]);
      }
    }
    QVERIFY(Child<QPushButton>(*window_, "eraseButton")->isEnabled());
  }

  void renewListAfterEmptyOrFailedRead() {
    PublishRecords(3);
    Inject(*window_, "@RENEW_LIST");
    window_->Proceed();
    QCOMPARE(Table()->rowCount(), 3);

    // A failed read empties the table even though the engine still holds records.
    window_->engine().listReadFailed = 1;
    Inject(*window_, "@RENEW_LIST");
    window_->Proceed();
    QCOMPARE(Table()->rowCount(), 0);
    QVERIFY(!Child<QPushButton>(*window_, "eraseButton")->isEnabled());

    // An empty list disables erase, which "@CONNECTED" had enabled.
    Inject(*window_, "@CONNECTED");
    window_->Proceed();
    window_->engine().PublishFirmwareList(0, nullptr, nullptr, nullptr);
    Inject(*window_, "@RENEW_LIST");
    window_->Proceed();
    QCOMPARE(Table()->rowCount(), 0);
    QVERIFY(!Child<QPushButton>(*window_, "eraseButton")->isEnabled());
  }

  // A record count beyond what the engine can hold never reads past its arrays.
  void renewListNeverShowsMoreThanSixteenRows() {
    PublishRecords(16);
    window_->engine().firmwareCount = 200;
    Inject(*window_, "@RENEW_LIST");
    window_->Proceed();
    QCOMPARE(Table()->rowCount(), 16);
  }

  void progressBar() {
    QProgressBar* bar = Child<QProgressBar>(*window_, "sendFwPrBar");
    struct Step {
      const char* line;
      uint32_t progress;
      int shown;
    };
    const Step steps[] = {
        {"@PROGRESS", 37, 37},   {"@PROGRESS", 100, 100},
        {"@ENDFWWRITE", 100, 0}, {"@PROGRESS", 250, 100},  // out of range: a full bar, never a stale one
        {"@ENDFWWRITE", 0, 0},
    };
    for (const Step& s : steps) {
      window_->engine().progress = s.progress;
      Inject(*window_, s.line);
      window_->Proceed();
      QCOMPARE(bar->value(), s.shown);
    }
  }

  void statusTextStaysUntilReplaced() {
    Inject(*window_, std::string("@STATUS: ") + kSlot1251 + " 1: " + kProgram1251 + " 2.1.15.");
    window_->Proceed();
    const QString expected = QStringLiteral("Слот 1: Программа 2.1.15.");
    QCOMPARE(Status(), expected);

    // No time-out: other lines and real time pass, the text stays.
    Inject(*window_, "@CONNECTED");
    Inject(*window_, "a log line");
    window_->Proceed();
    QTest::qWait(100);
    QCOMPARE(Status(), expected);

    Inject(*window_, "@STATUS: second");
    window_->Proceed();
    QCOMPARE(Status(), QStringLiteral("second"));

    // Written when a connection closes: the bar is emptied.
    Inject(*window_, "@STATUS: ");
    window_->Proceed();
    QCOMPARE(Status(), QString());
  }

  // The engine's version line before the recorder's first status record holds
  // zeros, not the recorder's versions: nothing is shown, nothing logged. (The
  // line after a record, in both languages, is in window_sim_test.cpp.)
  void versionLineWaitsForTheRecordersRecord() {
    QVERIFY(!window_->engine().recorderFacts().reported);
    Inject(*window_, "@STATUS: earlier");
    Inject(*window_, std::string("@STATUS: ") + kVersionPo1251 + ":  SAM3S4 0.0.0., SAM3S4(2) 0.0.0.");
    window_->Proceed();
    QCOMPARE(Status(), QString());
    QCOMPARE(Log(), QString());
  }

  // Lines that begin with "@" but are no event word change nothing and are not logged.
  void nearMissesAreDropped() {
    Inject(*window_, "@STATUS: kept");
    window_->Proceed();
    window_->engine().progress = 5;
    PublishRecords(2);

    const std::vector<std::string> lines = {
        "@CONNECTEDX",
        "@PROGRESS 5",
        "@STATUS:no blank",
        "@RENEW_LIST ",
        "@DISCONNECTED.",
        "@ENDFWWRITE2",
        "@connected",
        "@",
        "@ADVRS:" + std::string(kSlot1251) + " 1: ---\r\n" + kSlot1251 + " 2: ---\r\n",
    };
    for (const std::string& line : lines) Inject(*window_, line);
    window_->Proceed();

    QCOMPARE(Log(), QString());
    QCOMPARE(Status(), QStringLiteral("kept"));
    QCOMPARE(Child<QProgressBar>(*window_, "sendFwPrBar")->value(), 0);
    QCOMPARE(Table()->rowCount(), 0);
    QVERIFY(Child<QPushButton>(*window_, "netConButton")->isEnabled());
    QVERIFY(!Child<QPushButton>(*window_, "closeConButton")->isEnabled());
  }

  // Events written among log lines in one step take effect in their place.
  void eventsAmongLogLinesInOrder() {
    QStringList seen;
    QPushButton* close = Child<QPushButton>(*window_, "closeConButton");
    connect(Child<QPlainTextEdit>(*window_, "logPlainTextEdit"), &QPlainTextEdit::textChanged, this, [&] {
      seen << QStringLiteral("%1 status=%2 connected=%3")
                  .arg(Messages().value(Messages().size() - 1), Status())
                  .arg(close->isEnabled());
    });
    for (const char* line : {"first", "@STATUS: one", "second", "@CONNECTED", "third", "@STATUS: two"})
      Inject(*window_, line);
    window_->Proceed();

    const QStringList expected = {QStringLiteral("first status= connected=0"),
                                  QStringLiteral("second status=one connected=0"),
                                  QStringLiteral("third status=one connected=1")};
    QCOMPARE(seen, expected);
    QCOMPARE(Status(), QStringLiteral("two"));
  }

 private:
  QTableWidget* Table() { return Child<QTableWidget>(*window_, "tableWidget"); }
  QString Log() { return Child<QPlainTextEdit>(*window_, "logPlainTextEdit")->toPlainText(); }
  QString Status() { return Child<QStatusBar>(*window_, "statusBar")->currentMessage(); }

  // The log's messages; fails the test unless every entry is "HH:mm:ss : " +
  // message on a line of its own and the log ends with a line break.
  QStringList Messages() {
    const QString log = Log();
    if (log.isEmpty()) return {};
    if (!log.endsWith(QLatin1Char('\n'))) {
      QTest::qFail("the log does not end with a line break", __FILE__, __LINE__);
      return {};
    }
    static const QRegularExpression entry(QStringLiteral("^([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9] : "));
    QStringList messages;
    const QStringList lines = log.left(log.size() - 1).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
      if (!entry.match(line).hasMatch()) {
        QTest::qFail(qPrintable(QStringLiteral("malformed entry: ") + line), __FILE__, __LINE__);
        return {};
      }
      messages << line.mid(11);
    }
    return messages;
  }

  void PublishRecords(unsigned count) {
    std::vector<TTagTable> tables(count);
    std::vector<uint32_t> versions(count, 0x01000000);
    std::vector<uint32_t> sizes(count, 1000);
    window_->engine().PublishFirmwareList(count, tables.data(), versions.data(), sizes.data());
  }

  std::unique_ptr<PrivateSettings> settings_;
  std::unique_ptr<BootKIVWindow> window_;
};

QTEST_MAIN(WindowEventsTest)
#include "window_events_test.moc"
