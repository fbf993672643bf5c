/*
 * Fills a buffer with random bytes from OpenSSL's generator, or from a Mersenne Twister if that
 * fails.
 */
#include "pattern.h"

#include <openssl/rand.h>

#include <cstdint>
#include <cstring>
#include <random>

namespace kestrovan::probe {

std::vector<char> MakePattern(size_t bytes) {
  std::vector<char> pattern(bytes);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(pattern.data()),
                 static_cast<int>(pattern.size())) != 1) {
    std::mt19937_64 rng(std::random_device{}());
    // The default 4 MiB takes 524288 draws of eight bytes.
    for (size_t i = 0; i + 8 <= pattern.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(pattern.data() + i, &v, 8);
    }
  }
  return pattern;
}

}  // namespace kestrovan::probe
