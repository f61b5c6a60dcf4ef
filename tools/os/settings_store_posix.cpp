#include <QFile>
#include <QStandardPaths>

#include "front/settings_identity.h"
#include "tools/os/settings_store.h"

namespace cli::os {

// As the toolkit names them for its native format here: CONFIG/ORG/APP.conf
// and CONFIG/ORG.conf, CONFIG being $XDG_CONFIG_HOME or ~/.config.
std::vector<std::string> SettingsFiles() {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (config.isEmpty()) return {};
  const QString org = config + "/" + front::OrganizationName();
  return {QFile::encodeName(org + "/" + front::ApplicationName() + ".conf").toStdString(),
          QFile::encodeName(org + ".conf").toStdString()};
}

}  // namespace cli::os
