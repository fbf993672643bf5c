// Re-diagnosis of a saved report: the throughput statistics, diagnoses and
// scores are recomputed with the current rules; nothing is measured and
// every measurement, the status and the times stay as they were.
#include "base/saturate.h"
#include "diagnosis/diagnosis.h"
#include "service/runner.h"
#include "throughput/throughput.h"

namespace kestrovan::service {

namespace {

void Recalculate(model::ThroughputResult& t, const model::ThroughputCriteria& criteria) {
  t.Download = throughput::CalculateWithCriteria(t.DownloadRuns, criteria);
  t.Upload = throughput::CalculateWithCriteria(t.UploadRuns, criteria);
  t.TotalBytes = base::SaturatingAdd(t.Download.TotalBytes, t.Upload.TotalBytes);
}

}  // namespace

model::Report Runner::DiagnoseExisting(model::Report report) {
  // Reports written before the criteria existed hold zeros: they get the
  // standard criteria, recorded in their configuration.
  auto& criteria = report.Config.ThroughputCriteria;
  if (criteria.HardMinimumBytes <= 0) criteria = throughput::StandardCriteria();

  Recalculate(report.Throughput, criteria);
  // A probe's own TotalBytes counts what was moved for it and stays.
  for (auto& probe : report.RegionalProbes) Recalculate(probe.Throughput, criteria);

  report.DiagnosticAlgorithmVersion = diagnosis::kAlgorithmVersion;
  report.Diagnoses = diagnosis::Evaluate(report);
  report.HealthScores = diagnosis::Score(report);
  return report;
}

}  // namespace kestrovan::service
