/*
 * Sorts transfers into classes and sums them up into statistics. CalculateWithCriteria passes each
 * run through classify, which writes the class and the exclusion reason back into the caller's
 * run, then gathers the rates by class. Only capacity samples feed the sustained figures; when
 * there are none, NoCapacityReason words an explanation from the classes already set, so it has to
 * run after that loop.
 */
#include <algorithm>

#include "base/format.h"
#include "base/saturate.h"
#include "metrics/metrics.h"
#include "throughput/throughput.h"
#include "throughput/throughput_internal.h"

namespace kestrovan::throughput {

model::ThroughputCriteria StandardCriteria() {
  // Filled by position: the values follow the field order of ThroughputCriteria, so reordering its
  // fields would silently change their meaning.
  return {5000000, 1000, 1000000};
}

double Ms(base::Duration d) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) /
         1000.0;
}

// The order of the checks matters: a failed calibration transfer is INVALID, not CALIBRATION,
// because usability is tested first.
void classify(model::ThroughputRun& run, const model::ThroughputCriteria& criteria) {
  // Falls back to the transfer time, then to the whole duration. The value stays in the run and is
  // later added to QualifyingDurationMS.
  if (run.CapacityDurationMS <= 0) run.CapacityDurationMS = run.TransferDurationMS;
  if (run.CapacityDurationMS <= 0) run.CapacityDurationMS = run.DurationMS;

  // Valid counts only for runs that state an intended size; others pass on error, bytes and rate
  // alone.
  bool usable = run.Error.empty() && run.BytesTransferred > 0 && run.Mbps > 0 &&
                (run.IntendedBytes <= 0 || run.Valid);
  if (!usable) {
    run.SampleClass = "INVALID";
    run.CapacityExclusionReason = "failed_or_incomplete_transfer";
    return;
  }
  if (run.AdaptiveStepReason.rfind("calibration_", 0) == 0) {
    run.SampleClass = "CALIBRATION";
    run.CapacityExclusionReason = "adaptive_calibration_only";
    return;
  }
  // Criteria without a positive hard minimum count as unset and are replaced as a whole, not field
  // by field.
  model::ThroughputCriteria c = criteria.HardMinimumBytes > 0 ? criteria : StandardCriteria();
  // The hard minimum is a must, then either size or time is enough. With a hard minimum of 1 MB, a
  // payload minimum of 5 MB and a duration minimum of 1000 ms, 2 MB in 1200 ms qualifies and 2 MB
  // in 600 ms does not.
  if (run.BytesTransferred >= c.HardMinimumBytes &&
      (run.BytesTransferred >= c.MinimumPayloadBytes ||
       run.CapacityDurationMS >= c.MinimumDurationMS)) {
    run.SampleClass = "CAPACITY_MEASUREMENT";
    run.CapacityEligible = true;
    run.CapacityExclusionReason.clear();
  } else {
    run.SampleClass = "CAP_REMAINDER";
    run.CapacityExclusionReason = "below_sustained_payload_and_duration_thresholds";
  }
}

namespace {

// "read 3.3 Mbps", or "read 3.3–13.0 Mbps" (an en dash) for several transfers.
std::string Read(const std::vector<double>& mbps) {
  // The list must not be empty, as both iterators are dereferenced; the caller checks this.
  auto [lo, hi] = std::minmax_element(mbps.begin(), mbps.end());
  std::string low = base::Format("%.1f", *lo), high = base::Format("%.1f", *hi);
  // Compares the rounded texts, so 3.31 and 3.34 give a single "3.3".
  if (low == high) return "read " + low + " Mbps";
  return "read " + low + "\xE2\x80\x93" + high + " Mbps";
}

// Why a direction whose transfers ran has no capacity sample, with what
// the transfers that did not count read: a rate of 0 would say the line
// moved nothing.
std::string NoCapacityReason(const std::vector<model::ThroughputRun>& runs,
                             const std::vector<double>& calibration,
                             const std::vector<double>& tail) {
  std::vector<double> unfinished;
  int64_t failed = 0;
  std::string first_error;
  for (const auto& run : runs) {
    // Asked before the class, so an unfinished run is reported with its rate and not counted among
    // the failed.
    if (run.Unfinished()) {
      unfinished.push_back(run.Mbps);
    } else if (run.SampleClass == "INVALID") {
      ++failed;
      if (first_error.empty()) first_error = run.Error;
    }
  }
  if (calibration.empty() && tail.empty() && unfinished.empty()) {
    return first_error.empty() ? "every transfer failed"
                               : "every transfer failed (first error: " + first_error + ")";
  }
  std::vector<std::string> parts;
  auto read = [&](const std::vector<double>& mbps, const char* one, const char* several) {
    if (!mbps.empty()) parts.push_back((mbps.size() == 1 ? one : several) + Read(mbps));
  };
  read(calibration, "the calibration transfer ", "the calibration transfers ");
  read(tail, "the short transfer ", "the short transfers ");
  read(unfinished, "the unfinished transfer ", "the unfinished transfers ");
  if (failed > 0) parts.push_back(base::Format("%d failed", failed));
  // One short transfer and two failures end in "(the short transfer read 3.3 Mbps; 2 failed)".
  std::string out = "no transfer ran long enough to measure capacity (";
  for (size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : "; ") + parts[i];
  return out + ")";
}

}  // namespace

model::ThroughputStats CalculateWithCriteria(std::vector<model::ThroughputRun>& runs,
                                             const model::ThroughputCriteria& criteria) {
  model::ThroughputStats s;
  s.Runs = static_cast<int64_t>(runs.size());
  std::vector<double> calibration, tail, capacity;
  for (auto& run : runs) {
    s.TotalBytes = base::SaturatingAdd(s.TotalBytes, run.BytesTransferred);
    // Counted whatever the class, so calibration and short transfers are successful runs too.
    if (run.Error.empty() && run.BytesTransferred > 0 && run.Mbps > 0) ++s.SuccessfulRuns;
    classify(run, criteria);
    if (run.SampleClass == "INVALID") {
      ++s.InvalidSamples;
    } else if (run.SampleClass == "CALIBRATION") {
      calibration.push_back(run.Mbps);
    } else if (run.SampleClass == "CAP_REMAINDER") {
      tail.push_back(run.Mbps);
    } else {
      capacity.push_back(run.Mbps);
      if (run.Mbps > s.PeakValidMbps) s.PeakValidMbps = run.Mbps;
      s.QualifyingBytes += run.BytesTransferred;
      s.QualifyingDurationMS += run.CapacityDurationMS;
    }
  }
  s.QualifyingSamples = static_cast<int64_t>(capacity.size());
  s.CalibrationSamples = static_cast<int64_t>(calibration.size());
  s.TailSamples = static_cast<int64_t>(tail.size());
  if (!capacity.empty()) {
    s.SustainedMedianMbps = metrics::Percentile(capacity, 50);
    s.SustainedMinMbps = metrics::Percentile(capacity, 0);
    s.SustainedMaxMbps = metrics::Percentile(capacity, 100);
    if (s.QualifyingDurationMS > 0) {
      // Total bits over total time, so slow transfers weigh more: 10 MB in 1 s and 10 MB in 4 s
      // give 32 Mbps, where averaging 80 and 20 would give 50.
      s.SustainedWeightedMbps =
          static_cast<double>(s.QualifyingBytes) * 8 / (s.QualifyingDurationMS / 1000) / 1000000;
    }
    s.MedianMbps = s.SustainedMedianMbps;
    s.MeanMbps = s.SustainedWeightedMbps;
    s.MinMbps = s.SustainedMinMbps;
    s.MaxMbps = s.SustainedMaxMbps;
  } else if (!runs.empty()) {
    s.NotMeasured = NoCapacityReason(runs, calibration, tail);
  }
  s.CalibrationMedianMbps = metrics::Percentile(calibration, 50);
  s.TailMedianMbps = metrics::Percentile(tail, 50);
  return s;
}

model::ThroughputStats Calculate(std::vector<model::ThroughputRun>& runs) {
  return CalculateWithCriteria(runs, StandardCriteria());
}

}  // namespace kestrovan::throughput
