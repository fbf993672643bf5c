// Health scores: seven sub-scores from 0 (worst) to 100 (best) and their
// mean. Each penalty term is truncated on its own before the terms are
// combined, so the figures match what users were shown before.
#include <algorithm>

#include "diagnosis/diagnosis.h"
#include "diagnosis/diagnosis_internal.h"
#include "metrics/metrics.h"

namespace kestrovan::diagnosis {
namespace {

// Failure counts from a stored report; absurd values are capped so the
// penalties stay within range (the score is 0 long before that).
int64_t Count(int64_t n) {
  constexpr int64_t kLimit = 1'000'000'000'000;
  return std::clamp<int64_t>(n, -kLimit, kLimit);
}

// A direction has a rate only from a capacity sample.
bool throughputMeasured(const model::Report& r) {
  return r.Throughput.Download.MedianMbps > 0 || r.Throughput.Upload.MedianMbps > 0;
}

}  // namespace

int64_t scoreDNS(const model::Report& r) {
  std::vector<double> ok;
  for (const auto& m : r.DNS) {
    if (m.Error.empty()) ok.push_back(m.DurationMS);
  }
  if (ok.empty()) return 0;
  double m = metrics::Percentile(ok, 50);
  return clamp(100 - truncate(0.5 * std::max(0.0, m - 20)));
}

int64_t scoreThroughput(const model::Report& r) {
  double d = r.Throughput.Download.MedianMbps;
  double u = r.Throughput.Upload.MedianMbps;
  // A direction without a capacity sample was not measured: it is no rate
  // of 0 Mbps. With neither measured the sub-score is unavailable and, like
  // the other unavailable ones, takes full marks beside its status.
  if (!throughputMeasured(r)) return 100;
  const auto& c = r.Config;
  if (c.ExpectedSpeedMode != "fixed") return 100;
  std::vector<double> parts;
  if (c.ExpectedDownloadMbps > 0 && d > 0) {
    parts.push_back(std::min(100.0, d / c.ExpectedDownloadMbps * 100));
  }
  if (c.ExpectedUploadMbps > 0 && u > 0) {
    parts.push_back(std::min(100.0, u / c.ExpectedUploadMbps * 100));
  }
  if (parts.empty()) return 100;
  double sum = 0;
  for (double p : parts) sum += p;
  return clamp(truncate(sum / static_cast<double>(parts.size())));
}

int64_t scoreWeb(const model::Report& r) {
  const model::HTTPMeasurement& m = r.HTTPMeasurements.empty() ? r.HTTP : r.HTTPMeasurements[0];
  if (!m.Error.empty()) return 0;
  return clamp(100 - (truncate(std::max(0.0, m.TTFBMS - 200) / 10) +
                      truncate(std::max(0.0, m.TotalMS - 1000) / 20)));
}

model::HealthScores Score(const model::Report& r) {
  model::HealthScores s;
  s.Version = kAlgorithmVersion;

  const auto& g = r.PingStats;
  // The first 5 ms to the gateway are free: even a good router answers
  // in a few milliseconds. A gateway that could not be pinged at all
  // scores as one never pinged (full marks, the tile says "not measured"),
  // never as a lossy one.
  s.LocalNetwork = !g.NotMeasured.empty()
                       ? 100
                       : clamp(100 - (truncate(4 * g.LossPercent) + truncate(2 * g.JitterMS) +
                                      truncate(std::max(0.0, g.MedianMS - 5))));
  s.DNS = scoreDNS(r);

  const auto& idle = r.LoadedLatency.Idle.Statistics;
  s.Latency = clamp(100 - truncate(0.5 * std::max(0.0, idle.MedianMS - 20)));

  if (!r.RegionalProbes.empty()) {
    const auto& p = r.RegionalProbes.front();
    const auto& f = p.Failures;
    int64_t failures = Count(f.TransportFailures) + Count(f.TransferFailures);
    if (p.Latency.Statistics.Received > 0) {
      s.StabilityStatus = "MEASURED";
      int64_t penalty = Count(f.TransportFailures) > 0 || Count(f.TransferFailures) > 0
                            ? truncate(3 * f.ICMPLossPercent) + 10 * failures
                            : truncate(f.ICMPLossPercent);
      s.Stability = clamp(100 - (penalty + truncate(2 * p.Latency.Statistics.JitterMS)));
    } else {
      s.StabilityStatus = "MEASUREMENT_UNAVAILABLE";
      s.Stability = clamp(100 - 15 * failures);
    }
  } else if (idle.Received > 0) {
    s.StabilityStatus = "MEASURED";
    s.Stability = clamp(100 - (truncate(2 * idle.JitterMS) + truncate(5 * idle.LossPercent)));
  } else {
    s.StabilityStatus = "MEASUREMENT_UNAVAILABLE";
    s.Stability = 100;
  }

  const auto& l = r.LoadedLatency;
  s.LoadedLatency =
      clamp(100 - truncate(0.5 * std::max(l.DownloadInflationMS, l.UploadInflationMS)));
  s.Throughput = scoreThroughput(r);
  s.ThroughputStatus = throughputMeasured(r) ? "MEASURED" : "MEASUREMENT_UNAVAILABLE";
  s.WebPerformance = scoreWeb(r);
  s.OverallInternetHealth = (s.LocalNetwork + s.DNS + s.Latency + s.Stability + s.Throughput +
                             s.LoadedLatency + s.WebPerformance) /
                            7;
  return s;
}

}  // namespace kestrovan::diagnosis
