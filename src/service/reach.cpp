// What the run asks on its own, beyond the targets file, when the line
// misbehaves: once names stop resolving, whether anything beyond the router
// answers by address (the resolvers' addresses, by echo, on their DNS port
// and by a trace); and when secure connections fail, whether a plain web
// request with a known answer comes back as it should (a network waiting
// for sign-in redirects it). Bounded in count and time: an outage run must
// still end quickly.
#include <algorithm>

#include "base/format.h"
#include "base/ipaddr.h"
#include "base/record.h"
#include "base/strings.h"
#include "base/url.h"
#include "diagnosis/diagnosis.h"
#include "metrics/metrics.h"
#include "probemodel/probemodel.h"
#include "service/runner.h"
#include "service/runner_internal.h"

namespace kestrovan::service {

namespace {

// A check of `a`, started at `at`, before its outcome is known.
model::ReachabilityCheck newCheck(const std::string& kind, const reachAddress& a, base::Time at) {
  model::ReachabilityCheck c;
  c.Kind = kind;
  c.Address = a.address;
  c.Source = a.source;
  c.TargetID = a.targetID;
  c.StartedAt = at;
  return c;
}

// At most this many resolver addresses are checked, each by two echoes
// (at most 1 s each) and one connect (at most 2 s).
constexpr size_t kMaxReachAddresses = 3;
constexpr int kReachEchoes = 2;
constexpr base::Duration kReachEchoTimeout = base::Seconds(1);
constexpr base::Duration kReachConnectTimeout = base::Seconds(2);
// The trace to an address: few hops, a short wait, and a bound on the
// whole (a platform tracer waits per hop).
constexpr int kReachTraceHops = 10;
constexpr base::Duration kReachTraceTimeout = base::Seconds(2);
constexpr base::Duration kReachTraceBound = base::Seconds(15);

base::Duration AtMost(base::Duration run, base::Duration cap) {
  return std::min(run, cap);
}

// A measurement the run skipped says nothing either way.
bool NotAttempted(const std::string& error) {
  return error.rfind("not attempted:", 0) == 0;
}

bool IsRedirectStatus(int64_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string HealthURL(const model::Target& probe) {
  return base::TrimTrailing(probe.BaseURL, '/') + "/v1/health";
}

}  // namespace

std::vector<reachAddress> reachAddresses(const RunState& st) {
  const auto& net = st.report.Network;
  std::vector<reachAddress> all;
  for (const auto& s : net.DNSServers) all.push_back({s, model::kReachDNSServer, ""});
  for (const auto& t : st.enabled) {
    if (t.Tests.DNS && !t.IP.empty()) all.push_back({t.IP, model::kReachTargetResolver, t.ID});
  }
  std::vector<reachAddress> out;
  for (auto& a : all) {
    if (out.size() >= kMaxReachAddresses) break;
    if (!diagnosis::BeyondRouter(net, a.address)) continue;
    bool seen = std::any_of(out.begin(), out.end(),
                            [&](const reachAddress& o) { return o.address == a.address; });
    if (!seen) out.push_back(std::move(a));
  }
  return out;
}

void Runner::reachabilityChecks(const base::Context& ctx, RunState& st) {
  if (!st.namesDown) return;
  auto& r = st.report;
  for (const auto& a : reachAddresses(st)) {
    if (ctx.Err()) return;
    // Echo requests go to IPv4 hosts only; an IPv6 resolver is asked on
    // its DNS port alone.
    if (base::ipaddr::FamilyOf(a.address) == base::ipaddr::Family::kIPv4) {
      model::ReachabilityCheck echo = newCheck(model::kReachEcho, a, Now());
      auto t0 = base::MonoNow();
      auto samples =
          Measure.Ping(ctx, a.address, kReachEchoes, AtMost(st.options.Timeout, kReachEchoTimeout));
      echo.DurationMS = std::chrono::duration<double, std::milli>(base::MonoNow() - t0).count();
      auto stats = metrics::FromPings(samples);
      if (!samples.empty() && samples.front().ErrorKind == model::kErrorNotPermitted) {
        echo.Error = std::string(kNotAttempted) + samples.front().Error;
      } else {
        echo.Answered = stats.Received > 0;
        if (echo.Answered) echo.AnsweredBy = a.address;
        echo.Detail = stats.Received > 0
                          ? base::Format("%d of %d echo requests answered, fastest in %.1f ms",
                                         stats.Received, stats.Sent, stats.MinMS)
                          : base::Format("none of %d echo requests answered", stats.Sent);
      }
      r.ReachabilityChecks.push_back(std::move(echo));
    }

    model::ReachabilityCheck tcp = newCheck(model::kReachTCP, a, Now());
    tcp.Port = 53;
    auto m = Measure.TCP(ctx, base::JoinHostPort(a.address, 53),
                         AtMost(st.options.Timeout, kReachConnectTimeout));
    tcp.DurationMS = m.DurationMS;
    // A refusal comes from the host itself: it is there.
    const bool refused = m.ErrorKind.empty()
                             ? m.Error.find("connection refused") != std::string::npos
                             : m.ErrorKind == base::ErrorKindCode(base::ErrorKind::kRefused);
    tcp.Answered = m.Error.empty() || refused;
    if (tcp.Answered) tcp.AnsweredBy = a.address;
    if (m.Error.empty()) {
      tcp.Detail = base::Format("connected in %.1f ms", m.DurationMS);
    } else if (refused) {
      tcp.Detail = base::Format("refused the connection in %.1f ms", m.DurationMS);
    } else {
      tcp.Error = m.Error;
    }
    r.ReachabilityChecks.push_back(std::move(tcp));
  }
}

void Runner::reachabilityTrace(const base::Context& ctx, RunState& st) {
  if (!st.namesDown) return;
  auto& r = st.report;
  // A trace already made by address says what this one would.
  for (const auto& t : r.Traces) {
    if (!NotAttempted(t.Error)) return;
  }
  // The tracer speaks IPv4: the first such address.
  auto addresses = reachAddresses(st);
  auto it = std::find_if(addresses.begin(), addresses.end(), [](const reachAddress& x) {
    return base::ipaddr::FamilyOf(x.address) == base::ipaddr::Family::kIPv4;
  });
  if (it == addresses.end()) return;
  const auto& a = *it;
  model::ReachabilityCheck c = newCheck(model::kReachTrace, a, Now());
  auto [tctx, cancel] = base::WithTimeout(ctx, kReachTraceBound);
  auto t0 = base::MonoNow();
  model::TraceResult trace = Measure.Trace(tctx, a.address, kReachTraceHops,
                                           AtMost(st.options.Timeout, kReachTraceTimeout));
  cancel();
  c.DurationMS = std::chrono::duration<double, std::milli>(base::MonoNow() - t0).count();
  trace.TargetID = a.targetID;
  // Only the destination's own answer counts: a provider's router past
  // ours may answer while everything behind it is down.
  int64_t last = 0, reached = 0;
  std::string last_ip;
  for (const auto& hop : trace.Hops) {
    if (hop.IP.empty()) continue;
    if (hop.Hop > last) last = hop.Hop, last_ip = hop.IP;
    if (hop.IP == a.address && reached == 0) reached = hop.Hop;
  }
  c.Answered = reached > 0;
  if (c.Answered) {
    c.AnsweredBy = a.address;
    c.Detail = base::Format("reached %s at hop %d", a.address, reached);
  } else if (last > 0) {
    c.Detail = base::Format("did not arrive; last answering hop %d, %s", last, last_ip);
  } else {
    c.Detail = "no hop answered";
  }
  if (!trace.Error.empty() && !c.Answered) c.Error = trace.Error;
  r.Traces.push_back(std::move(trace));
  if (r.Trace.Target.empty()) r.Trace = r.Traces.front();
  r.ReachabilityChecks.push_back(std::move(c));
}

model::ConnectivityCheck judgeConnectivity(model::ConnectivityCheck c,
                                           const httpmeasure::PlainAnswer& a,
                                           const std::function<bool(const std::string&)>& known) {
  c.DurationMS = a.DurationMS;
  c.StatusCode = a.StatusCode;
  c.BodyBytes = static_cast<int64_t>(a.Body.size());
  if (!a.Received) {
    c.Outcome = model::kCheckNoAnswer;
    c.Error = a.Error.empty() ? "no response" : a.Error;
    return c;
  }
  if (IsRedirectStatus(a.StatusCode) && !a.Location.empty()) {
    c.Outcome = model::kCheckRedirected;
    c.Location = a.Location;
    c.Detail = base::Format("answered %d, redirecting to %s", a.StatusCode, a.Location);
    return c;
  }
  if (a.StatusCode == c.ExpectedStatus && !a.BodyCut && a.Error.empty() && known(a.Body)) {
    c.Outcome = model::kCheckAsExpected;
    c.Detail = base::Format("answered %d as expected", a.StatusCode);
    return c;
  }
  c.Outcome = model::kCheckOtherContent;
  std::string type = a.ContentType.empty() ? "" : " of " + a.ContentType;
  c.Detail = base::Format("answered %d with %d%s bytes%s instead", a.StatusCode, c.BodyBytes,
                          a.BodyCut ? " or more" : "", type);
  if (!a.Error.empty()) c.Error = a.Error;
  return c;
}

namespace {

// Something beyond the router failed in a way a network holding traffic
// back for sign-in would cause.
bool SomethingFailed(const model::Report& r) {
  auto failed = [](const std::string& e) { return !e.empty() && !NotAttempted(e); };
  for (const auto& m : r.TCPMeasurements) {
    if (failed(m.Error)) return true;
  }
  for (const auto& m : r.HTTPMeasurements) {
    if (failed(m.Error)) return true;
  }
  for (const auto& p : r.RegionalProbes) {
    if (!p.Validation.Trusted && failed(p.Error)) return true;
  }
  return false;
}

}  // namespace

void Runner::connectivityCheck(const base::Context& ctx, RunState& st) {
  auto& r = st.report;
  if (!SomethingFailed(r) || !Measure.PlainGet) return;
  const base::Duration timeout = st.options.Timeout;

  // A probe over TLS whose handshake failed: the certificate it presented,
  // when it names some other host, is one more site for the rule that
  // every secure site shows one and the same certificate.
  for (auto& p : r.RegionalProbes) {
    if (ctx.Err()) return;
    auto it = std::find_if(st.controlled.begin(), st.controlled.end(),
                           [&](const model::Target& t) { return t.ID == p.TargetID; });
    if (it == st.controlled.end() || p.Validation.Trusted || !p.HTTP.URL.empty()) continue;
    auto u = base::ParseRequestURL(it->BaseURL);
    bool health_failed = std::any_of(
        p.Validation.Warnings.begin(), p.Validation.Warnings.end(),
        [](const std::string& w) { return base::AsciiLower(w).rfind("health:", 0) == 0; });
    if (!u.ok() || u->Scheme != "https" || !health_failed || !Measure.Certificate) continue;
    auto cert = Measure.Certificate(ctx, it->BaseURL, timeout);
    if (!cert.ok()) continue;
    std::string host = base::AsciiLower(u->Hostname());
    if (std::any_of(cert->Names.begin(), cert->Names.end(), [&](const std::string& n) {
          return diagnosis::CertificateNameCovers(n, host);
        })) {
      continue;
    }
    p.HTTP.URL = HealthURL(*it);
    p.HTTP.Hostname = u->Hostname();
    p.HTTP.TargetID = p.TargetID;
    p.HTTP.StartedAt = Now();
    p.HTTP.Error = p.Validation.Warnings.front();
    p.HTTP.PeerCertificateSHA256 = cert->SHA256;
    p.HTTP.PeerCertificateNames = cert->Names;
  }

  auto ask = [&](model::ConnectivityCheck c, const std::string& host, const std::string& target_id,
                 const std::function<bool(const std::string&)>& known) {
    c.StartedAt = Now();
    if (auto why = skipReason(st, host, target_id); !why.empty()) {
      c.Outcome = model::kCheckNotAttempted;
      c.Error = why;
    } else {
      c = judgeConnectivity(c, Measure.PlainGet(ctx, c.URL, timeout), known);
    }
    r.ConnectivityChecks.push_back(c);
    return c.Outcome;
  };

  // Our own probe first: its plain health answer is known exactly.
  for (const auto& t : st.controlled) {
    auto u = base::ParseRequestURL(t.BaseURL);
    if (!u.ok() || u->Scheme != "http" || t.ProbeID.empty()) continue;
    model::ConnectivityCheck c;
    c.Source = model::kCheckProbeHealth;
    c.TargetID = t.ID;
    c.URL = HealthURL(t);
    c.ExpectedStatus = 200;
    c.Expected = base::Format("status 200 with the health record of probe %s", t.ProbeID);
    std::string outcome = ask(c, u->Hostname(), t.ID, [&](const std::string& body) {
      probemodel::Health h;
      return !base::json::Unmarshal(body, &h) && h.ProbeID == t.ProbeID;
    });
    // A probe that did not answer at all says nothing of interception.
    if (outcome != model::kCheckNoAnswer && outcome != model::kCheckNotAttempted) return;
    break;
  }
  // Else the public address with a known answer the targets file lists.
  const auto& check = st.targetConfig.ConnectivityCheck;
  if (!check) return;
  auto u = base::ParseRequestURL(check->URL);
  if (!u.ok()) return;
  model::ConnectivityCheck c;
  c.Source = model::kCheckTargetsFile;
  c.URL = check->URL;
  c.ExpectedStatus = check->Status();
  c.Expected = check->ExpectedBody.empty()
                   ? base::Format("status %d with an empty body", c.ExpectedStatus)
                   : base::Format("status %d with a body of %d bytes", c.ExpectedStatus,
                                  static_cast<int64_t>(check->ExpectedBody.size()));
  ask(c, u->Hostname(), "", [&](const std::string& body) { return body == check->ExpectedBody; });
}

}  // namespace kestrovan::service
