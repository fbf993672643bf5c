// File system checks of the runner, per platform.
#pragma once

#include <string>

namespace kestrovan::service {

// Whether anything (a symbolic link included, dangling or not) is at `path`.
bool PathExists(const std::string& path);

}  // namespace kestrovan::service
