// For the throughput package's own files and tests.
#pragma once

#include "model/records.h"

namespace kestrovan::throughput {

// Writes SampleClass, CapacityEligible, CapacityExclusionReason and, when it
// was not positive, CapacityDurationMS of one run.
void classify(model::ThroughputRun& run, const model::ThroughputCriteria& criteria);

}  // namespace kestrovan::throughput
