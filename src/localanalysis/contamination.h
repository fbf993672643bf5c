// Judging whether other traffic on the computer disturbed a measurement:
// first from a short sample of the adapter before the throughput tests
// (ContaminationWith), then from the adapter's counters over the whole run
// against the bytes the tests themselves moved (AccountTraffic).
//
// Pure functions without I/O or clock; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "model/records.h"

namespace kestrovan::localanalysis {

// Traffic levels in Mbps at which other traffic makes a run suspect.
struct ContaminationThresholds {
  double PossibleReceiveMbps = 0;
  double PossibleTransmitMbps = 0;
  double ContaminatedReceiveMbps = 0;
  double ContaminatedTransmitMbps = 0;
};

// 10, 5, 50 and 20 Mbps.
ContaminationThresholds DefaultContaminationThresholds();
// `t`, or all four defaults when its PossibleReceiveMbps is 0 or less
// (settings written before the thresholds existed hold zeros).
ContaminationThresholds ThresholdsOrDefaults(const ContaminationThresholds& t);

// The verdict on the pre-test sample.
model::ContaminationAssessment ContaminationWith(const model::LocalTrafficSample& sample,
                                                 const ContaminationThresholds& t);

// `base` updated with the during-test accounting between two counter
// snapshots; `expected_*` are the bytes the diagnostic's own transfers
// moved. A verdict only ever rises.
model::ContaminationAssessment AccountTraffic(const model::InterfaceCounterSnapshot& start,
                                              const model::InterfaceCounterSnapshot& end,
                                              int64_t expected_receive_bytes,
                                              int64_t expected_transmit_bytes,
                                              model::ContaminationAssessment base,
                                              const ContaminationThresholds& t);

// ---- the pieces, exposed for their own tests ----

// "CONTAMINATED", "POSSIBLY_CONTAMINATED" or "CLEAN"; bounds inclusive.
std::string classifyRates(double rx_mbps, double tx_mbps, const ContaminationThresholds& t);
// end - start, or 0 when the counter went down (reset or wrap).
uint64_t counterDelta(uint64_t start, uint64_t end);
// observed - expected floored at 0; a negative expectation counts as 0.
uint64_t unattributed(uint64_t observed, int64_t expected);
// "CLEAN" 1, "POSSIBLY_CONTAMINATED" 2, "CONTAMINATED" 3, anything else 0.
int rank(const std::string& state);

}  // namespace kestrovan::localanalysis
