// Report fixtures the analysis, presentation and evidence tests share.
#pragma once

#include <string>

#include "model/report.h"

namespace kestrovan::model::testing {

// The report as a user who may not ping would have made it: every echo
// series (the gateway's, the loaded-latency phases', the probes' idle
// latency) holds one refused attempt and says why, and the run names ICMP
// unavailable with `remedy`.
inline void RefusePing(Report& r, const std::string& why, const std::string& remedy) {
  PingSample refused;
  refused.Error = why;
  refused.ErrorKind = kErrorNotPermitted;
  auto refuse = [&](std::vector<PingSample>& samples, PingStats& stats) {
    samples = {refused};
    stats = {};
    stats.NotMeasured = why;
  };
  refuse(r.Pings, r.PingStats);
  for (auto* phase : {&r.LoadedLatency.Idle, &r.LoadedLatency.Download, &r.LoadedLatency.Upload}) {
    refuse(phase->Samples, phase->Statistics);
  }
  for (auto& p : r.RegionalProbes) refuse(p.Latency.Samples, p.Latency.Statistics);
  r.UnavailableCapabilities = {"ICMP"};
  r.UnavailableReasons = {{"ICMP", why, remedy}};
}

}  // namespace kestrovan::model::testing
