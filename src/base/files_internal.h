// Shared by the platform halves of the file helpers.
#pragma once

#include <string>

#include "base/error.h"

namespace kestrovan::base {

// "OP PATH: reason" for errno `err`; ENOENT wraps ErrNotExist().
Error PathError(const char* op, const std::string& path, int err);

}  // namespace kestrovan::base
