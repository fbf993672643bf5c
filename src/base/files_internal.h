// Shared by the platform halves of the file helpers.
#pragma once

#include <string>

#include "base/error.h"

namespace kestrovan::base {

// "OP PATH: reason" for errno `err`; ENOENT wraps ErrNotExist(), EEXIST
// ErrExist().
Error PathError(const char* op, const std::string& path, int err);

// A temporary name for a file written for `path`: path + ".tmp-" and 10
// random lower-case letters and digits, different on every call.
std::string TempName(const std::string& path);

// Where TempName takes its names from; tests set one that clashes on
// purpose. Returns the one it replaces.
using TempNamer = std::string (*)(const std::string& path);
TempNamer SetTempNamer(TempNamer namer);

// How many fresh temporary names a write tries when each is taken.
inline constexpr int kTempAttempts = 8;

}  // namespace kestrovan::base
