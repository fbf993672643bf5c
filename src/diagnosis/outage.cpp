// Outages: where the line breaks when something does not merely perform
// badly but does not work at all. These diagnoses come before the quality
// rules, and the quality rules that an outage makes meaningless are left
// out (a dead line has no meaningful jitter).
//
// Everything is judged from what the run already recorded: the discovered
// network, gateway echoes, resolver lookups, TCP connects, HTTPS
// exchanges, probe checks, latency and transfers, and the traceroute.
#include <algorithm>
#include <map>
#include <set>

#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"
#include "diagnosis/diagnosis.h"
#include "diagnosis/diagnosis_internal.h"
#include "metrics/metrics.h"

namespace kestrovan::diagnosis {
namespace {

using Strings = std::vector<std::string>;

// Evidence lists stay short enough to read; the report keeps the rest.
constexpr size_t kMaxExamples = 3;

// The host of "host:port", "[v6]:port" or a bare host.
std::string HostOfTarget(const std::string& target) {
  if (!target.empty() && target[0] == '[') {
    size_t close = target.find(']');
    return close == std::string::npos ? target : target.substr(1, close - 1);
  }
  size_t colon = target.rfind(':');
  if (colon != std::string::npos && target.find(':') == colon) return target.substr(0, colon);
  return target;
}

std::string HostOfURL(const std::string& url) {
  auto u = base::ParseRequestURL(url);
  return u.ok() ? base::AsciiLower(u->Hostname()) : std::string();
}

bool IsSystem(const model::DNSMeasurement& m) {
  return base::AsciiLower(m.Target.Label) == "system";
}

// An answer without error: a name that does not exist (the test name
// does) or a refusal is no answer.
bool ReturnedNames(const model::DNSMeasurement& m) {
  return m.Error.empty() && m.RCode == 0;
}

std::string AnswerCode(int64_t rcode) {
  switch (rcode) {
    case 2:
      return "answer code 2 (SERVFAIL: the server failed)";
    case 3:
      return "answer code 3 (NXDOMAIN: no such name)";
    case 5:
      return "answer code 5 (REFUSED)";
    default:
      return base::Format("answer code %d", rcode);
  }
}

std::string Join(const Strings& parts, const char* sep) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : sep) + p;
  return out;
}

// What the run saw of the world beyond the gateway.
struct Picture {
  bool discoveryFailed = false;  // discovery ran and found no usable network
  std::string gateway;
  int64_t echoSent = 0, echoReceived = 0;
  std::string echoNotMeasured;  // why the gateway could not be pinged at all

  // The router's other signs of life, read when it could not be pinged.
  std::string neighbour;  // its row in the neighbour table before the test
  bool neighbourResolved = false;
  std::string routerDNS;  // lookups through its DNS port
  bool routerDNSAnswered = false;
  bool traced = false;  // a traceroute was made

  Strings beyond;            // destinations beyond the gateway that answered
  int64_t attempted = 0;     // measurements that tried to reach beyond
  Strings failures;          // the first few failures, for evidence
  bool nameSuccess = false;  // a measurement that needed a name worked

  // The traceroute's furthest answer.
  int64_t lastHop = 0;
  std::string lastHopIP, traceTarget;

  // Resolver lookups: per label, lookups made and lookups with addresses.
  struct Resolver {
    std::string label, server;
    int64_t tried = 0, named = 0;
    std::vector<double> durations;
    std::string lastError;
  };
  std::vector<Resolver> resolvers;  // system first when present, then file order
  bool anyNames = false;

  // A router that returns a traceroute's expired probes is there, echoes
  // or not. One that could not be pinged also shows itself by answering
  // DNS, or (only when no traceroute could say otherwise) by the resolved
  // neighbour entry of its address.
  bool gatewayWorks() const {
    if (echoReceived > 0 || lastHop > 0 || !beyond.empty()) return true;
    if (echoNotMeasured.empty()) return false;
    return routerDNSAnswered || (neighbourResolved && !traced);
  }
  bool echoIgnored() const { return !gateway.empty() && echoSent > 0 && echoReceived == 0; }
  bool echoUnmeasured() const { return !gateway.empty() && !echoNotMeasured.empty(); }
};

// Decided by the error's kind; a record without one (a report written
// before kinds were stored) by its text.
bool IsTimeout(const std::string& kind, const std::string& error) {
  if (!kind.empty()) {
    return kind == base::ErrorKindCode(base::ErrorKind::kTimedOut) ||
           kind == base::ErrorKindCode(base::ErrorKind::kDeadline);
  }
  return error.find("timeout") != std::string::npos ||
         error.find("deadline exceeded") != std::string::npos;
}

void Failure(Picture& p, std::string line) {
  if (p.failures.size() < kMaxExamples) p.failures.push_back(std::move(line));
}

bool IsNeighbourRow(const model::LocalDevice& d) {
  for (const auto& m : d.DiscoveryMethods) {
    std::string low = base::AsciiLower(m);
    if (low.find("arp") != std::string::npos || low.find("neighbor") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// What else the run knows of a router it could not ping: its row in the
// kernel's neighbour table (read before the test) and the lookups that
// went to its DNS port (a target at its address, or the system resolver
// when the router is every configured DNS server).
void RouterSigns(const model::Report& r, Picture& p) {
  const std::string& gw = p.gateway;
  for (const auto& d : r.LocalDevices) {
    bool at_gateway =
        std::find(d.IPAddresses.begin(), d.IPAddresses.end(), gw) != d.IPAddresses.end();
    if (!at_gateway || d.MACAddress.empty() || !IsNeighbourRow(d)) continue;
    p.neighbourResolved = d.Reachable;
    p.neighbour = base::Format("Neighbour table before the test: %s at %s (%s)", gw, d.MACAddress,
                               d.Reachable ? "resolved" : "failed");
    break;
  }
  if (p.neighbour.empty()) {
    p.neighbour = base::Format("Neighbour table before the test: no entry for %s", gw);
  }

  const auto& servers = r.Network.DNSServers;
  const bool system_is_router =
      !servers.empty() &&
      std::all_of(servers.begin(), servers.end(), [&](const std::string& s) { return s == gw; });
  int64_t tried = 0, answered = 0;
  std::string last_error;
  for (const auto& m : r.DNS) {
    bool via_router = IsSystem(m) ? system_is_router : HostOfTarget(m.Target.Server) == gw;
    if (!via_router || NotAttempted(m.Error)) continue;
    ++tried;
    // Any reply shows the router there, an answer without an address too.
    if (ReturnedNames(m) || !m.RawResponseHex.empty() || m.RCode != 0) {
      ++answered;
    } else {
      last_error = m.Error;
    }
  }
  if (tried == 0) return;
  p.routerDNSAnswered = answered > 0;
  p.routerDNS =
      base::Format("DNS through the router (%s): %d of %d lookups answered", gw, answered, tried);
  if (answered == 0 && !last_error.empty()) p.routerDNS += "; last error: " + last_error;
}

// The checks made by address once names stopped resolving. Only what lies
// beyond the router counts: a resolver that is the router itself answers
// while the line is down. A trace is counted as tried where its own record
// is (the run keeps it among the traces).
void ReachEvidence(const model::Report& r, Picture& p) {
  for (const auto& c : r.ReachabilityChecks) {
    if (NotAttempted(c.Error) || !BeyondRouter(r.Network, c.Address)) continue;
    const bool trace = c.Kind == model::kReachTrace;
    std::string what = trace                        ? "Traceroute to " + c.Address
                       : c.Kind == model::kReachTCP ? base::Format("TCP %s:%d", c.Address, c.Port)
                                                    : "Echo to " + c.Address;
    std::string outcome = c.Error.empty() ? c.Detail : c.Error;
    const std::string& who = c.AnsweredBy.empty() ? c.Address : c.AnsweredBy;
    bool traced = trace && std::any_of(r.Traces.begin(), r.Traces.end(), [&](const auto& t) {
                    return t.Target == c.Address && !NotAttempted(t.Error);
                  });
    if (!traced) ++p.attempted;
    if (c.Answered && BeyondRouter(r.Network, who)) {
      p.beyond.push_back(what + ": " + outcome);
    } else if (!c.Answered) {
      Failure(p, what + ": " + outcome);
    }
  }
}

Picture Look(const model::Report& r) {
  Picture p;
  const auto& n = r.Network;
  p.gateway = n.Gateway;
  p.discoveryFailed = !n.Error.empty() || ((!n.AdapterName.empty() || !n.LocalIPv4.empty()) &&
                                           (n.Gateway.empty() || n.LocalIPv4.empty()));
  p.echoSent = r.PingStats.Sent;
  p.echoReceived = r.PingStats.Received;
  if (p.echoSent == 0) p.echoNotMeasured = r.PingStats.NotMeasured;
  if (!p.echoNotMeasured.empty()) RouterSigns(r, p);

  std::vector<model::TCPMeasurement> tcp = r.TCPMeasurements;
  for (const auto& probe : r.RegionalProbes) {
    if (!probe.TCP.Target.empty()) tcp.push_back(probe.TCP);
  }
  for (const auto& m : tcp) {
    if (NotAttempted(m.Error)) continue;
    ++p.attempted;
    if (m.Error.empty()) {
      p.beyond.push_back(base::Format("TCP %s connected in %.1f ms", m.Target, m.DurationMS));
      if (!base::IsIPLiteral(HostOfTarget(m.Target))) p.nameSuccess = true;
    } else {
      Failure(p, base::Format("TCP %s: %s", m.Target, m.Error));
    }
  }
  for (const auto& m : allHTTP(r)) {
    if (NotAttempted(m.Error)) continue;
    ++p.attempted;
    if (m.StatusCode > 0) {
      p.beyond.push_back(
          base::Format("HTTPS %s answered %d in %.1f ms", m.URL, m.StatusCode, m.TotalMS));
      if (!base::IsIPLiteral(HostOfURL(m.URL))) p.nameSuccess = true;
    } else if (!m.Error.empty()) {
      Failure(p, base::Format("HTTPS %s: %s", m.URL, m.Error));
    }
  }

  std::map<std::string, size_t> index;
  for (const auto& m : r.DNS) {
    std::string label = base::AsciiLower(m.Target.Label);
    auto [it, fresh] = index.try_emplace(label, p.resolvers.size());
    if (fresh) {
      p.resolvers.emplace_back();
      p.resolvers.back().label = m.Target.Label;
      p.resolvers.back().server = m.Target.Server;
    }
    auto& res = p.resolvers[it->second];
    ++res.tried;
    if (ReturnedNames(m)) {
      ++res.named;
      res.durations.push_back(m.DurationMS);
      p.anyNames = true;
    } else {
      res.lastError = m.Error.empty() ? AnswerCode(m.RCode) : m.Error;
    }
    if (IsSystem(m) || !BeyondRouter(r.Network, HostOfTarget(m.Target.Server))) continue;
    // A public resolver reached by address: any reply shows the path works,
    // a refusal or a reply without an address too (those carry an error but
    // keep what the server sent).
    ++p.attempted;
    if (m.Error.empty()) {
      p.beyond.push_back(base::Format("%s (%s) answered in %.1f ms", m.Target.Label,
                                      m.Target.Server, m.DurationMS));
    } else if (!m.RawResponseHex.empty() || m.RCode != 0) {
      p.beyond.push_back(base::Format("%s (%s) replied in %.1f ms: %s", m.Target.Label,
                                      m.Target.Server, m.DurationMS, m.Error));
    } else {
      Failure(p, base::Format("DNS %s (%s): %s", m.Target.Label, m.Target.Server, m.Error));
    }
  }
  std::stable_partition(p.resolvers.begin(), p.resolvers.end(), [](const Picture::Resolver& x) {
    return base::AsciiLower(x.label) == "system";
  });

  for (const auto& probe : r.RegionalProbes) {
    if (NotAttempted(probe.Error)) continue;
    ++p.attempted;
    const auto& v = probe.Validation;
    if (!v.Health.Status.empty() || !v.Meta.APIVersion.empty()) {
      p.beyond.push_back(base::Format("probe %s answered", probe.DisplayName));
      p.nameSuccess = true;
    } else if (!probe.Error.empty()) {
      Failure(p, base::Format("probe %s: %s", probe.DisplayName, probe.Error));
    }
    if (probe.Latency.Statistics.Received > 0) {
      p.beyond.push_back(base::Format("%s answered %d of %d echo requests", probe.DisplayName,
                                      probe.Latency.Statistics.Received,
                                      probe.Latency.Statistics.Sent));
    }
  }
  const auto& idle = r.LoadedLatency.Idle;
  if (idle.Statistics.Sent > 0) {
    ++p.attempted;
    if (idle.Statistics.Received > 0) {
      p.beyond.push_back(base::Format("%s answered %d of %d echo requests", idle.Target,
                                      idle.Statistics.Received, idle.Statistics.Sent));
    } else {
      Failure(p, base::Format("%s answered none of %d echo requests", idle.Target,
                              idle.Statistics.Sent));
    }
  }
  for (const auto* runs : {&r.Throughput.DownloadRuns, &r.Throughput.UploadRuns}) {
    for (const auto& run : *runs) {
      if (run.Valid && run.BytesTransferred > 0) {
        p.beyond.push_back(base::Format("%s transfer of %d bytes from %s", run.Direction,
                                        run.BytesTransferred, run.URL));
        break;
      }
    }
  }

  std::vector<const model::TraceResult*> traces;
  for (const auto& t : r.Traces) traces.push_back(&t);
  if (traces.empty() && !r.Trace.Target.empty()) traces.push_back(&r.Trace);
  for (const auto* t : traces) {
    if (NotAttempted(t->Error)) continue;
    ++p.attempted;
    p.traced = true;
    p.traceTarget = t->Target;
    bool reached = false;
    for (const auto& hop : t->Hops) {
      if (hop.IP.empty()) continue;
      if (hop.Hop > p.lastHop) {
        p.lastHop = hop.Hop;
        p.lastHopIP = hop.IP;
      }
      if (hop.IP == t->Target) reached = true;
    }
    if (reached) {
      p.beyond.push_back(base::Format("traceroute reached %s", t->Target));
    }
  }
  ReachEvidence(r, p);
  return p;
}

std::string GatewayLine(const Picture& p, const model::PingStats& g) {
  if (p.echoUnmeasured()) {
    return base::Format("Gateway %s: echo requests not measured: %s", p.gateway, p.echoNotMeasured);
  }
  if (p.echoReceived == 0) {
    return base::Format("Gateway %s: %d of %d echo requests answered", p.gateway, p.echoReceived,
                        p.echoSent);
  }
  return base::Format("Gateway %s: %d of %d echo requests answered, median %.1f ms", p.gateway,
                      p.echoReceived, p.echoSent, g.MedianMS);
}

std::string HopLine(const Picture& p) {
  if (p.traceTarget.empty()) return "No traceroute was made";
  if (p.lastHop == 0) return base::Format("Traceroute to %s: no hop answered", p.traceTarget);
  std::string who = p.lastHopIP == p.gateway ? " (your router)" : "";
  return base::Format("Traceroute to %s: last answering hop %d, %s%s", p.traceTarget, p.lastHop,
                      p.lastHopIP, who);
}

// What showed a router that could not be pinged at work; empty when
// nothing did.
std::string RouterEvidence(const Picture& p) {
  if (p.echoReceived > 0) return "";
  if (!p.beyond.empty()) return "traffic through it worked (" + p.beyond.front() + ")";
  if (p.lastHop > 0) return HopLine(p);
  if (p.routerDNSAnswered) return p.routerDNS;
  if (p.neighbourResolved && !p.traced) return p.neighbour;
  return "";
}

// The router's signs of life beside the gateway line, when it could not
// be pinged.
Strings RouterLines(const Picture& p) {
  if (!p.echoUnmeasured()) return {};
  Strings lines = {p.neighbour};
  if (!p.routerDNS.empty()) lines.push_back(p.routerDNS);
  return lines;
}

Strings Concat(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Strings WithExamples(Strings lines, const Strings& examples) {
  for (size_t i = 0; i < examples.size() && i < kMaxExamples; ++i) lines.push_back(examples[i]);
  return lines;
}

std::string ResolverLine(const Picture::Resolver& res) {
  std::string name = base::AsciiLower(res.label) == "system" ? "System resolver" : res.label;
  std::string server = res.server == "system" || res.server.empty() ? "" : " (" + res.server + ")";
  if (res.named == 0) {
    return base::Format("%s%s: %d of %d lookups returned an address; last error: %s", name, server,
                        res.named, res.tried, res.lastError);
  }
  return base::Format("%s%s: %d of %d lookups returned an address, median %.1f ms", name, server,
                      res.named, res.tried, metrics::Percentile(res.durations, 50));
}

// The certificate every failed secure connection presented, when it was
// one and the same for every destination and named none of them.
struct Portal {
  std::string sha256;
  Strings names;
  Strings hosts;
};

std::optional<Portal> SameForeignCertificate(const model::Report& r) {
  Portal portal;
  std::set<std::string> hosts;
  // Adds the certificate `m` presented; false when it differs from the
  // others or names the host it came from.
  auto same = [&](const model::HTTPMeasurement& m) {
    if (portal.sha256.empty()) {
      portal.sha256 = m.PeerCertificateSHA256;
      portal.names = m.PeerCertificateNames;
    } else if (portal.sha256 != m.PeerCertificateSHA256) {
      return false;
    }
    std::string host = HostOfURL(m.URL);
    for (const auto& name : m.PeerCertificateNames) {
      if (CertificateNameCovers(name, host)) return false;
    }
    if (hosts.insert(host).second) portal.hosts.push_back(host);
    return true;
  };
  for (const auto& m : allHTTP(r)) {
    if (m.StatusCode > 0 || m.Error.empty()) return std::nullopt;  // something got through
    if (!m.PeerCertificateSHA256.empty() && !same(m)) return std::nullopt;
  }
  for (const auto& probe : r.RegionalProbes) {
    if (probe.Validation.Trusted) return std::nullopt;
  }
  // A probe whose secure handshake failed is one more site showing it.
  for (const auto& probe : r.RegionalProbes) {
    const auto& m = probe.HTTP;
    if (m.PeerCertificateSHA256.empty() || m.StatusCode > 0) continue;
    if (!same(m)) return std::nullopt;
  }
  // One destination alone could be a site with a broken certificate.
  if (portal.hosts.size() < 2) return std::nullopt;
  return portal;
}

// The first connectivity check that came back redirected or with other
// content, when no secure connection and no probe got through either.
const model::ConnectivityCheck* InterceptedCheck(const model::Report& r) {
  for (const auto& m : allHTTP(r)) {
    if (m.StatusCode > 0) return nullptr;
  }
  for (const auto& probe : r.RegionalProbes) {
    if (probe.Validation.Trusted) return nullptr;
  }
  for (const auto& c : r.ConnectivityChecks) {
    if (c.Outcome == model::kCheckRedirected || c.Outcome == model::kCheckOtherContent) return &c;
  }
  return nullptr;
}

model::Diagnosis CaptivePortal(std::string explanation, Strings evidence) {
  return diag("CAPTIVE_PORTAL", "GENERAL", "CRITICAL",
              "This network is waiting for you to sign in, or a proxy intercepts secure "
              "connections.",
              std::move(explanation), std::move(evidence),
              {"Guest, hotel or airport network waiting for sign-in",
               "Proxy or filter intercepting secure traffic"},
              {"Open a web browser and sign in on the network's page",
               "Do not trust this line's measurements until you have signed in",
               "Run the test again after signing in"});
}

// A network that intercepts plain web requests: the known answer did not
// come back.
std::optional<model::Diagnosis> InterceptedDiagnosis(const model::Report& r) {
  const auto* c = InterceptedCheck(r);
  if (!c) return std::nullopt;
  const bool redirected = c->Outcome == model::kCheckRedirected;
  Strings evidence = {
      base::Format("Plain web request to %s: expected %s; %s", c->URL, c->Expected, c->Detail)};
  if (auto portal = SameForeignCertificate(r)) {
    evidence.push_back(base::Format("Secure connections to %s all presented certificate SHA-256 %s",
                                    Join(portal->hosts, ", "), portal->sha256));
  }
  int64_t failed = 0, total = 0;
  for (const auto& m : allHTTP(r)) {
    if (NotAttempted(m.Error)) continue;
    ++total;
    failed += m.Error.empty() ? 0 : 1;
  }
  if (total > 0) {
    evidence.push_back(base::Format("%d of %d secure connections failed", failed, total));
  }
  return CaptivePortal(
      base::Format("A plain web request to an address whose answer is known came back %s, and no "
                   "secure connection got through. Guest, hotel and airport networks behave this "
                   "way until you sign in, and so do intercepting proxies. Measurements of the "
                   "line mean nothing until then.",
                   redirected ? "redirected to another page" : "with other content"),
      std::move(evidence));
}

}  // namespace

bool CertificateNameCovers(const std::string& pattern, const std::string& host) {
  std::string p = base::AsciiLower(pattern);
  if (p == host) return true;
  if (p.size() > 2 && p[0] == '*' && p[1] == '.') {
    size_t dot = host.find('.');
    return dot != std::string::npos && host.substr(dot) == p.substr(1);
  }
  return false;
}

bool NotAttempted(const std::string& error) {
  return error.rfind("not attempted:", 0) == 0;
}

Outage outageDiagnoses(const model::Report& r, const Thresholds& t) {
  Outage out;
  const Picture p = Look(r);
  if (p.echoUnmeasured()) out.RouterEvidence = RouterEvidence(p);
  const bool reached = !p.beyond.empty();
  auto add = [&](model::Diagnosis d) { out.Diagnoses.push_back(std::move(d)); };

  // No usable network at all.
  if (p.discoveryFailed && !reached) {
    const auto& n = r.Network;
    Strings evidence;
    if (!n.Error.empty()) evidence.push_back("Network discovery: " + n.Error);
    evidence.push_back(base::Format("Adapter %s, local address %s, default gateway %s",
                                    n.AdapterName.empty() ? "none" : n.AdapterName,
                                    n.LocalIPv4.empty() ? "none" : n.LocalIPv4,
                                    n.Gateway.empty() ? "none" : n.Gateway));
    add(diag("NO_NETWORK_CONNECTION", "LOCAL_NETWORK", "CRITICAL",
             "This computer has no working network connection.",
             "No active network adapter with a local address and a default gateway was found, so "
             "nothing beyond this computer could be reached.",
             std::move(evidence),
             {"Wi-Fi switched off or not connected", "Network cable unplugged",
              "Adapter disabled or without an address from the router"},
             {"Connect to your Wi-Fi network or plug in the network cable",
              "Restart the router if other devices cannot connect either"}));
    out.LineDown = out.GatewayDown = true;
    return out;
  }

  // The router itself does not answer, and nothing behind it does.
  if (!p.gateway.empty() && (p.echoIgnored() || p.echoUnmeasured()) && !p.gatewayWorks()) {
    add(diag(
        "GATEWAY_UNREACHABLE", "LOCAL_NETWORK", "CRITICAL",
        "Your router is not reachable from this computer.",
        p.echoUnmeasured()
            ? "Ping was not permitted for this program, so the router could not be asked "
              "directly, and nothing else showed it working: no traceroute hop and no DNS "
              "answer came from it, and nothing beyond it answered. The connection most likely "
              "breaks between this computer and the router."
            : "The default gateway answered none of the echo requests and nothing beyond it "
              "answered either, so the connection breaks between this computer and the router.",
        WithExamples(Concat(Concat({GatewayLine(p, r.PingStats)}, RouterLines(p)), {HopLine(p)}),
                     p.failures),
        {"Router switched off or restarting", "Weak Wi-Fi signal or the wrong network",
         "Faulty network cable or port"},
        {"Restart the router and check its lights", "Move closer to the router or connect by cable",
         "Check whether other devices can use the Internet"}));
    out.LineDown = out.GatewayDown = true;
    return out;
  }

  const bool echoBlocked = p.echoIgnored() && p.gatewayWorks();
  auto echoBlockedDiagnosis = [&] {
    out.EchoBlocked = true;
    Strings evidence = {GatewayLine(p, r.PingStats)};
    evidence.push_back(p.beyond.empty() ? HopLine(p) : "Answered through it: " + p.beyond.front());
    add(diag("GATEWAY_ECHO_BLOCKED", "LOCAL_NETWORK", "INFO",
             "Your router does not answer ping, but traffic through it works.",
             "The default gateway ignored every echo request while destinations beyond it "
             "answered. Many routers are set up this way: it is not a fault, but the router's own "
             "delay and loss could not be measured.",
             std::move(evidence), {"Router set to ignore echo requests"},
             {"Connect by cable and repeat the test if the local network seems slow"}));
  };

  // Plain web requests meet someone else's answer: whatever else fails,
  // the network is holding traffic back, not down.
  if (auto d = InterceptedDiagnosis(r)) {
    add(std::move(*d));
    out.LineDown = true;
    if (echoBlocked) echoBlockedDiagnosis();
    return out;
  }

  // The router works; nothing past the provider's side answers.
  if (!reached && p.attempted > 0 && !p.gateway.empty() && !SameForeignCertificate(r)) {
    add(diag("INTERNET_UNREACHABLE", "ROUTING", "CRITICAL",
             "Your router works, but the Internet cannot be reached through it.",
             "The local network and the gateway answer, but no destination beyond the provider's "
             "side answered: name servers, websites, probes and the traceroute target all failed. "
             "The connection is down beyond your router.",
             WithExamples(Concat(Concat({GatewayLine(p, r.PingStats)}, RouterLines(p)),
                                 {HopLine(p), base::Format("Destinations beyond the gateway "
                                                           "answering: none of %d tried",
                                                           p.attempted)}),
                          p.failures),
             {"Provider outage or line fault",
              "Router not connected to the provider (fibre, DSL or modem link down)",
              "Service suspended on the account"},
             {"Check the router's Internet or WAN light and restart the router",
              "Check the provider's outage notices from a mobile phone",
              "Report the fault to your provider with this report"}));
    out.LineDown = true;
    if (echoBlocked) echoBlockedDiagnosis();
    return out;
  }

  // Every secure connection lands on one foreign certificate.
  if (auto portal = SameForeignCertificate(r)) {
    Strings evidence = {
        base::Format("Secure connections to %s all presented certificate SHA-256 %s naming %s",
                     Join(portal->hosts, ", "), portal->sha256,
                     portal->names.empty() ? "no host" : Join(portal->names, ", "))};
    int64_t failed = 0;
    for (const auto& m : allHTTP(r)) failed += m.Error.empty() ? 0 : 1;
    evidence.push_back(base::Format("%d of %d secure connections failed verification", failed,
                                    static_cast<int64_t>(allHTTP(r).size())));
    add(diag("CAPTIVE_PORTAL", "GENERAL", "CRITICAL",
             "This network is waiting for you to sign in, or a proxy intercepts secure "
             "connections.",
             "Secure connections to every tested destination presented one and the same "
             "certificate, which names none of them, and nothing else got through. Guest, hotel "
             "and airport networks behave this way until you sign in, and so do intercepting "
             "proxies. Measurements of the line mean nothing until then.",
             std::move(evidence),
             {"Guest, hotel or airport network waiting for sign-in",
              "Proxy or filter intercepting secure traffic"},
             {"Open a web browser and sign in on the network's page",
              "Do not trust this line's measurements until you have signed in",
              "Run the test again after signing in"}));
    out.LineDown = true;
    if (echoBlocked) echoBlockedDiagnosis();
    return out;
  }

  // Addresses answer; names do not. Unless the local link loses packets:
  // then lost lookups are its doing, said by the local rule.
  const bool local_loss =
      r.PingStats.Received > 0 && r.PingStats.LossPercent >= t.LocalLossWarningPercent;
  const bool triedDNS = !p.resolvers.empty() && !local_loss;
  if (reached && triedDNS && !p.anyNames && !p.nameSuccess) {
    Strings evidence = {"Answered by address: " + p.beyond.front()};
    for (const auto& res : p.resolvers) evidence.push_back(ResolverLine(res));
    add(diag(
        "DNS_FAILURE", "DNS", "CRITICAL", "The Internet answers, but names cannot be looked up.",
        base::Format("Destinations reached by address answered, but none of the tested name "
                     "servers returned an address for %s. Websites and apps that use names "
                     "will not work.",
                     r.Config.DNSName.empty() ? std::string("the test name") : r.Config.DNSName),
        std::move(evidence),
        {"Name servers failing or unreachable", "Router's DNS forwarder failing",
         "DNS traffic blocked on this network"},
        {"Restart the router", "Report failing name lookups to your provider"}));
    out.NamesDown = true;
  } else if (triedDNS && base::AsciiLower(p.resolvers.front().label) == "system" &&
             p.resolvers.front().named == 0 && p.anyNames) {
    Strings evidence = {ResolverLine(p.resolvers.front())};
    Strings working;
    for (size_t i = 1; i < p.resolvers.size(); ++i) {
      const auto& res = p.resolvers[i];
      evidence.push_back(ResolverLine(res));
      if (res.named > 0) working.push_back(HostOfTarget(res.server));
    }
    std::string servers = Join(working, " and ");
    add(diag("SYSTEM_DNS_FAILURE", "DNS", "CRITICAL",
             "Your configured name server is failing; public name servers work.",
             "Every lookup through the system resolver failed while public resolvers returned "
             "addresses. Names will not resolve on this computer until the configured DNS "
             "servers answer or are replaced.",
             std::move(evidence),
             {"Router's DNS forwarder failing", "Provider's name servers down"},
             {base::Format("Set the DNS servers of this computer or the router to %s", servers),
              "Restart the router"}));
    out.NamesDown = true;
  }

  if (echoBlocked) echoBlockedDiagnosis();

  // One website fails while the line works.
  if (reached && !out.NamesDown) {
    for (const auto& m : allHTTP(r)) {
      if (m.Error.empty() || m.StatusCode > 0 || NotAttempted(m.Error)) continue;
      // Over a lossy local network a fetch that ran out of time says more
      // about the local network than about the website; a refusal or a
      // certificate failure still says something about the site.
      if (local_loss && IsTimeout(m.ErrorKind, m.Error)) continue;
      std::string id = webTargetID(m);
      Strings evidence = {base::Format("targetId=%s URL=%s error: %s", id, m.URL, m.Error)};
      for (const auto& t : r.TCPMeasurements) {
        if (t.TargetID == m.TargetID && !m.TargetID.empty()) {
          evidence.push_back(
              t.Error.empty() ? base::Format("TCP %s connected in %.1f ms", t.Target, t.DurationMS)
                              : base::Format("TCP %s: %s", t.Target, t.Error));
        }
      }
      evidence.push_back("Answered meanwhile: " + p.beyond.front());
      std::string host = HostOfURL(m.URL);
      add(diag(
          "WEBSITE_UNREACHABLE", "WEB_PERFORMANCE",
          m.TargetID == "custom-website" ? "POOR" : "WARNING",
          base::Format("%s could not be reached, while the Internet itself works.",
                       host.empty() ? m.URL : host),
          base::Format("The connection to %s failed (%s) although other destinations "
                       "answered normally. The problem is most likely at the website or on "
                       "its side of the path, not on your line.",
                       m.URL, m.Error),
          std::move(evidence),
          {"Website down or refusing connections", "Website blocking this network",
           "Mistyped address"},
          {"Check the address", "Try the website again later", "Check the website's status page"}));
    }
  }
  return out;
}

}  // namespace kestrovan::diagnosis
