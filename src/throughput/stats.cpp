#include "base/saturate.h"
#include "metrics/metrics.h"
#include "throughput/throughput.h"
#include "throughput/throughput_internal.h"

namespace kestrovan::throughput {

model::ThroughputCriteria StandardCriteria() {
  return {5000000, 1000, 1000000};
}

double Ms(base::Duration d) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) /
         1000.0;
}

void classify(model::ThroughputRun& run, const model::ThroughputCriteria& criteria) {
  if (run.CapacityDurationMS <= 0) run.CapacityDurationMS = run.TransferDurationMS;
  if (run.CapacityDurationMS <= 0) run.CapacityDurationMS = run.DurationMS;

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
  model::ThroughputCriteria c = criteria.HardMinimumBytes > 0 ? criteria : StandardCriteria();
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

model::ThroughputStats CalculateWithCriteria(std::vector<model::ThroughputRun>& runs,
                                             const model::ThroughputCriteria& criteria) {
  model::ThroughputStats s;
  s.Runs = static_cast<int64_t>(runs.size());
  std::vector<double> calibration, tail, capacity;
  for (auto& run : runs) {
    s.TotalBytes = base::SaturatingAdd(s.TotalBytes, run.BytesTransferred);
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
      s.SustainedWeightedMbps =
          static_cast<double>(s.QualifyingBytes) * 8 / (s.QualifyingDurationMS / 1000) / 1000000;
    }
    s.MedianMbps = s.SustainedMedianMbps;
    s.MeanMbps = s.SustainedWeightedMbps;
    s.MinMbps = s.SustainedMinMbps;
    s.MaxMbps = s.SustainedMaxMbps;
  }
  s.CalibrationMedianMbps = metrics::Percentile(calibration, 50);
  s.TailMedianMbps = metrics::Percentile(tail, 50);
  return s;
}

model::ThroughputStats Calculate(std::vector<model::ThroughputRun>& runs) {
  return CalculateWithCriteria(runs, StandardCriteria());
}

}  // namespace kestrovan::throughput
