// Stage bodies of the run. Each reads the run state and writes its results
// into the report; a failed measurement is recorded, never thrown.
#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"
#include "diagnosis/diagnosis.h"
#include "dnsmeasure/dnsmeasure.h"
#include "gateway/gateway.h"
#include "httpmeasure/http.h"
#include "httpmeasure/tcp.h"
#include "metrics/metrics.h"
#include "ping/ping.h"
#include "service/runner.h"
#include "service/runner_internal.h"
#include "traceroute/traceroute.h"

namespace kestrovan::service {

namespace {

// A lookup that got no answer in time. Decided by the error's kind; a
// record without one by its text (direct queries and the system resolver
// word it differently).
bool IsTimeout(const std::string& kind, const std::string& error) {
  if (!kind.empty()) {
    return kind == base::ErrorKindCode(base::ErrorKind::kTimedOut) ||
           kind == base::ErrorKindCode(base::ErrorKind::kDeadline);
  }
  return error.find("i/o timeout") != std::string::npos ||
         error.find("context deadline exceeded") != std::string::npos;
}

// The exchange failed on the secure connection (the server's certificate
// or the handshake), not on the network.
bool IsCertificateFailure(const std::string& kind, const std::string& error) {
  if (!kind.empty()) return kind == base::ErrorKindCode(base::ErrorKind::kTLS);
  return error.find("tls: ") != std::string::npos;
}

}  // namespace

std::string skipReason(const RunState& st, const std::string& host, const std::string& target_id) {
  if (st.namesDown && !host.empty() && !base::IsIPLiteral(host)) {
    return "not attempted: the system resolver answered no lookup in this run";
  }
  if (target_id.empty()) return "";
  for (const auto& m : st.report.TCPMeasurements) {
    if (m.TargetID == target_id && !m.Error.empty()) {
      return base::Format("not attempted: %s did not accept a connection earlier in this run (%s)",
                          m.Target, m.Error);
    }
  }
  return "";
}

Measurements SystemMeasurements() {
  Measurements m;
  m.Discover = gateway::Discover;
  m.Ping = ping::Run;
  m.DNS = dnsmeasure::Measure;
  m.TCP = httpmeasure::MeasureTCP;
  m.HTTP = httpmeasure::MeasureHTTP;
  m.Trace = traceroute::Run;
  m.Certificate = httpclient::ReadPeerCertificate;
  m.PlainGet = httpmeasure::FetchPlain;
  m.Validate = [](const base::Context& ctx, const probeclient::Client& client,
                  const model::Target& target) { return client.Validate(ctx, target); };
  m.LoadTest = [](const base::Context& ctx, throughput::LoadGenerator& g,
                  const loadedlatency::Plan& plan) {
    return loadedlatency::TestObserved(ctx, g, plan);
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
    if (t.Tests.DNS && !t.IP.empty())
      resolvers.push_back({t.DisplayName, base::JoinHostPort(t.IP, 53), t.ID});
  }
  bool system_answered = false;
  // On a link that loses packets silence proves nothing: every query is
  // made, and names are not given up for the rest of the run.
  const auto& g = st.report.PingStats;
  const bool lossy = g.Received > 0 && g.Received < g.Sent;
  for (const auto& resolver : resolvers) {
    int timeouts_in_a_row = 0;
    for (int i = 0; i < st.prof.dnsRuns; ++i) {
      // A resolver silent twice in a row is not there: further queries
      // would only wait out their timeouts.
      if (timeouts_in_a_row >= 2 && !lossy) break;
      auto m = Measure.DNS(ctx, resolver, st.options.Timeout, kBenchmarkName);
      m.MeasurementContext = "RESOLVER_BENCHMARK";
      m.CacheStatus = i == 0 ? "unknown" : "possibly_cached_repeated_name";
      timeouts_in_a_row = IsTimeout(m.ErrorKind, m.Error) ? timeouts_in_a_row + 1 : 0;
      if (resolver.Server == "system" && m.Error.empty()) system_answered = true;
      st.report.DNS.push_back(std::move(m));
    }
  }
  st.namesDown = !system_answered && !lossy;
}

void Runner::publicServicesStage(const base::Context& ctx, RunState& st) {
  auto& r = st.report;
  for (const auto& t : st.enabled) {
    emit(st.start, kTargetStarted, kStagePublicServices, "Testing " + t.DisplayName, t.ID,
         t.DisplayName, kPlacePublicServices, kTotalStages, 0);
    std::vector<std::string> errors;  // of this target's measurements
    const std::string& host = t.IP.empty() ? t.Hostname : t.IP;
    if (t.Tests.TCP && !host.empty() && t.TCPPort > 0) {
      std::string address = host + ":" + std::to_string(t.TCPPort);
      model::TCPMeasurement m;
      if (auto why = skipReason(st, host); !why.empty()) {
        m.Target = address;
        m.StartedAt = Now();
        m.Error = why;
      } else {
        m = Measure.TCP(ctx, address, st.options.Timeout);
      }
      m.TargetID = t.ID;
      errors.push_back(m.Error);
      r.TCPMeasurements.push_back(std::move(m));
    }
    if (t.Tests.HTTPS && !t.HTTPSURL.empty()) {
      auto u = base::ParseRequestURL(t.HTTPSURL);
      model::HTTPMeasurement m;
      if (auto why = skipReason(st, u.ok() ? u->Hostname() : ""); !why.empty()) {
        m.URL = t.HTTPSURL;
        m.StartedAt = Now();
        if (u.ok()) m.Hostname = u->Hostname();
        m.Error = why;
      } else {
        m = Measure.HTTP(ctx, t.HTTPSURL, st.options.Timeout);
        if (IsCertificateFailure(m.ErrorKind, m.Error) && Measure.Certificate) {
          // Kept to recognise one certificate presented for every site.
          if (auto cert = Measure.Certificate(ctx, t.HTTPSURL, st.options.Timeout); cert.ok()) {
            m.PeerCertificateSHA256 = cert->SHA256;
            m.PeerCertificateNames = cert->Names;
          }
        }
      }
      m.TargetID = t.ID;
      errors.push_back(m.Error);
      r.HTTPMeasurements.push_back(std::move(m));
    }
    Outcome o = outcomeOf(errors);
    emit(st.start, kTargetCompleted, kStagePublicServices, outcomeMessage(t.DisplayName, o), t.ID,
         t.DisplayName, kPlacePublicServices, kTotalStages, 0, o.code);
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
  const std::string host = it->IP.empty() ? it->Hostname : it->IP;
  model::TraceResult trace;
  if (auto why = skipReason(st, host); !why.empty()) {
    trace.Target = host;
    trace.StartedAt = Now();
    trace.Error = why;
  } else {
    trace = Measure.Trace(ctx, host, kTraceMaxHops, st.options.Timeout);
  }
  trace.TargetID = it->ID;
  r.Traces.push_back(std::move(trace));
  r.Trace = r.Traces.front();
}

namespace {

// The reason of the first echo this process was not permitted to send, in
// any series of the run; empty when every echo could be sent.
std::string FirstNotPermitted(const model::Report& r) {
  std::vector<const std::vector<model::PingSample>*> series = {
      &r.Pings, &r.Baseline.Samples, &r.LoadedLatency.Idle.Samples,
      &r.LoadedLatency.Download.Samples, &r.LoadedLatency.Upload.Samples};
  for (const auto& p : r.RegionalProbes) {
    for (const auto* phase :
         {&p.Latency, &p.LoadedLatency.Idle, &p.LoadedLatency.Download, &p.LoadedLatency.Upload}) {
      series.push_back(&phase->Samples);
    }
  }
  for (const auto* samples : series) {
    for (const auto& s : *samples) {
      if (s.ErrorKind == model::kErrorNotPermitted) return s.Error;
    }
  }
  return "";
}

}  // namespace

void noteUnavailable(model::Report& r) {
  std::string reason = FirstNotPermitted(r);
  if (reason.empty()) return;
  auto& available = r.AvailableCapabilities;
  available.erase(std::remove(available.begin(), available.end(), "ICMP"), available.end());
  r.UnavailableCapabilities.push_back("ICMP");
  r.UnavailableReasons.push_back({"ICMP", reason, ping::NotPermittedRemedy()});
}

void Runner::analysisStage(RunState& st) {
  // Said before the analysis, which reads it to explain what is missing.
  noteUnavailable(st.report);
  st.report.Diagnoses = diagnosis::Evaluate(st.report);
  st.report.HealthScores = diagnosis::Score(st.report);
}

}  // namespace kestrovan::service
