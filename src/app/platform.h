// What the application needs of the platform beyond the measurements
// (platform_linux.cpp, platform_windows.cpp).
#pragma once

#include <string>

#include "base/error.h"

namespace kestrovan::app {

// The user's configuration directory: $XDG_CONFIG_HOME when it is an
// absolute path, else ~/.config on Linux; the roaming application-data
// folder on Windows.
base::Result<std::string> UserConfigDir();
// Asks the system to open `url` with its default handler; failures are
// silent. The address is handed over as one argument, never to a shell.
void OpenWithDefaultHandler(const std::string& url);

}  // namespace kestrovan::app
