// The machine's local zone offset, per platform.
#pragma once

#include <cstdint>

namespace kestrovan::base {

// Seconds east of UTC in the local zone at that instant (0 when unknown).
int32_t LocalOffset(int64_t unix_seconds);

}  // namespace kestrovan::base
