// For the localanalysis package's own files and tests: the contamination pieces.
#pragma once

#include <cstdint>
#include <string>

#include "localanalysis/contamination.h"

namespace kestrovan::localanalysis {

// "CONTAMINATED", "POSSIBLY_CONTAMINATED" or "CLEAN"; bounds inclusive.
std::string classifyRates(double rx_mbps, double tx_mbps, const ContaminationThresholds& t);
// end - start, or 0 when the counter went down (reset or wrap).
uint64_t counterDelta(uint64_t start, uint64_t end);
// observed - expected floored at 0; a negative expectation counts as 0.
uint64_t unattributed(uint64_t observed, int64_t expected);
// "CLEAN" 1, "POSSIBLY_CONTAMINATED" 2, "CONTAMINATED" 3, anything else 0.
int rank(const std::string& state);

}  // namespace kestrovan::localanalysis
