// Judging whether other traffic on the computer disturbed a measurement:
// first from a short sample of the adapter before the throughput tests
// (ContaminationWith), then from the adapter's counters over the whole run
// against the bytes the tests themselves moved (AccountTraffic).
//
// Pure functions without I/O or clock; safe from any thread.
#pragma once

#include <cstdint>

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

}  // namespace kestrovan::localanalysis
