// Summary statistics of latency series and the percentile function every
// analysis uses. Pure functions; safe from any thread.
#pragma once

#include <utility>
#include <vector>

#include "model/records.h"

namespace kestrovan::metrics {

// Linear interpolation between closest ranks on a sorted copy: 0 for an
// empty list, the smallest value for p <= 0, the largest for p >= 100.
double Percentile(const std::vector<double>& values, double p);

// (sent - received) * 100 / sent; 0 when nothing was sent.
double LossPercent(int64_t sent, int64_t received);
double Median(const std::vector<double>& values);
double Mean(const std::vector<double>& values);
// Mean absolute difference between consecutive values; 0 below two values.
double Jitter(const std::vector<double>& values);
// Population standard deviation (divisor n).
double StdDev(const std::vector<double>& values);

// Statistics of a series; failed samples count as lost and are skipped,
// not treated as gaps, in the jitter. Samples that were not permitted
// (model::kErrorNotPermitted) were never sent: they count neither as sent
// nor as lost, and a series made only of them is marked NotMeasured with
// the first one's error.
model::PingStats FromPings(const std::vector<model::PingSample>& samples);

// Loaded median minus idle median, and their ratio (0 when the idle median
// is not positive).
std::pair<double, double> Inflation(const model::PingStats& idle, const model::PingStats& loaded);

}  // namespace kestrovan::metrics
