// Failure counts of one controlled probe's measurement, read by the
// regional diagnoses. A pure function of the finished result.
#pragma once

#include "model/report.h"

namespace kestrovan::measurevalidate {

// Counts lost echoes of the idle phase, failed probe protocol requests (of
// an untrusted validation) and the HTTPS timing, a failed TCP connect, and
// invalid throughput transfers.
model::FailureSummary Regional(const model::RegionalProbeResult& result);

}  // namespace kestrovan::measurevalidate
