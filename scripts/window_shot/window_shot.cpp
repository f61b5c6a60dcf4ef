// Photographs the window connected to the simulated recorder: the keypad is
// clicked through as a user would (password 123456), and the picture is taken
// once the firmware table is filled and the status bar shows the versions.
// Needs a real X server (the xcb platform under Xvfb): the picture is read back
// from the server, not painted offscreen.
//
// Usage: window_shot OUT.png   (the simulator must listen on 127.0.0.1:3000)
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>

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

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: window_shot OUT.png\n");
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
    bool versions = !window.statusBar()->currentMessage().contains(QStringLiteral("0.0.0."));
    bool ready = filledAt >= 0 && (versions || clock.elapsed() - filledAt > 8000);
    if (!ready) {
      if (clock.elapsed() > 30000) {
        std::fprintf(stderr, "window_shot: the table was not filled within 30 s\n");
        app.exit(1);
      }
      return;
    }
    watch.stop();
    QPixmap shot = window.screen()->grabWindow(window.winId());
    if (shot.isNull()) shot = window.grab();
    if (shot.save(out, "PNG")) {
      result = 0;
    } else {
      std::fprintf(stderr, "window_shot: cannot write %s\n", argv[1]);
    }
    app.exit(result);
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
