// Start-up state, the address field's editing rule under real key presses, and
// the stored address across restarts.
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QtTest>

#include "tests/app/window_fixture.h"

namespace {

uint32_t Ipv4(const QString& dotted) {
  uint32_t value = 0;
  for (const QString& part : dotted.split(QLatin1Char('.'))) value = value * 256 + part.toUInt();
  return value;
}

// Plays a key script: plain characters are typed, {Name} is one named key.
void Play(QWidget* widget, const QString& script) {
  // A name in braces stands for one press, so a script repeats {Right} to move further, and
  // {ShiftRight} widens the selection by one character at a time.
  struct Named {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  static const Named kKeys[] = {
      {"Home", Qt::Key_Home, Qt::NoModifier},           {"End", Qt::Key_End, Qt::NoModifier},
      {"Left", Qt::Key_Left, Qt::NoModifier},           {"Right", Qt::Key_Right, Qt::NoModifier},
      {"ShiftRight", Qt::Key_Right, Qt::ShiftModifier}, {"Back", Qt::Key_Backspace, Qt::NoModifier},
      {"Del", Qt::Key_Delete, Qt::NoModifier},          {"SelAll", Qt::Key_A, Qt::ControlModifier},
  };
  for (int i = 0; i < script.size(); ++i) {
    if (script[i] != QLatin1Char('{')) {
      QTest::keyClick(widget, script[i].toLatin1());
      continue;
    }
    // Everything up to the closing brace is the key's name. Setting i to that brace below lets the
    // loop's own increment step past it, so the name's letters are not typed as text.
    const int close = script.indexOf(QLatin1Char('}'), i);
    const QString name = script.mid(i + 1, close - i - 1);
    bool found = false;
    for (const Named& k : kKeys) {
      if (name == QLatin1String(k.name)) {
        QTest::keyClick(widget, k.key, k.modifiers);
        found = true;
      }
    }
    // Ends the whole run, so that a misspelt key can't be skipped and leave a row passing on fewer
    // presses than it lists.
    if (!found) qFatal("unknown key %s", qPrintable(name));
    i = close;
  }
}

void SeedAddress(uint32_t address) {
  QSettings store;
  store.setValue(QStringLiteral("RemoteIp"), QVariant(uint{address}));
  store.sync();
}

// A missing or unreadable value also comes back as 0, the same as 0.0.0.0. The editing rows all
// end on other addresses, so a lost value can't pass for a stored one there.
uint32_t StoredAddress() { return QSettings().value(QStringLiteral("RemoteIp")).toUInt(); }

}  // namespace

// Each test builds its windows as locals on top of the store made in init(), so leaving a scope is
// closing the program and building another window is a restart. The engine is stepped only where a
// test calls Proceed(); until then start-up commands can still be read from the channel.
class WindowStartupTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test and before each data row, so no row sees an address left by another. A
  // failed check here keeps the test itself from running.
  void init() {
    settings_ = std::make_unique<PrivateSettings>();
    QVERIFY(settings_->valid());
  }
  // By now the test's own windows are gone, as they are locals of the test function, so the store
  // outlives each window that uses it.
  void cleanup() { settings_.reset(); }

  void firstStartShowsDefaultsAndSendsNetport() {
    BootKIVWindow window;

    QCOMPARE(window.objectName(), QStringLiteral("BootKIVWindow"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Утилита обновления ПО регистратора, версия 1.0."));
    QCOMPARE(window.size(), QSize(918, 372));
    QCOMPARE(Child<QLineEdit>(window, "ipLineEdit")->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(Child<QLabel>(window, "label_3")->text(), QStringLiteral("IP-адрес"));

    struct ButtonState {
      const char* name;
      const char* text;
      bool enabled;
    };
    const ButtonState buttons[] = {
        {"netConButton", "Считать по сети", true},    {"eraseButton", "Стереть пр.", false},
        {"closeConButton", "Закрыть соед.", false},   {"resetButton", "Перезагрузка регистратора", false},
        {"loadFwButton", "Загрузить прошивку", true},
    };
    // The messages carry the button's name, because a failure inside the loop would otherwise not
    // tell which entry broke.
    for (const ButtonState& b : buttons) {
      QPushButton* button = Child<QPushButton>(window, b.name);
      QVERIFY2(button->text() == QString::fromUtf8(b.text), b.name);
      QVERIFY2(button->isEnabled() == b.enabled, b.name);
    }
    QVERIFY(Child<QLineEdit>(window, "ipLineEdit")->isEnabled());

    QTableWidget* table = Child<QTableWidget>(window, "tableWidget");
    // Checked before the loop below: a failed comparison leaves the function, so the header items
    // are not asked for in columns that don't exist.
    QCOMPARE(table->columnCount(), 6);
    QCOMPARE(table->rowCount(), 0);
    const char* headers[] = {"Версия", "Процессор", "Дата", "Дата записи", "Размер", "Программа"};
    const int widths[] = {70, 100, 150, 150, 70, 100};
    for (int i = 0; i < 6; ++i) {
      QCOMPARE(table->horizontalHeaderItem(i)->text(), QString::fromUtf8(headers[i]));
      QCOMPARE(table->columnWidth(i), widths[i]);
    }
    // The row header, for the slot numbers, shows once rows come.
    QVERIFY(!table->verticalHeader()->isHidden());
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(!table->showGrid());

    QProgressBar* bar = Child<QProgressBar>(window, "sendFwPrBar");
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QPlainTextEdit* log = Child<QPlainTextEdit>(window, "logPlainTextEdit");
    QVERIFY(log->isReadOnly());
    QCOMPARE(log->toPlainText(), QString());
    QCOMPARE(Child<QStatusBar>(window, "statusBar")->currentMessage(), QString());

    // The window's only command at start-up, not yet taken by an engine step.
    QCOMPARE(TakeCommands(window), std::vector<std::string>{"NETPORT 2"});

    // Reading the default address writes nothing back.
    QVERIFY(!QFile::exists(settings_->filePath()));
    // Settings objects for the same store share their values within a process, so this also
    // catches an address that was set but has not reached the file yet.
    QVERIFY(!QSettings().contains(QStringLiteral("RemoteIp")));
  }

  void netWindowSettingReachesTheEngine() {
    struct Case {
      const char* stored;  // nullptr: none stored
      uint32_t window;
    };
    // 8192 is still taken while 8193 falls back to 2048, the same value as when nothing is stored
    // or the text is no number. "auto" is the one word here that has a meaning of its own.
    const Case cases[] = {{nullptr, 2048}, {"8192", 8192}, {"1024", 1024},
                          {"8193", 2048},  {"wide", 2048}, {"auto", BootEngine::kAutoNetWindow}};
    for (const Case& c : cases) {
      QSettings store;
      // Clears what the previous case left, so the case without a stored value really starts
      // without one wherever it stands in the list.
      store.remove(QStringLiteral("NetWindow"));
      if (c.stored) store.setValue(QStringLiteral("NetWindow"), QString::fromLatin1(c.stored));
      store.sync();
      BootKIVWindow window;
      QVERIFY2(window.engine().netWindow() == c.window, c.stored ? c.stored : "none");
    }
  }

  void netportReachesTheEngine() {
    BootKIVWindow window;
    // One step takes the start-up command out of the channel; before it the command is only
    // queued, as the first test shows.
    window.Proceed();
    QCOMPARE(window.engine().netPort(), uint8_t{2});
  }

  void addressEditing_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("cursor");

    // Typing over a selected first octet advances after each octet's third digit.
    QTest::newRow("third digit selects the second octet") << "0.0.0.0"
                                                          << "{Home}{ShiftRight}192"
                                                          << "192.0.0.0"
                                                          << "0" << 4;
    // The fourth key replaces the selected 0 of the second octet. Without that selection the digit
    // would land beside the 0 instead of in its place.
    QTest::newRow("three more digits select the third octet") << "0.0.0.0"
                                                              << "{Home}{ShiftRight}192168"
                                                              << "192.168.0.0"
                                                              << "0" << 8;
    QTest::newRow("fourth octet's third digit selects nothing") << "0.0.0.0"
                                                                << "{Home}{ShiftRight}192168100254"
                                                                << "192.168.100.254"
                                                                << "" << 15;
    QTest::newRow("two digits do not advance") << "0.0.0.0"
                                               << "{Home}{ShiftRight}19"
                                               << "19.0.0.0"
                                               << "" << 2;
    // Only one key is typed here: what counts is that the octet now has three digits, not how many
    // were typed in a row.
    QTest::newRow("third digit of 255 advances") << "25.0.0.0"
                                                 << "{Home}{Right}{Right}5"
                                                 << "255.0.0.0"
                                                 << "0" << 4;
    // An incomplete address puts the last complete one back at once.
    QTest::newRow("whole address replaced by one digit") << "10.0.0.1"
                                                         << "{SelAll}1"
                                                         << "10.0.0.1"
                                                         << "" << 8;
    QTest::newRow("last octet's only digit deleted") << "10.0.0.1"
                                                     << "{End}{Back}"
                                                     << "10.0.0.1"
                                                     << "" << 8;
    // Joining the first two octets leaves 100.0.1, which has only three parts. The restored text
    // puts the cursor at the end, position 8, not back where the dot was.
    QTest::newRow("dot deleted") << "10.0.0.1"
                                 << "{Home}{Right}{Right}{Right}{Back}"
                                 << "10.0.0.1"
                                 << "" << 8;
    QTest::newRow("dot deleted forwards") << "10.0.0.1"
                                          << "{Home}{Right}{Right}{Del}"
                                          << "10.0.0.1"
                                          << "" << 8;
    // A shorter but complete address stays.
    QTest::newRow("last digit of 10 deleted") << "192.168.1.10"
                                              << "{End}{Back}"
                                              << "192.168.1.1"
                                              << "" << 11;
    // Keystrokes that can never lead to an address are refused by the field.
    QTest::newRow("letter refused") << "10.0.0.1"
                                    << "{End}x"
                                    << "10.0.0.1"
                                    << "" << 8;
    // A refused key leaves the cursor where it was, here at 3 behind 192, whereas putting an
    // address back moves it to the end. The cursor column tells the two apart.
    QTest::newRow("fourth digit refused") << "192.168.1.10"
                                          << "{Home}{Right}{Right}{Right}4"
                                          << "192.168.1.10"
                                          << "" << 3;
    QTest::newRow("octet above 255 refused") << "25.0.0.0"
                                             << "{Home}{Right}{Right}6"
                                             << "25.0.0.0"
                                             << "" << 2;
    // The 0 would make the first octet 010. The cursor stays at 0.
    QTest::newRow("leading zero refused") << "10.0.0.1"
                                          << "{Home}0"
                                          << "10.0.0.1"
                                          << "" << 0;
  }

  void addressEditing() {
    QFETCH(QString, start);
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(QString, selected);
    QFETCH(int, cursor);

    SeedAddress(Ipv4(start));
    BootKIVWindow window;
    QLineEdit* edit = Child<QLineEdit>(window, "ipLineEdit");
    // Makes sure the script starts from the seeded address; its cursor moves are counted for that
    // text.
    QCOMPARE(edit->text(), start);

    Play(edit, keys);

    QCOMPARE(edit->text(), text);
    QCOMPARE(edit->selectedText(), selected);
    QCOMPARE(edit->cursorPosition(), cursor);
    // The field shows a complete address at all times, and that is what is stored.
    QCOMPARE(StoredAddress(), Ipv4(text));
  }

  // A change is flushed at once, as the unsigned number, and the next start reads
  // it back; the second start writes nothing.
  void typedAddressSurvivesRestart() {
    {
      BootKIVWindow window;
      QLineEdit* edit = Child<QLineEdit>(window, "ipLineEdit");
      Play(edit, "{Home}{ShiftRight}{ShiftRight}{ShiftRight}1921681{End}0");
      QCOMPARE(edit->text(), QStringLiteral("192.168.1.10"));
      // Flushed before the window closes, not only when the store is destroyed.
      QVERIFY2(settings_->fileText().contains("RemoteIp=3232235786"), settings_->fileText().constData());
    }
    // Taken after the first window is destroyed, so anything written on closing is included. The
    // comparison at the end likewise follows the second window's closing.
    const QByteArray written = settings_->fileText();
    {
      BootKIVWindow window;
      QCOMPARE(Child<QLineEdit>(window, "ipLineEdit")->text(), QStringLiteral("192.168.1.10"));
      QCOMPARE(TakeCommands(window), std::vector<std::string>{"NETPORT 2"});
    }
    QCOMPARE(settings_->fileText(), written);
  }

  // What an earlier run left on disk, read by a start that has not seen it before.
  void storedAddressReadFromDisk_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("shown");
    QTest::newRow("private network") << QByteArray("[General]\nRemoteIp=3232235786\n") << "192.168.1.10";
    // 2147483648 is 2 to the power 31, one more than a signed 32-bit number can hold, so the row
    // fails if the value is read as signed.
    QTest::newRow("lowest address with the top bit set")
        << QByteArray("[General]\nRemoteIp=2147483648\n") << "128.0.0.0";
    QTest::newRow("all ones") << QByteArray("[General]\nRemoteIp=4294967295\n") << "255.255.255.255";
    // Zero is a stored address like any other and must not be mistaken for a missing one, which
    // would show 127.0.0.1.
    QTest::newRow("zero") << QByteArray("[General]\nRemoteIp=0\n") << "0.0.0.0";
    // Values that are no 32-bit address fall back to the default.
    QTest::newRow("not a number") << QByteArray("[General]\nRemoteIp=abc\n") << "127.0.0.1";
    QTest::newRow("negative") << QByteArray("[General]\nRemoteIp=-1062731510\n") << "127.0.0.1";
    QTest::newRow("beyond 32 bits") << QByteArray("[General]\nRemoteIp=4294967296\n") << "127.0.0.1";
  }

  void storedAddressReadFromDisk() {
    QFETCH(QByteArray, file);
    QFETCH(QString, shown);
    // The file has to be in place before the window is built, as the address is read during its
    // construction.
    QVERIFY(settings_->writeFile(file));
    BootKIVWindow window;
    QCOMPARE(Child<QLineEdit>(window, "ipLineEdit")->text(), shown);
  }

  void highAddressTypedSurvivesRestart() {
    SeedAddress(Ipv4(QStringLiteral("10.0.0.1")));
    {
      BootKIVWindow window;
      Play(Child<QLineEdit>(window, "ipLineEdit"), "{Home}{ShiftRight}{ShiftRight}200");
      QCOMPARE(Child<QLineEdit>(window, "ipLineEdit")->text(), QStringLiteral("200.0.0.1"));
    }
    QVERIFY2(settings_->fileText().contains("RemoteIp=3355443201"), settings_->fileText().constData());
    BootKIVWindow window;
    QCOMPARE(Child<QLineEdit>(window, "ipLineEdit")->text(), QStringLiteral("200.0.0.1"));
  }

 private:
  // Held by pointer so that init() can make a new store for each run and cleanup() can drop it.
  std::unique_ptr<PrivateSettings> settings_;
};

// Supplies main() with the application object that widgets need before the first window is built.
// The include after it brings in the generated code for the Q_OBJECT class, which is defined in
// this source file and not in a header.
QTEST_MAIN(WindowStartupTest)
#include "window_startup_test.moc"
