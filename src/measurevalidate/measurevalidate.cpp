#include "measurevalidate/measurevalidate.h"

#include <string>

#include "throughput/throughput.h"

namespace kestrovan::measurevalidate {
namespace {

bool StartsWithFold(const std::string& text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

model::FailureSummary Regional(const model::RegionalProbeResult& result) {
  model::FailureSummary s;
  const auto& phase = result.Latency;
  if (!phase.Samples.empty()) {
    s.ICMPSent = static_cast<int64_t>(phase.Samples.size());
    for (const auto& p : phase.Samples) {
      if (!p.Success) ++s.ICMPTimeouts;
    }
  } else {
    s.ICMPSent = phase.Statistics.Sent;
    s.ICMPTimeouts = phase.Statistics.Lost;
  }
  if (s.ICMPSent > 0) {
    s.ICMPLossPercent =
        static_cast<double>(s.ICMPTimeouts) * 100.0 / static_cast<double>(s.ICMPSent);
  }
  if (!result.Validation.Trusted) {
    for (const auto& w : result.Validation.Warnings) {
      if (StartsWithFold(w, "health:") || StartsWithFold(w, "meta:") ||
          StartsWithFold(w, "capabilities:")) {
        ++s.ProbeHTTPFailures;
      }
    }
  }
  if (!result.HTTP.Error.empty()) ++s.ProbeHTTPFailures;
  if (!result.TCP.Error.empty()) s.TCPFailures = 1;
  s.TransportFailures = s.ProbeHTTPFailures + s.TCPFailures;
  for (const auto* runs : {&result.Throughput.DownloadRuns, &result.Throughput.UploadRuns}) {
    for (const auto& r : *runs) {
      // A transfer its latency phase cut off stopped because the test said
      // so, not because the line failed it.
      if (r.Error == throughput::kPhaseEndedError) continue;
      if (!r.Valid || !r.Error.empty()) ++s.TransferFailures;
    }
  }
  return s;
}

}  // namespace kestrovan::measurevalidate
