// Who the front ends are to the settings store: the organisation and the
// application that name the toolkit's native per-user store (on Linux the file
// ~/.config/Kvarelo/BootKiv.conf, on Windows the registry key
// HKEY_CURRENT_USER\Software\Kvarelo\BootKiv), so that the window and
// bootkiv-cli read and write the same settings.
#pragma once

#include <QSettings>
#include <QString>

namespace front {

QString OrganizationName();    // "Kvarelo"
QString OrganizationDomain();  // "kvarelo.example"
QString ApplicationName();     // "BootKiv"

// Names the application for the toolkit; call before the application object
// exists, as the settings store reads these names then.
void SetApplicationIdentity();

// The per-user store, for a program that has not named the application (the
// command line has no application object).
class UserSettings : public QSettings {
 public:
  UserSettings() : QSettings(OrganizationName(), ApplicationName()) {}
};

}  // namespace front
