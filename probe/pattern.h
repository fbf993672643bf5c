// The bytes every download is cut from.
#pragma once

#include <cstddef>
#include <vector>

namespace kestrovan::probe {

// One pattern serves every download: random bytes, so no content coding or
// compressing middlebox can shrink a body (the pattern repeats only every
// 4 MiB, beyond the window of the codings HTTP uses).
inline constexpr size_t kPatternBytes = 4 << 20;

// `bytes` random bytes: from the TLS library's generator, or from a seeded
// PRNG should that fail (the bytes need to be incompressible, not secret).
std::vector<char> MakePattern(size_t bytes = kPatternBytes);

}  // namespace kestrovan::probe
