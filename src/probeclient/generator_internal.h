// For the probeclient package's own files and tests: the transfer pieces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/records.h"

namespace kestrovan::probeclient {

// The upload body: the same incompressible byte sequence every time,
// produced on demand.
struct patternReader {
  int64_t remaining = 0;
  int64_t sent = 0;
  uint64_t x = 0;
  // Fills up to `len` bytes; 0 at the end.
  size_t Read(char* buf, size_t len);
};

// Rate over the capacity duration (else the duration) and validity.
void finishRun(model::ThroughputRun& run);

}  // namespace kestrovan::probeclient
