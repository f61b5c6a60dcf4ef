#include "tools/os/settings_store.h"

namespace cli::os {

// The store is the registry: no file that could be a pipe or a device.
std::vector<std::string> SettingsFiles() { return {}; }

}  // namespace cli::os
