#include "measurevalidate/measurevalidate.h"

#include <string>

#include "base/strings.h"
#include "throughput/throughput.h"

namespace kestrovan::measurevalidate {
model::FailureSummary Regional(const model::RegionalProbeResult& result) {
  model::FailureSummary s;
  const auto& phase = result.Latency;
  if (!phase.Samples.empty()) {
    for (const auto& p : phase.Samples) {
      // An echo this process was not permitted to send was never sent.
      if (p.ErrorKind == model::kErrorNotPermitted) continue;
      ++s.ICMPSent;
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
      if (base::AsciiHasPrefixFold(w, "health:") || base::AsciiHasPrefixFold(w, "meta:") ||
          base::AsciiHasPrefixFold(w, "capabilities:")) {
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
