// Program entry: the application identity that names the settings store, one
// main window, and the event loop.
#include <QApplication>

#include "app/bootkiv_window.h"
#include "front/settings_identity.h"

int main(int argc, char* argv[]) {
  // Set before the application object exists, as the settings store reads them.
  front::SetApplicationIdentity();

  QApplication app(argc, argv);
  // Declared after the application object, so it is destroyed before it.
  BootKIVWindow window;
  window.show();
  return app.exec();
}
