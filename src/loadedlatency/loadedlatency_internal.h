// For the loadedlatency package's own files and tests.
#pragma once

#include <cstdint>

namespace kestrovan::loadedlatency {

// The smaller of two byte counts.
int64_t min64(int64_t a, int64_t b);

}  // namespace kestrovan::loadedlatency
