// Where the window's per-user settings store lies, when it is a file the
// command line opens through the toolkit (settings_store_posix.cpp); on
// Windows it is a registry key, nothing to check (settings_store_win32.cpp).
#pragma once

#include <string>
#include <vector>

namespace cli::os {

// The files the toolkit reads for the per-user store, the application's and
// the organisation's, whether they exist or not.
std::vector<std::string> SettingsFiles();

}  // namespace cli::os
