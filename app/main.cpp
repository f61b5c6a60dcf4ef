// Program entry: the application identity that names the settings store, the
// language of the window and Qt's dialogs, one main window, and the event loop.
#include <QApplication>

#include "app/bootkiv_window.h"
#include "app/translations/language.h"
#include "front/settings_identity.h"

int main(int argc, char* argv[]) {
  // Set before the application object exists, as the settings store reads them.
  front::SetApplicationIdentity();

  QApplication app(argc, argv);
  // Before the window: its widgets take their texts when they are built.
  const UiTranslations translations(ConfiguredUiLanguage(QSettings()));
  // Declared after the application object, so it is destroyed before it.
  BootKIVWindow window;
  window.show();
  return app.exec();
}
