// Saved reports are outside input to re-diagnosis and the presentation:
// any report that decodes must evaluate, score and present without fault,
// with scores inside 0..100 and at least one diagnosis.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "consumer/consumer.h"
#include "diagnosis/diagnosis.h"
#include "model/model.h"

using namespace kestrovan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto report = model::DecodeReport(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!report.ok()) return 0;
  auto& r = report.value();
  r.Diagnoses = diagnosis::Evaluate(r);
  if (r.Diagnoses.empty()) std::abort();
  r.HealthScores = diagnosis::Score(r);
  const auto& s = r.HealthScores;
  for (int64_t v : {s.LocalNetwork, s.DNS, s.Latency, s.Stability, s.Throughput, s.LoadedLatency,
                    s.WebPerformance, s.OverallInternetHealth}) {
    if (v < 0 || v > 100) std::abort();
  }
  auto p = consumer::FromReport(r);
  if (p.Categories.size() != 4) std::abort();
  // Stored scores from the file itself, whatever they hold.
  auto stored = consumer::FromReport(report.value());
  (void)stored;
  return 0;
}
