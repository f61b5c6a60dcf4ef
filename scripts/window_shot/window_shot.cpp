// Photographs the window connected to the simulated recorder: the keypad is
// clicked through as a user would (password 123456), and the picture is taken
// once the firmware table is filled and the status bar shows the versions.
// Needs a real display (the xcb platform under Xvfb, or the windows platform
// under wine on one): the picture is read back from it, not painted offscreen.
//
// Prints what it saw, one UTF-8 line each: "rows N", "header A | B | ...",
// "row 1 A | B | ..." for the first row, "status TEXT", "font FAMILY, Cyrillic"
// (the table's; "no Cyrillic" when no font draws it), and once the picture is
// taken, "picture W H" and "cells X Y W H" (where the filled rows are in it).
// Exits 0 when the table filled and the status bar showed the versions, 1 when
// the table stayed empty or the picture could not be written, 3 when the
// versions never came (the picture is still written).
//
// With IDLE_SECONDS, the connected window then stays open that long with
// nothing to do, after a line "idle N", so that a caller can see what an idle
// window costs; it ends with the same status.
//
// Usage: window_shot OUT.png [IDLE_SECONDS]
//        (the simulator must listen on 127.0.0.1:3000)
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "app/bootkiv_window.h"
#include "app/pswdialog.h"
#include "front/settings_identity.h"

namespace {

// The keypad's keys for the digits 1 to 6, in that order.
const char* const kKeysOneToSix[] = {"regToolButton",  "leftToolButton", "upToolButton",
                                     "downToolButton", "runToolButton",  "rightToolButton"};

template <class T>
T* Named(QObject* parent, const char* name) {
  T* child = parent->findChild<T*>(QLatin1String(name));
  if (!child) qFatal("no widget named %s", name);
  return child;
}

// One UTF-8 line on standard output: the bytes go through unchanged on every
// system, so a script can read Cyrillic texts from it.
void Say(const QString& line) {
  const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}

QString RowText(int count, const std::function<QString(int)>& cell) {
  QStringList cells;
  for (int i = 0; i < count; ++i) cells << cell(i);
  return cells.join(QStringLiteral(" | "));
}

void SayWhatTheTableShows(QTableWidget* table, const QString& status) {
  Say(QStringLiteral("rows %1").arg(table->rowCount()));
  Say(QStringLiteral("header ") + RowText(table->columnCount(), [table](int i) {
        const QTableWidgetItem* item = table->horizontalHeaderItem(i);
        return item ? item->text() : QString();
      }));
  if (table->rowCount() > 0) {
    Say(QStringLiteral("row 1 ") + RowText(table->columnCount(), [table](int i) {
          const QTableWidgetItem* item = table->item(0, i);
          return item ? item->text() : QString();
        }));
  }
  Say(QStringLiteral("status ") + status);
  // Whether any font the table can fall back on draws Cyrillic letters ("В").
  const bool cyrillic = QFontMetrics(table->font()).inFont(QChar(0x0412));
  Say(QStringLiteral("font ") + QFontInfo(table->font()).family() +
      (cyrillic ? QStringLiteral(", Cyrillic") : QStringLiteral(", no Cyrillic")));
}

// The filled rows' cells, in the window's coordinates (those of its picture).
QRect CellsOf(QTableWidget* table, QWidget* window) {
  const int last = table->columnCount() - 1;
  const QRect first = table->visualItemRect(table->item(0, 0));
  const QRect end = table->visualItemRect(table->item(table->rowCount() - 1, last));
  const QRect inView = first.united(end) & table->viewport()->rect();
  return QRect(table->viewport()->mapTo(window, inView.topLeft()), inView.size());
}

}  // namespace

int main(int argc, char* argv[]) {
  bool idleOk = true;
  const int idleSeconds = argc == 3 ? QByteArray(argv[2]).toInt(&idleOk) : 0;
  if (argc < 2 || argc > 3 || !idleOk || idleSeconds < 0) {
    std::fprintf(stderr, "Usage: window_shot OUT.png [IDLE_SECONDS]\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  // The identity of the program itself, so the window reads the same store.
  front::SetApplicationIdentity();
  QApplication app(argc, argv);

  BootKIVWindow window;
  window.move(0, 0);
  window.show();

  // The keypad runs its own modal loop; this poll acts inside it.
  QTimer keypad;
  QObject::connect(&keypad, &QTimer::timeout, [&keypad] {
    auto* dialog = qobject_cast<PswDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    keypad.stop();
    for (const char* key : kKeysOneToSix) Named<QAbstractButton>(dialog, key)->click();
    Named<QPushButton>(dialog, "pushButtonOk")->click();
  });

  QElapsedTimer clock;
  clock.start();
  QTimer watch;
  qint64 filledAt = -1;
  int result = 1;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* table = Named<QTableWidget>(&window, "tableWidget");
    if (filledAt < 0 && table->rowCount() > 0) filledAt = clock.elapsed();
    // The first status report comes before the versions are known; the poll
    // after it (every 5 s) brings them.
    const QString status = window.statusBar()->currentMessage();
    const bool versions = !status.isEmpty() && !status.contains(QStringLiteral("0.0.0."));
    const bool ready = filledAt >= 0 && (versions || clock.elapsed() - filledAt > 8000);
    if (!ready) {
      if (clock.elapsed() > 30000) {
        std::fprintf(stderr, "window_shot: the table was not filled within 30 s\n");
        SayWhatTheTableShows(table, status);
        app.exit(1);
      }
      return;
    }
    watch.stop();
    SayWhatTheTableShows(table, status);
    QPixmap shot = window.screen()->grabWindow(window.winId());
    if (shot.isNull()) shot = window.grab();
    const QRect cells = CellsOf(table, &window);
    Say(QStringLiteral("picture %1 %2").arg(shot.width()).arg(shot.height()));
    Say(QStringLiteral("cells %1 %2 %3 %4").arg(cells.x()).arg(cells.y()).arg(cells.width()).arg(cells.height()));
    if (!shot.save(out, "PNG")) {
      std::fprintf(stderr, "window_shot: cannot write %s\n", argv[1]);
    } else if (!versions) {
      std::fprintf(stderr, "window_shot: the status bar showed no versions within 8 s of the table\n");
      result = 3;
    } else {
      result = 0;
    }
    if (result != 0 || idleSeconds == 0) {
      app.exit(result);
      return;
    }
    Say(QStringLiteral("idle %1").arg(idleSeconds));
    QTimer::singleShot(idleSeconds * 1000, [&app, &result] { app.exit(result); });
  });

  QTimer::singleShot(500, [&] {
    keypad.start(20);
    watch.start(100);
    // Opens the keypad; its modal loop returns once the poll has pressed OK.
    Named<QPushButton>(&window, "netConButton")->click();
  });
  int loop = app.exec();
  return loop != 0 ? loop : result;
}
