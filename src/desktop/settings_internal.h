// For the desktop package's own files and tests: the settings file's decoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "desktop/settings.h"

namespace kestrovan::desktop {

// The largest settings file read: a few hundred bytes are normal.
inline constexpr size_t kMaxSettingsBytes = 1 << 20;

// LoadSettings's decoding of the file's bytes: the merged record and the
// decoding error, whose text starts with `path`.
std::pair<Settings, base::Error> decodeSettings(std::string_view data, const std::string& path);

}  // namespace kestrovan::desktop
