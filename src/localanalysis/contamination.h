// Judging whether other traffic on the computer disturbed a measurement.
#pragma once

namespace kestrovan::localanalysis {

// Traffic levels in Mbps at which other traffic makes a run suspect.
struct ContaminationThresholds {
  double PossibleReceiveMbps = 0;
  double PossibleTransmitMbps = 0;
  double ContaminatedReceiveMbps = 0;
  double ContaminatedTransmitMbps = 0;
};

}  // namespace kestrovan::localanalysis
