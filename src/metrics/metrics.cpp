/*
 * Reduces a series of ping samples to counts, loss and latency figures. FromPings separates
 * received, lost and not permitted samples, then hands the durations of the received ones to the
 * other functions; Median, the extremes and the tail figures go through Percentile. Inputs are
 * taken by const reference and left unchanged, and empty input gives 0 instead of a division by
 * zero.
 */
#include "metrics/metrics.h"

#include <algorithm>
#include <cmath>

namespace kestrovan::metrics {

double Percentile(const std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::vector<double> v = values;
  std::sort(v.begin(), v.end());
  if (p <= 0) return v.front();
  if (p >= 100) return v.back();
  // For the values 1 to 20 and p = 95 the rank is 19 * 95 / 100 = 18.05, so the result lies 0.05
  // of the way from v[18] = 19 to v[19] = 20, which is 19.05.
  double rank = static_cast<double>(v.size() - 1) * p / 100;
  auto lo = static_cast<size_t>(std::floor(rank));
  auto hi = static_cast<size_t>(std::ceil(rank));
  if (lo == hi) return v[lo];
  return v[lo] + (rank - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

double LossPercent(int64_t sent, int64_t received) {
  if (sent == 0) return 0;
  return static_cast<double>(sent - received) * 100 / static_cast<double>(sent);
}

double Median(const std::vector<double>& values) {
  return Percentile(values, 50);
}

double Mean(const std::vector<double>& values) {
  if (values.empty()) return 0;
  double sum = 0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

double Jitter(const std::vector<double>& values) {
  if (values.size() < 2) return 0;
  double sum = 0;
  for (size_t i = 1; i < values.size(); ++i) sum += std::fabs(values[i] - values[i - 1]);
  return sum / static_cast<double>(values.size() - 1);
}

double StdDev(const std::vector<double>& values) {
  if (values.empty()) return 0;
  double mean = Mean(values);
  double sq = 0;
  for (double v : values) sq += (v - mean) * (v - mean);
  return std::sqrt(sq / static_cast<double>(values.size()));
}

model::PingStats FromPings(const std::vector<model::PingSample>& samples) {
  model::PingStats s;
  std::vector<double> ok;
  std::string not_permitted;
  for (const auto& p : samples) {
    if (p.ErrorKind == model::kErrorNotPermitted) {
      // Falls back to the kind, so the reason is not empty even when the sample has no error text.
      if (not_permitted.empty()) not_permitted = p.Error.empty() ? p.ErrorKind : p.Error;
      continue;
    }
    ++s.Sent;
    if (p.Success) ok.push_back(p.DurationMS);
  }
  if (s.Sent == 0) s.NotMeasured = not_permitted;
  s.Received = static_cast<int64_t>(ok.size());
  s.Lost = s.Sent - s.Received;
  s.LossPercent = LossPercent(s.Sent, s.Received);
  // Without a reply the latency fields keep their defaults; the counts are already set.
  if (ok.empty()) return s;
  s.MinMS = Percentile(ok, 0);
  s.MedianMS = Median(ok);
  s.AvgMS = Mean(ok);
  s.MaxMS = Percentile(ok, 100);
  s.JitterMS = Jitter(ok);
  s.StdDevMS = StdDev(ok);
  s.P95MS = Percentile(ok, 95);
  s.P99MS = Percentile(ok, 99);
  return s;
}

std::pair<double, double> Inflation(const model::PingStats& idle, const model::PingStats& loaded) {
  double delta = loaded.MedianMS - idle.MedianMS;
  double ratio = idle.MedianMS > 0 ? loaded.MedianMS / idle.MedianMS : 0;
  return {delta, ratio};
}

}  // namespace kestrovan::metrics
