// Listing the reports folder, per platform.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace kestrovan::desktop {

// The paths (folder + "/" + name) of the entries in `folder` whose name
// `want` accepts and that are not folders, in the order the system lists
// them. A folder that does not exist has none; any other failure is
// "open FOLDER: reason".
base::Result<std::vector<std::string>> ListFiles(
    const std::string& folder, const std::function<bool(const std::string&)>& want);

}  // namespace kestrovan::desktop
