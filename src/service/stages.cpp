// Stage bodies of the run. Each reads the run state and writes its results
// into the report; a failed measurement is recorded, never thrown.
#include <algorithm>

#include "diagnosis/diagnosis.h"
#include "dnsmeasure/dnsmeasure.h"
#include "gateway/gateway.h"
#include "httpmeasure/http.h"
#include "httpmeasure/tcp.h"
#include "metrics/metrics.h"
#include "ping/ping.h"
#include "service/runner.h"
#include "traceroute/traceroute.h"

namespace kestrovan::service {

Measurements SystemMeasurements() {
  Measurements m;
  m.Discover = gateway::Discover;
  m.Ping = ping::Run;
  m.DNS = dnsmeasure::Measure;
  m.TCP = httpmeasure::MeasureTCP;
  m.HTTP = httpmeasure::MeasureHTTP;
  m.Trace = traceroute::Run;
  m.Validate = [](const base::Context& ctx, const probeclient::Client& client,
                  const model::Target& target) { return client.Validate(ctx, target); };
  m.LoadTest = [](const base::Context& ctx, throughput::LoadGenerator& g, const model::Target& t,
                  const std::string& ping_target, base::Duration baseline, base::Duration load,
                  base::Duration timeout, int64_t bytes_per_run, int64_t max_bytes,
                  const loadedlatency::PhaseCallback& phase) {
    return loadedlatency::TestObserved(ctx, g, t, ping_target, baseline, load, timeout,
                                       bytes_per_run, max_bytes, phase);
  };
  return m;
}

void Runner::networkStage(const base::Context& ctx, RunState& st) {
  PreflightResult p;
  if (st.options.Preflight) {
    // A preflight made just before the run already looked at the local side.
    p = *st.options.Preflight;
  } else {
    auto [made, err] = Preflight(ctx);
    p = std::move(made);
    if (err) p.Network.Error = err.message();
  }
  st.report.Network = std::move(p.Network);
  st.report.LocalDevices = std::move(p.Devices);
  st.report.PreTestTraffic = std::move(p.Traffic);
  st.report.TestContamination = std::move(p.Contamination);
  st.report.LocalSecurity = std::move(p.Security);
}

void Runner::gatewayStage(const base::Context& ctx, RunState& st) {
  auto& r = st.report;
  if (r.Network.Gateway.empty()) return;
  // A gateway that answers at all answers fast: cap the wait at one second.
  base::Duration timeout = std::min<base::Duration>(st.options.Timeout, base::Seconds(1));
  r.Pings = Measure.Ping(ctx, r.Network.Gateway, st.prof.gatewayPings, timeout);
  r.PingStats = metrics::FromPings(r.Pings);
}

void Runner::dnsStage(const base::Context& ctx, RunState& st) {
  std::vector<model::DNSTarget> resolvers = {{"system", "system", ""}};
  for (const auto& t : st.enabled) {
    if (t.Tests.DNS && !t.IP.empty()) resolvers.push_back({t.DisplayName, t.IP + ":53", t.ID});
  }
  for (const auto& resolver : resolvers) {
    for (int i = 0; i < st.prof.dnsRuns; ++i) {
      auto m = Measure.DNS(ctx, resolver, st.options.Timeout, kBenchmarkName);
      m.MeasurementContext = "RESOLVER_BENCHMARK";
      m.CacheStatus = i == 0 ? "unknown" : "possibly_cached_repeated_name";
      st.report.DNS.push_back(std::move(m));
    }
  }
}

void Runner::publicServicesStage(const base::Context& ctx, RunState& st) {
  auto& r = st.report;
  for (const auto& t : st.enabled) {
    emit(st.start, kTargetStarted, kStagePublicServices, "Testing target", t.ID, t.DisplayName, 3,
         9, 0);
    const std::string& host = t.IP.empty() ? t.Hostname : t.IP;
    if (t.Tests.TCP && !host.empty() && t.TCPPort > 0) {
      auto m = Measure.TCP(ctx, host + ":" + std::to_string(t.TCPPort), st.options.Timeout);
      m.TargetID = t.ID;
      r.TCPMeasurements.push_back(std::move(m));
    }
    if (t.Tests.HTTPS && !t.HTTPSURL.empty()) {
      auto m = Measure.HTTP(ctx, t.HTTPSURL, st.options.Timeout);
      m.TargetID = t.ID;
      r.HTTPMeasurements.push_back(std::move(m));
    }
    emit(st.start, kTargetCompleted, kStagePublicServices, "Target complete", t.ID, t.DisplayName,
         3, 9, 0);
  }
  if (!r.TCPMeasurements.empty()) r.TCP = r.TCPMeasurements.front();
  if (!r.HTTPMeasurements.empty()) r.HTTP = r.HTTPMeasurements.front();
}

void Runner::tracerouteStage(const base::Context& ctx, RunState& st) {
  auto& r = st.report;
  auto it = std::find_if(st.enabled.begin(), st.enabled.end(), [](const model::Target& t) {
    return t.Tests.Traceroute && t.ID != "local-gateway";
  });
  if (it == st.enabled.end()) return;
  auto trace =
      Measure.Trace(ctx, it->IP.empty() ? it->Hostname : it->IP, kTraceMaxHops, st.options.Timeout);
  trace.TargetID = it->ID;
  r.Traces.push_back(std::move(trace));
  r.Trace = r.Traces.front();
}

void Runner::analysisStage(RunState& st) {
  st.report.Diagnoses = diagnosis::Evaluate(st.report);
  st.report.HealthScores = diagnosis::Score(st.report);
}

}  // namespace kestrovan::service
