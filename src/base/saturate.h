// Sums of counts read back from files: a hand-edited report may hold any
// int64, and a total must not wrap into a negative byte count.
#pragma once

#include <cstdint>
#include <limits>

namespace kestrovan::base {

inline int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace kestrovan::base
