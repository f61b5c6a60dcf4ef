// The window as a service engineer meets it without a recorder: a firmware
// table that can be read (every cell in full on hover, the slot numbers, a
// last column that takes the free width, columns widened by hand), the
// question before an erase, a write refused at once while disconnected, the
// question before a write of a file for a processor that the list lacks, and a
// file dialog wide enough for its sizes and dates. Real widgets on the
// offscreen platform, clicks and keys; Russian and English where a text shows.
#include <QAbstractItemModel>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolTip>
#include <QTreeView>
#include <QtTest>
#include <fstream>
#include <memory>

#include "app/translations/language.h"
#include "engine/tag_table.h"
#include "front/command_text.h"
#include "tests/app/file_dialog_driver.h"
#include "tests/app/firmware_files.h"
#include "tests/app/question_driver.h"
#include "tests/app/window_fixture.h"

namespace {

struct Record {
  const char* system;
  const char* date;
  const char* wdate;
  const char* program;  // nullptr: the record has no PROGRAM tag
  uint32_t version;
  uint32_t size;
};
// Texts longer than the form's column widths, as a real recorder's list holds them.
const Record kRecords[] = {
    {"SAM3S4", "Mon Feb  9 08:00:00 2026", "Tue Feb 10 09:12:47 2026", "Signal processing and KIV interface",
     0x0105000C, 197'632},
    {"SAM3S4(2)", "Mon Feb  9 08:00:00 2026", "Tue Feb 10 09:13:05 2026", "KIV interface module, second unit",
     0x02000010, 65'536},
    {"DSP1", "Sun Feb  1 12:00:00 2026", "Wed Feb 11 16:45:31 2026", nullptr, 0x01000001, 1'048'576},
};
constexpr int kRecordCount = 3;

// One language for one test: English from the window's translation, Russian
// with Qt's own Russian texts (the question's buttons).
std::unique_ptr<UiTranslations> Language(bool english) {
  auto t = std::make_unique<UiTranslations>(english ? UiLanguage::kEnglish : UiLanguage::kRussian);
  if (english ? !t->windowTranslated() : !t->qtTranslated()) return nullptr;
  return t;
}

void AddLanguageRows() {
  QTest::addColumn<bool>("english");
  QTest::newRow("Russian") << false;
  QTest::newRow("English") << true;
}

}  // namespace

class WindowGuardTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { QVERIFY(OpenQuietWindow(settings_, window_)); }
  void cleanup() {
    window_.reset();
    settings_.reset();
  }

  // Every cell's whole text shows on hover, however narrow its column.
  void cellsShowTheirWholeTextOnHover() {
    Fill();
    QTableWidget* table = Table();
    for (int row = 0; row < kRecordCount; ++row) {
      for (int column = 0; column < table->columnCount(); ++column) {
        const QTableWidgetItem* item = table->item(row, column);
        QVERIFY(item);
        QCOMPARE(item->toolTip(), item->text());
      }
    }
    // As the pointer rests on the program of row 1: the tooltip comes up with it.
    table->setColumnWidth(5, 40);
    const QPoint at = table->visualItemRect(table->item(1, 5)).center();
    QHelpEvent hover(QEvent::ToolTip, at, table->viewport()->mapToGlobal(at));
    QApplication::sendEvent(table->viewport(), &hover);
    QTRY_COMPARE(QToolTip::text(), QStringLiteral("KIV interface module, second unit"));
    QToolTip::hideText();
  }

  // Each row's header is its slot number from 0, the number "ERASE" and the
  // command line's erase and boot take; its tooltip says so in the window's
  // language; emptying the table takes the numbers away.
  void rowsShowTheirSlotNumbers_data() { AddLanguageRows(); }
  void rowsShowTheirSlotNumbers() {
    QFETCH(bool, english);
    const auto language = Language(english);
    QVERIFY(language);
    window_ = std::make_unique<BootKIVWindow>();  // its texts in that language
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    Fill();
    QTableWidget* table = Table();
    QVERIFY(table->verticalHeader()->isVisible());
    for (int row = 0; row < kRecordCount; ++row) {
      const QTableWidgetItem* slot = table->verticalHeaderItem(row);
      QVERIFY(slot);
      QCOMPARE(slot->text(), QString::number(row));
      const QString tip = english ? QStringLiteral("Slot %1 (in bootkiv-cli: erase %1, boot %1)")
                                  : QStringLiteral("Слот %1 (в bootkiv-cli: erase %1, boot %1)");
      QCOMPARE(slot->toolTip(), tip.arg(row));
    }
    // The numbers are not cut.
    QTRY_VERIFY(table->verticalHeader()->width() >= table->fontMetrics().horizontalAdvance(QStringLiteral("2")));

    // A click on row 2 and "Стереть пр.": the question names slot 2, and yes sends "ERASE 2".
    ClickCell(2, 1);
    QuestionDriver yes(Click(QMessageBox::Yes));
    QTest::mouseClick(Child<QPushButton>(*window_, "eraseButton"), Qt::LeftButton);
    QVERIFY(yes.seen().asked);
    QVERIFY2(yes.seen().text.contains(english ? QStringLiteral("slot 2") : QStringLiteral("слот 2")),
             qPrintable(yes.seen().text));
    QCOMPARE(TakeCommands(*window_), std::vector<std::string>{"ERASE 2"});

    Inject(*window_, "@DISCONNECTED");
    window_->Proceed();
    QCOMPARE(table->verticalHeader()->count(), 0);
  }

  // The columns: the form's widths at the start, each widened to what it
  // shows when the list comes, the last one taking the free width at any
  // window size, any one widened by dragging its edge.
  void columnsFitAndFollowTheUser() {
    QTableWidget* table = Table();
    QHeaderView* header = table->horizontalHeader();
    const int formWidths[] = {70, 100, 150, 150, 70};
    for (int c = 0; c < 5; ++c) QCOMPARE(table->columnWidth(c), formWidths[c]);
    auto lastReachesTheEdge = [&] {
      return header->sectionViewportPosition(5) + header->sectionSize(5) == table->viewport()->width();
    };
    QTRY_VERIFY(lastReachesTheEdge());

    Fill();
    // The write date's whole text fits its column; none shrank below the form's width.
    const int wdate = table->fontMetrics().horizontalAdvance(QString::fromLatin1(kRecords[0].wdate));
    QVERIFY2(table->columnWidth(3) > wdate, qPrintable(QString::number(table->columnWidth(3))));
    for (int c = 0; c < 5; ++c) QVERIFY(table->columnWidth(c) >= formWidths[c]);

    // Maximised, as a 1270 px window: the program column takes what is free.
    window_->resize(1270, 600);
    QTRY_VERIFY(lastReachesTheEdge());
    QVERIFY(table->columnWidth(5) > 300);

    // The processor column's right edge dragged 60 px to the right.
    const int before = table->columnWidth(1);
    const int edge = header->sectionViewportPosition(1) + before - 1;
    const QPoint from(edge, header->height() / 2);
    const QPoint to = from + QPoint(60, 0);
    QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, to, header->viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(header->viewport(), &move);
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, Qt::NoModifier, to);
    QCOMPARE(table->columnWidth(1), before + 60);
    QTRY_VERIFY(lastReachesTheEdge());

    // A new list keeps the user's wider column.
    Fill();
    QCOMPARE(table->columnWidth(1), before + 60);
  }

  // An erase is asked first, yes or no with no as the default: only yes
  // sends it. The question names the slot, the program and the version.
  void eraseIsAskedFirst_data() { AddLanguageRows(); }
  void eraseIsAskedFirst() {
    QFETCH(bool, english);
    const auto language = Language(english);
    QVERIFY(language);
    struct Case {
      const char* name;
      std::function<void(QMessageBox*)> answer;
      bool sent;
    };
    const Case cases[] = {
        {"no clicked", Click(QMessageBox::No), false},
        {"Enter: the default, no", Key(Qt::Key_Return), false},
        {"Escape", Key(Qt::Key_Escape), false},
        {"yes clicked", Click(QMessageBox::Yes), true},
    };
    Fill();
    for (const Case& c : cases) {
      ClickCell(0, 2);
      QuestionDriver driver(c.answer);
      QTest::mouseClick(Child<QPushButton>(*window_, "eraseButton"), Qt::LeftButton);
      const SeenQuestion& seen = driver.seen();
      QVERIFY2(seen.asked, c.name);
      QCOMPARE(seen.defaultButton, QMessageBox::No);
      QCOMPARE(seen.title, english ? QStringLiteral("Erase firmware") : QStringLiteral("Стереть прошивку"));
      const QString text = english ? QStringLiteral(
                                         "Erase slot 0 (Signal processing and KIV interface, version "
                                         "1.5.12)?\nAn erased image cannot be brought back.")
                                   : QStringLiteral(
                                         "Стереть слот 0 (Signal processing and KIV interface, версия "
                                         "1.5.12)?\nСтёртую прошивку не вернуть.");
      QCOMPARE(seen.text, text);
      // What the recorder sent is shown as it stands, never as markup.
      QVERIFY(seen.plain);
      QCOMPARE(seen.yes, english ? QStringLiteral("Yes") : QStringLiteral("Да"));
      QCOMPARE(seen.no, english ? QStringLiteral("No") : QStringLiteral("Нет"));
      QCOMPARE(TakeCommands(*window_), c.sent ? std::vector<std::string>{"ERASE 0"} : std::vector<std::string>{});
    }

    // A record without a program says so.
    ClickCell(2, 0);
    QuestionDriver no(Click(QMessageBox::No));
    QTest::mouseClick(Child<QPushButton>(*window_, "eraseButton"), Qt::LeftButton);
    QVERIFY2(no.seen().text.contains(english ? QStringLiteral("(no program name, version 1.0.1)")
                                             : QStringLiteral("(без названия, версия 1.0.1)")),
             qPrintable(no.seen().text));
  }

  // The list changes while the question is open (a new list, a closed
  // session): the row may hold another image by then, so yes sends nothing
  // and the log says why.
  void eraseOfAChangedListIsDropped() {
    struct Case {
      const char* name;
      const char* event;
    };
    const Case cases[] = {{"a new list", "@RENEW_LIST"}, {"the session closed", "@DISCONNECTED"}};
    for (const Case& c : cases) {
      Fill();
      ClickCell(1, 0);
      QuestionDriver driver([this, &c](QMessageBox* box) {
        Inject(*window_, c.event);
        window_->Proceed();
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
      });
      QTest::mouseClick(Child<QPushButton>(*window_, "eraseButton"), Qt::LeftButton);
      QVERIFY2(driver.seen().asked, c.name);
      QVERIFY2(TakeCommands(*window_).empty(), c.name);
      QVERIFY2(Log().endsWith(QStringLiteral(" : Список прошивок сменился, пока шёл вопрос: ничего не стёрто.\n")),
               qPrintable(Log()));
    }
  }

  // A file for a processor that no image of the list is for is asked first,
  // yes or no with no as the default: only yes sends it. The question names
  // the file, its processor and the list's processors, each once.
  void fileForAnotherProcessorIsAsked_data() { AddLanguageRows(); }
  void fileForAnotherProcessorIsAsked() {
    QFETCH(bool, english);
    const auto language = Language(english);
    QVERIFY(language);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.path() + QStringLiteral("/stm32.tfw");
    QVERIFY(WriteFirmwareFile(path, "STM32F4", "Other unit", 100));
    struct Case {
      const char* name;
      std::function<void(QMessageBox*)> answer;
      bool sent;
    };
    const Case cases[] = {
        {"no clicked", Click(QMessageBox::No), false},
        {"Enter: the default, no", Key(Qt::Key_Return), false},
        {"Escape", Key(Qt::Key_Escape), false},
        {"yes clicked", Click(QMessageBox::Yes), true},
    };
    // Two records for one processor: it is named once.
    Fill({"SAM3S4", "SAM3S4(2)", "SAM3S4"});
    for (const Case& c : cases) {
      QuestionDriver driver(c.answer);
      ChooseToWrite(path);
      const SeenQuestion& seen = driver.seen();
      QVERIFY2(seen.asked, c.name);
      QCOMPARE(seen.defaultButton, QMessageBox::No);
      QCOMPARE(seen.title, english ? QStringLiteral("Firmware for another processor")
                                   : QStringLiteral("Прошивка для другого процессора"));
      QCOMPARE(seen.text, english ? QStringLiteral("The file stm32.tfw is firmware for processor STM32F4, and the "
                                                   "recorder's list holds images for SAM3S4, SAM3S4(2) only.\n"
                                                   "Write it all the same?")
                                  : QStringLiteral("Файл stm32.tfw — прошивка для процессора STM32F4, а в списке "
                                                   "регистратора есть прошивки только для SAM3S4, SAM3S4(2).\n"
                                                   "Всё равно записать её?"));
      QVERIFY(seen.plain);
      QCOMPARE(seen.yes, english ? QStringLiteral("Yes") : QStringLiteral("Да"));
      QCOMPARE(seen.no, english ? QStringLiteral("No") : QStringLiteral("Нет"));
      QCOMPARE(TakeCommands(*window_),
               c.sent ? std::vector<std::string>{front::FwWriteCommandOf(path)} : std::vector<std::string>{});
    }
  }

  // Nothing to ask: a file for a processor of the list, a list whose records
  // name no processor (as on the command line), a file that is no firmware
  // file (the engine's own checks refuse it, with their lines). The write
  // goes out at once.
  void writeWithoutQuestion() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString dsp1 = dir.path() + QStringLiteral("/dsp1.tfw");
    const QString stm32 = dir.path() + QStringLiteral("/stm32.tfw");
    const QString random = dir.path() + QStringLiteral("/random.tfw");
    QVERIFY(WriteFirmwareFile(dsp1, "DSP1", "Signal processing", 100));
    QVERIFY(WriteFirmwareFile(stm32, "STM32F4", "Other unit", 100));
    {
      std::ofstream out(random.toStdString(), std::ios::binary);
      out << std::string(4096, 'r');
    }
    struct Case {
      const char* name;
      std::vector<const char*> systems;
      QString path;
    };
    const Case cases[] = {
        {"a processor of the list", {"SAM3S4", "SAM3S4(2)", "DSP1"}, dsp1},
        {"a list without processors", {nullptr, nullptr}, stm32},
        {"not a firmware file", {"SAM3S4", "DSP1"}, random},
    };
    for (const Case& c : cases) {
      Fill(c.systems);
      QuestionDriver driver(Click(QMessageBox::No));
      ChooseToWrite(c.path);
      QVERIFY2(!driver.seen().asked, c.name);
      QCOMPARE(TakeCommands(*window_), std::vector<std::string>{front::FwWriteCommandOf(c.path)});
    }
  }

  // The list changes while the question is open (a new list, a closed
  // session): the answer was about another list, so yes sends nothing and
  // the log says why.
  void writeOfAChangedListIsDropped() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.path() + QStringLiteral("/stm32.tfw");
    QVERIFY(WriteFirmwareFile(path, "STM32F4", "Other unit", 100));
    for (const char* event : {"@RENEW_LIST", "@DISCONNECTED"}) {
      Fill();
      QuestionDriver driver([this, event](QMessageBox* box) {
        Inject(*window_, event);
        window_->Proceed();
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
      });
      ChooseToWrite(path);
      QVERIFY2(driver.seen().asked, event);
      QVERIFY2(TakeCommands(*window_).empty(), event);
      QVERIFY2(Log().endsWith(QStringLiteral(" : Список прошивок сменился, пока шёл вопрос: прошивка не записана.\n")),
               qPrintable(Log()));
    }
  }

  // "Загрузить прошивку" without a session: no file dialog, nothing sent,
  // one line in the log in the window's language that says what to do; the
  // same when the session closes while the dialog is open.
  void writeWhileDisconnectedIsRefused_data() { AddLanguageRows(); }
  void writeWhileDisconnectedIsRefused() {
    QFETCH(bool, english);
    const auto language = Language(english);
    QVERIFY(language);
    window_ = std::make_unique<BootKIVWindow>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    window_->Proceed();
    TakeCommands(*window_);

    bool dialogCame = false;
    WithFileDialog([&dialogCame](QFileDialog* dialog) {
      dialogCame = true;
      dialog->reject();
    });
    QTest::mouseClick(Child<QPushButton>(*window_, "loadFwButton"), Qt::LeftButton);
    QTest::qWait(100);  // room for a dialog that should not come
    QVERIFY(!dialogCame);
    QCOMPARE(TakeCommands(*window_), std::vector<std::string>{});
    const QString line = english ? QStringLiteral(
                                       " : Not connected to a recorder: no firmware was written. Connect "
                                       "first with \"Read over network\".\n")
                                 : QStringLiteral(
                                       " : Нет соединения с регистратором: прошивка не записана. Сначала "
                                       "подключитесь кнопкой «Считать по сети».\n");
    QVERIFY2(Log().endsWith(line) && Log().count(QLatin1Char('\n')) == 1, qPrintable(Log()));

    // Connected, the button opens the dialog (the poll above is waiting for it).
    Inject(*window_, "@CONNECTED");
    window_->Proceed();
    QTest::mouseClick(Child<QPushButton>(*window_, "loadFwButton"), Qt::LeftButton);
    QVERIFY(dialogCame);
    // And disconnected again, it refuses again.
    Inject(*window_, "@DISCONNECTED");
    window_->Proceed();
    QTest::mouseClick(Child<QPushButton>(*window_, "loadFwButton"), Qt::LeftButton);
    QCOMPARE(Log().count(line), 2);

    // The session closes while the dialog is open: the file chosen is not sent.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.path() + QStringLiteral("/dsp1.tfw");
    QVERIFY(WriteFirmwareFile(path, "DSP1", "Signal processing", 100));
    Inject(*window_, "@CONNECTED");
    window_->Proceed();
    WithFileDialog([this, path](QFileDialog* dialog) {
      Inject(*window_, "@DISCONNECTED");
      window_->Proceed();
      ChooseFile(dialog, path);
    });
    QTest::mouseClick(Child<QPushButton>(*window_, "loadFwButton"), Qt::LeftButton);
    QCOMPARE(TakeCommands(*window_), std::vector<std::string>{});
    QCOMPARE(Log().count(line), 3);
    QVERIFY2(Log().endsWith(line), qPrintable(Log()));
  }

  // The Russian file dialog shows a file's size and date in full: the dialog
  // is wide, and its size, type and date columns as wide as their texts.
  void fileDialogShowsSizesAndDatesInFull() {
    const auto russian = Language(false);
    QVERIFY(russian);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char* name : {"signal.tfw", "interface module.tfw"}) {
      std::ofstream out((dir.path() + QLatin1Char('/') + QLatin1String(name)).toStdString(), std::ios::binary);
      out << std::string(202'342, 'f');  // 197.6 KiB
    }
    Inject(*window_, "@CONNECTED");
    window_->Proceed();

    int width = 0;
    QStringList cut;
    QStringList shown;
    WithFileDialog([&](QFileDialog* dialog) {
      width = dialog->width();
      dialog->setDirectory(dir.path());
      auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
      QVERIFY(details);
      dialog->setViewMode(QFileDialog::Detail);
      QAbstractItemModel* model = details->model();
      QTRY_COMPARE(model->rowCount(details->rootIndex()), 2);
      QApplication::processEvents();
      for (int row = 0; row < 2; ++row) {
        for (int column = 1; column < model->columnCount(details->rootIndex()); ++column) {
          const QModelIndex index = model->index(row, column, details->rootIndex());
          const QString text = index.data().toString();
          shown << text;
          // The text and the style's margin on either side (3 px) within the column.
          const int needs = details->fontMetrics().horizontalAdvance(text) + 6;
          if (needs > details->columnWidth(column))
            cut << QStringLiteral("%1 (%2 of %3 px)").arg(text).arg(details->columnWidth(column)).arg(needs);
        }
      }
      dialog->reject();
    });
    QTest::mouseClick(Child<QPushButton>(*window_, "loadFwButton"), Qt::LeftButton);
    QVERIFY2(shown.join(QLatin1Char(' ')).contains(QStringLiteral("197")), qPrintable(shown.join(" | ")));
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(" | "))));
    QVERIFY(width >= 860);
  }

 private:
  QTableWidget* Table() { return Child<QTableWidget>(*window_, "tableWidget"); }
  QString Log() { return Child<QPlainTextEdit>(*window_, "logPlainTextEdit")->toPlainText(); }

  // The records above as the engine's list, connected, as the list comes;
  // with systems given, as many records with those processors (nullptr: a
  // record without a SYSTEM tag).
  void Fill(const std::vector<const char*>& systems = {}) {
    const int count = systems.empty() ? kRecordCount : static_cast<int>(systems.size());
    QVERIFY(count <= kRecordCount);
    TTagTable tables[kRecordCount];
    uint32_t versions[kRecordCount];
    uint32_t sizes[kRecordCount];
    for (int i = 0; i < count; ++i) {
      const Record& r = kRecords[i];
      const char* system = systems.empty() ? r.system : systems[i];
      if (system) QCOMPARE(tables[i].AddTag("SYSTEM", system), 0);
      QCOMPARE(tables[i].AddTag("DATE", r.date), 0);
      QCOMPARE(tables[i].AddTag("WDATE", r.wdate), 0);
      if (r.program) QCOMPARE(tables[i].AddTag("PROGRAM", r.program), 0);
      versions[i] = r.version;
      sizes[i] = r.size;
    }
    window_->engine().PublishFirmwareList(static_cast<unsigned>(count), tables, versions, sizes);
    Inject(*window_, "@CONNECTED");
    Inject(*window_, "@RENEW_LIST");
    window_->Proceed();
    QCOMPARE(Table()->rowCount(), count);
  }

  // "Загрузить прошивку" and path chosen in the file dialog.
  void ChooseToWrite(const QString& path) {
    WithFileDialog([path](QFileDialog* dialog) { ChooseFile(dialog, path); });
    QTest::mouseClick(Child<QPushButton>(*window_, "loadFwButton"), Qt::LeftButton);
  }

  void ClickCell(int row, int column) {
    QTableWidget* table = Table();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      table->visualItemRect(table->item(row, column)).center());
    QCOMPARE(table->currentRow(), row);
  }

  std::unique_ptr<PrivateSettings> settings_;
  std::unique_ptr<BootKIVWindow> window_;
};

QTEST_MAIN(WindowGuardTest)
#include "window_guard_test.moc"
