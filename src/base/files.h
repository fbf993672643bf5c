// File helpers with the error texts users see: "open PATH: reason".
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrovan::base {

// Reads the whole file.
Result<std::string> ReadFile(const std::string& path);

// Creates `dir` and any missing parents with `perm`; an existing folder is fine.
Error MkdirAll(const std::string& dir, mode_t perm);

// Writes `data` to path + ".tmp" with `perm`, then renames it over `path`,
// so readers never see a half-written file. Missing folders are created
// (0755). On failure the final path is untouched and a temporary file this
// call created is removed.
Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t perm);

// The folder part of a path ("." when there is none).
std::string Dir(const std::string& path);
// Joins path elements with "/".
std::string JoinPath(const std::string& a, const std::string& b);

// The system's reason for errno `err`, in lower case ("no such file or directory").
std::string ErrnoText(int err);

}  // namespace kestrovan::base
