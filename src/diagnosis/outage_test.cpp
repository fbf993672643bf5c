// Outage diagnoses on hand-made reports: a working line, then one break
// at a time, with the boundaries that separate a break from a bad day.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "diagnosis/diagnosis.h"
#include "diagnosis/diagnosis_internal.h"
#include "model/model.h"
#include "model/testing.h"
#include "testutil/testutil.h"

namespace kestrovan::diagnosis {
namespace {

using Strings = std::vector<std::string>;

// Keeps the order and any duplicates of the diagnoses, because the tests check rank as well as
// presence. Two broken sites must give the code WEBSITE_UNREACHABLE twice.
Strings Codes(const std::vector<model::Diagnosis>& ds) {
  Strings out;
  for (const auto& d : ds) out.push_back(d.Code);
  return out;
}

// With the defaults this is an answered lookup. A non-empty error makes a failed one, and a
// non-zero rcode with no error makes a reply that carried no address. The label "system" is what
// the helpers below use to tell the system resolver from the others.
model::DNSMeasurement Lookup(const std::string& label, const std::string& server,
                             const std::string& error = "", int64_t rcode = 0) {
  model::DNSMeasurement m;
  m.Target.Label = label;
  m.Target.Server = server;
  m.DurationMS = 12;
  m.Error = error;
  m.RCode = rcode;
  // An address is filled in only when there is neither an error nor an rcode. Tests that later set
  // Error on an answered lookup therefore leave this address in place unless they clear it
  // themselves.
  if (error.empty() && rcode == 0) m.Addresses = {"10.77.10.10"};
  return m;
}

// An empty ip stands for a hop that sent no answer, so Hop(2, "") keeps its place in the route
// while showing silence there.
model::TraceHop Hop(int64_t n, const std::string& ip) {
  model::TraceHop h;
  h.Hop = n;
  h.IP = ip;
  return h;
}

// A quick run on a working line: gateway, system and public resolver,
// one website by name, a TCP connect by address, a trace that arrives.
model::Report Working() {
  model::Report r;
  r.Config.DNSName = "www.example.com";
  r.Network.AdapterName = "wlan0";
  r.Network.LocalIPv4 = "192.168.77.10";
  r.Network.Gateway = "192.168.77.1";
  // The loss figure is not worked out from Sent and Received here. A case that lowers Received
  // also sets LossPercent by hand, so 7 of 10 goes with 30, and the two have to be kept in step.
  r.PingStats.Sent = 10;
  r.PingStats.Received = 10;
  r.PingStats.MedianMS = 2;
  // The lookups alternate, so r.DNS holds system entries at 0, 2 and 4 and public ones at 1, 3 and
  // 5. Cases that edit by index rely on this: entry 0 is a system lookup and the last entry is a
  // public one.
  for (int i = 0; i < 3; ++i) {
    r.DNS.push_back(Lookup("system", "system"));
    r.DNS.push_back(Lookup("Public resolver", "10.77.53.53:53"));
  }
  // The target is an address and not a name, so this connect still counts as working when every
  // resolver fails. That is what separates a DNS failure from a dead line in the cases below.
  model::TCPMeasurement tcp;
  tcp.Target = "10.77.10.10:443";
  tcp.TargetID = "lab-web";
  tcp.DurationMS = 9;
  r.TCPMeasurements = {tcp};
  model::HTTPMeasurement web;
  web.URL = "https://www.kestrovan.test/";
  web.TargetID = "lab-web";
  web.StatusCode = 200;
  web.TTFBMS = 40;
  web.TotalMS = 41;
  r.HTTPMeasurements = {web};
  model::TraceResult trace;
  trace.Target = "10.77.10.10";
  trace.Hops = {Hop(1, "192.168.77.1"), Hop(2, "10.77.0.1"), Hop(3, "10.77.10.10")};
  r.Traces = {trace};
  return r;
}

// Silences the public resolver, the TCP connect, the website and the hops past the router. The
// system lookups, the ping figures and the network data stay as they were, so a case that wants
// the system resolver dead too must also call SystemResolverFails or overwrite the errors. It
// writes to element 0 of the TCP, HTTP and trace lists, so a case must call it before clearing any
// of them.
void NoAnswerBeyond(model::Report& r) {
  for (auto& m : r.DNS) {
    if (m.Target.Label != "system") {
      m.Error = "read udp 10.77.53.53:53: i/o timeout";
      m.Addresses.clear();
    }
  }
  r.TCPMeasurements[0].Error = "dial tcp 10.77.10.10:443: i/o timeout";
  // The whole measurement is reset so that the 200 status and the timings of the working line do
  // not survive next to the new error.
  r.HTTPMeasurements[0] = {};
  r.HTTPMeasurements[0].URL = "https://www.kestrovan.test/";
  r.HTTPMeasurements[0].TargetID = "lab-web";
  r.HTTPMeasurements[0].Error =
      "GET https://www.kestrovan.test/: lookup www.kestrovan.test: no such host";
  // Hop 1 still answers from the gateway's address. Cases about a dead router must replace the
  // hops, or this answer would speak for the router.
  r.Traces[0].Hops = {Hop(1, "192.168.77.1"), Hop(2, ""), Hop(3, "")};
}

// Touches only the three system entries. The exact error text matters, since
// EvidenceASupportDeskCanActOn expects it back word for word as the last error.
void SystemResolverFails(model::Report& r) {
  for (auto& m : r.DNS) {
    if (m.Target.Label == "system") {
      m.Error = "lookup www.example.com: i/o timeout";
      m.Addresses.clear();
    }
  }
}

// The website by name failed before any response.
void WebFails(model::Report& r, const std::string& error) {
  // A zero status stands for no response at all. This differs from a 503, which still counts as a
  // website that was reached.
  r.HTTPMeasurements[0].StatusCode = 0;
  r.HTTPMeasurements[0].Error = error;
}

// Replaces the websites with two different hosts that failed verification with the same
// fingerprint, under a certificate name that covers neither. Cases start from this full portal
// picture and then change one detail to show that the verdict falls.
void Portal(model::Report& r, const std::string& sha) {
  r.HTTPMeasurements.clear();
  for (std::string host : {"www.kestrovan.test", "probe-dom.kestrovan.test"}) {
    model::HTTPMeasurement m;
    m.URL = "https://" + host + "/";
    m.Error = "GET " + m.URL + ": tls: certificate verification failed: self-signed certificate";
    m.PeerCertificateSHA256 = sha;
    m.PeerCertificateNames = {"portal.guest-wifi.invalid"};
    r.HTTPMeasurements.push_back(m);
  }
}

// A case is a name for the failure trace, an edit made to a fresh report, and the expected codes.
// ExpectFirst compares only the leading codes, while the ping-permission test uses the same field
// as the complete list.
struct Case {
  std::string name;
  std::function<void(model::Report&)> change;
  Strings first;  // the leading codes of the diagnoses; empty: no outage at all
};

// Each case changes a report made by `base`; its diagnoses must lead with
// the case's codes, and a case without codes must make no outage at all.
void ExpectFirst(const std::vector<Case>& cases, model::Report (*base)()) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::Report r = base();
    c.change(r);
    Strings codes = Codes(Evaluate(r));
    // The prefix is capped at the number of codes returned, so the iterator never runs past the
    // end. If one code comes back where two are expected, the shorter list simply fails the
    // comparison.
    EXPECT_EQ(Strings(codes.begin(), codes.begin() + std::min(codes.size(), c.first.size())),
              c.first);
    // With no expected codes the comparison above matches an empty list with an empty list and
    // proves nothing. The outage rules are therefore asked directly. Evaluate may still return
    // other codes for such a report, and they are printed if the check fails.
    if (c.first.empty()) {
      EXPECT_TRUE(outageDiagnoses(r, DefaultThresholds()).Diagnoses.empty())
          << ::testing::PrintToString(codes);
    }
  }
}

TEST(Outage, NamesTheBreakFirst) {
  const std::vector<Case> cases = {
      {"working line", [](model::Report&) {}, {}},
      {"discovery failed and nothing answered",
       [](model::Report& r) {
         // The whole network block is emptied, including the local address and the gateway, and
         // the zeroed ping figures mean no echo was sent. That is different from echoes that were
         // sent and lost.
         r.Network = {};
         r.Network.Error = "connect udp 1.1.1.1:53: network is unreachable";
         r.PingStats = {};
         NoAnswerBeyond(r);
         for (auto& m : r.DNS) m.Error = "network is unreachable";
         r.Traces[0].Hops.clear();
       },
       {"NO_NETWORK_CONNECTION"}},
      {"an address but no gateway, nothing answered",
       [](model::Report& r) {
         // Only the gateway is removed and the local address stays. NoAnswerBeyond leaves the
         // system lookups answered, so the case also requires that such answers do not hold back
         // the verdict.
         r.Network.Gateway.clear();
         r.PingStats = {};
         NoAnswerBeyond(r);
         r.Traces[0].Hops.clear();
       },
       {"NO_NETWORK_CONNECTION"}},
      {"gateway silent and nothing beyond",
       [](model::Report& r) {
         // Sent stays at 10, so these echoes were really asked and lost. Together with a trace in
         // which no hop answers, nothing is left to speak for the router, and the break is placed
         // at the gateway.
         r.PingStats.Received = 0;
         r.PingStats.LossPercent = 100;
         NoAnswerBeyond(r);
         for (auto& m : r.DNS) m.Error = "i/o timeout";
         r.Traces[0].Hops = {Hop(1, ""), Hop(2, "")};
       },
       {"GATEWAY_UNREACHABLE"}},
      {"gateway answers, nothing beyond: the last hop is named",
       [](model::Report& r) {
         NoAnswerBeyond(r);
         SystemResolverFails(r);
       },
       {"INTERNET_UNREACHABLE"}},
      {"gateway ignores echoes, the trace stops past it, nothing answers",
       [](model::Report& r) {
         NoAnswerBeyond(r);
         SystemResolverFails(r);
         r.PingStats.Received = 0;
         r.PingStats.LossPercent = 100;
         // Hop 1 is silent but hop 2 answers, and a reply from past the router can only have come
         // through it. The router is therefore forwarding and merely ignores echoes, so the break
         // lies further out and the blocked echoes are reported second.
         r.Traces[0].Hops = {Hop(1, ""), Hop(2, "10.77.0.1"), Hop(3, "")};
       },
       {"INTERNET_UNREACHABLE", "GATEWAY_ECHO_BLOCKED"}},
      {"gateway ignores echoes but returns the trace's expired probes",
       [](model::Report& r) {
         // Hop 1 keeps the gateway's address from NoAnswerBeyond. That one reply is enough to show
         // a live router although all 10 echoes were lost.
         NoAnswerBeyond(r);
         SystemResolverFails(r);
         r.PingStats.Received = 0;
         r.PingStats.LossPercent = 100;
       },
       {"INTERNET_UNREACHABLE", "GATEWAY_ECHO_BLOCKED"}},
      {"gateway ignores echoes, traffic through it works",
       [](model::Report& r) {
         r.PingStats.Received = 0;
         r.PingStats.LossPercent = 100;
       },
       {"GATEWAY_ECHO_BLOCKED"}},
      {"gateway answers one echo in ten: not blocked, a local problem",
       [](model::Report& r) {
         // One reply in ten proves that the gateway does answer echoes, so the 90 percent loss is
         // real loss on the local link and not a filter. This is the boundary with the case above,
         // where none came back.
         r.PingStats.Received = 1;
         r.PingStats.LossPercent = 90;
       },
       {"LOCAL_NETWORK_PROBLEM"}},
      {"every resolver silent, addresses answer",
       [](model::Report& r) {
         SystemResolverFails(r);
         for (auto& m : r.DNS) {
           m.Error = "i/o timeout";
           m.Addresses.clear();
         }
         WebFails(r, "lookup www.kestrovan.test: i/o timeout");
       },
       {"DNS_FAILURE"}},
      {"resolvers answer that the name does not exist",
       [](model::Report& r) {
         // There is no error text here, only an rcode and no address. The resolvers did reply, yet
         // a reply without an address counts as a failed lookup just as silence does.
         for (auto& m : r.DNS) {
           m.RCode = 3;
           m.Addresses.clear();
         }
         WebFails(r, "lookup www.kestrovan.test: no such host");
       },
       {"DNS_FAILURE"}},
      {"a resolver reached by address that refuses shows the path works",
       [](model::Report& r) {
         NoAnswerBeyond(r);
         SystemResolverFails(r);
         // These lookups fail too, but the reply code and the raw response show that a server
         // outside did answer. That is enough to rule out INTERNET_UNREACHABLE although TCP, the
         // website and the trace are all silent.
         for (auto& m : r.DNS) {
           if (m.Target.Label == "system") continue;
           m.Error = "read udp 10.77.53.53:53: server answered SERVFAIL";
           m.RCode = 2;
           m.RawResponseHex = "12348182";
         }
       },
       {"DNS_FAILURE"}},
      {"one answer among failures is not a DNS failure",
       [](model::Report& r) {
         SystemResolverFails(r);
         // The bound stops one short of the end, so of six entries 0 to 4 fail and entry 5, a
         // public lookup, keeps its answer. One answer from a resolver other than the system's
         // moves the verdict from all DNS to the system resolver alone.
         for (size_t i = 0; i + 1 < r.DNS.size(); ++i) r.DNS[i].Error = "i/o timeout";
         WebFails(r, "lookup www.kestrovan.test: i/o timeout");
       },
       {"SYSTEM_DNS_FAILURE"}},
      {"only the system resolver fails",
       [](model::Report& r) { SystemResolverFails(r); },
       {"SYSTEM_DNS_FAILURE"}},
      {"lookups lost on a lossy local link are the link's doing",
       [](model::Report& r) {
         // The same failed lookups as in the case before, now with 3 of 10 echoes lost. Loss on
         // the local link explains missing DNS replies, so the outage rules must not blame the
         // resolver.
         SystemResolverFails(r);
         r.PingStats.Received = 7;
         r.PingStats.LossPercent = 30;
       },
       {}},
      {"names lost everywhere on a lossy local link too",
       [](model::Report& r) {
         for (auto& m : r.DNS) m.Error = "i/o timeout";
         WebFails(r, "lookup www.kestrovan.test: i/o timeout");
         r.PingStats.Received = 7;
         r.PingStats.LossPercent = 30;
       },
       {}},
      {"one system answer among failures is no system failure",
       [](model::Report& r) {
         SystemResolverFails(r);
         // Entry 0 is a system lookup, so 1 of 3 now answers. A resolver that answers even once is
         // not reported as failing.
         r.DNS[0] = Lookup("system", "system");
       },
       {}},
      {"every secure connection shows one foreign certificate",
       [](model::Report& r) {
         Portal(r, "ab12");
         r.TCPMeasurements[0].Error.clear();
       },
       {"CAPTIVE_PORTAL"}},
      {"two different bad certificates are two broken sites, not a portal",
       [](model::Report& r) {
         Portal(r, "ab12");
         // Only the fingerprint of the second site changes. Without one shared certificate each
         // site is judged on its own, which is why the code is expected twice.
         r.HTTPMeasurements[1].PeerCertificateSHA256 = "cd34";
       },
       {"WEBSITE_UNREACHABLE", "WEBSITE_UNREACHABLE"}},
      {"a certificate that names the site is no portal",
       [](model::Report& r) {
         Portal(r, "ab12");
         r.HTTPMeasurements[0].PeerCertificateNames = {"*.kestrovan.test"};
       },
       {"WEBSITE_UNREACHABLE", "WEBSITE_UNREACHABLE"}},
      {"the website asked for refuses connections",
       [](model::Report& r) {
         // The new website is added to the working one, so the report holds both an answer and a
         // refusal. The line is plainly up, and only the refusing site is named.
         model::HTTPMeasurement m;
         m.URL = "https://closed.kestrovan.test/";
         m.TargetID = "custom-website";
         m.Error = "GET https://closed.kestrovan.test/: connect: connection refused";
         r.HTTPMeasurements.push_back(m);
       },
       {"WEBSITE_UNREACHABLE"}},
      {"measurements not attempted are no evidence that nothing answers",
       [](model::Report& r) {
         NoAnswerBeyond(r);
         SystemResolverFails(r);
         // The traces are cleared after NoAnswerBeyond, which writes to the first of them. With
         // the public lookups removed as well, only timed-out system lookups and entries marked as
         // not attempted remain, and neither shows that the Internet is silent.
         r.Traces.clear();
         r.TCPMeasurements[0].Error = "not attempted: the system resolver answered no lookup";
         r.HTTPMeasurements[0].Error = "not attempted: the system resolver answered no lookup";
         r.DNS.erase(std::remove_if(r.DNS.begin(), r.DNS.end(),
                                    [](const auto& m) { return m.Target.Label != "system"; }),
                     r.DNS.end());
       },
       {}},
      {"over a lossy local network a website that timed out is not blamed",
       [](model::Report& r) {
         // With 2 of 10 echoes lost, a request that timed out may have been hit by that loss. The
         // site gets no diagnosis of its own, and only the local problem is reported first.
         r.PingStats.Received = 8;
         r.PingStats.LossPercent = 20;
         model::HTTPMeasurement m;
         m.URL = "https://kestrovan.test/";
         m.Error = "GET https://kestrovan.test/: timeout: no complete response within 3s";
         r.HTTPMeasurements.push_back(m);
       },
       {"LOCAL_NETWORK_PROBLEM"}},
      {"over a lossy local network a refusal is still the website's",
       [](model::Report& r) {
         // The loss is the same as in the timeout case, but a refusal is an answer that came back
         // from the other side. Lost packets cannot produce it, so the website is blamed and ranks
         // ahead of the local problem.
         r.PingStats.Received = 8;
         r.PingStats.LossPercent = 20;
         model::HTTPMeasurement m;
         m.URL = "https://closed.kestrovan.test/";
         m.TargetID = "custom-website";
         m.Error = "GET https://closed.kestrovan.test/: connect: connection refused";
         r.HTTPMeasurements.push_back(m);
       },
       {"WEBSITE_UNREACHABLE", "LOCAL_NETWORK_PROBLEM"}},
      {"with a kind recorded, a refusal is the website's whatever words its address holds",
       [](model::Report& r) {
         r.PingStats.Received = 8;
         r.PingStats.LossPercent = 20;
         model::HTTPMeasurement m;
         // The address contains both "timeout" and "deadline-exceeded", and the error text repeats
         // it. A search for such words would take this refusal for a timeout, so the recorded kind
         // has to win over the text.
         m.URL = "https://timeout.kestrovan.test/deadline-exceeded";
         m.TargetID = "custom-website";
         m.Error = "GET " + m.URL + ": connect: connection refused";
         m.ErrorKind = "REFUSED";
         r.HTTPMeasurements.push_back(m);
       },
       {"WEBSITE_UNREACHABLE", "LOCAL_NETWORK_PROBLEM"}},
      {"with a kind recorded, a timeout is the lossy link's whatever its text says",
       [](model::Report& r) {
         r.PingStats.Received = 8;
         r.PingStats.LossPercent = 20;
         model::HTTPMeasurement m;
         m.URL = "https://kestrovan.test/";
         // The reverse of the case above: the text never says timeout, and only the recorded kind
         // does. The site must still be spared because of the lossy link.
         m.Error = "GET https://kestrovan.test/: no complete response within 3s";
         m.ErrorKind = "TIMED_OUT";
         r.HTTPMeasurements.push_back(m);
       },
       {"LOCAL_NETWORK_PROBLEM"}},
      {"a website answering 503 is reached",
       [](model::Report& r) { r.HTTPMeasurements[0].StatusCode = 503; },
       {}},
  };
  ExpectFirst(cases, Working);
}

// The evidence of ICMP_NOT_PERMITTED is expected to contain this text unchanged, so any edit here
// is checked against what the diagnosis prints.
constexpr const char* kRefused =
    "ICMP initialization failed: ping is not permitted for this user (group 1000 is outside "
    "net.ipv4.ping_group_range \"1 0\" and the program lacks CAP_NET_RAW)";
constexpr const char* kRemedy =
    "Allow ping for every user with: sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"";

// What a run by a user who may not ping records: no echo was sent, every
// series says why, and the run noted the remedy.
void NoPingPermission(model::Report& r) {
  // This address is the one named in the expected line about latency that was not measured, idle
  // and under load.
  r.LoadedLatency.Idle.Target = "10.77.10.10";
  model::testing::RefusePing(r, kRefused, kRemedy);
}

// The router's row in the neighbour table, as discovery stores it.
void RouterNeighbour(model::Report& r, bool resolved) {
  model::LocalDevice d;
  d.IPAddresses = {"192.168.77.1"};
  d.MACAddress = "02:00:00:77:00:01";
  d.DiscoveryMethods = {"WINDOWS_ARP_NEIGHBOR"};
  // A false value stands for a neighbour entry that exists but failed to resolve. Having no entry
  // at all is a separate situation, which the cases get by not calling this helper.
  d.Reachable = resolved;
  d.TrustState = "GATEWAY";
  r.LocalDevices = {d};
}

TEST(Outage, WithoutPingPermissionTheRouterIsJudgedByOtherEvidence) {
  const std::vector<Case> cases = {
      {"healthy line: neighbour entry, DNS through the router, websites answer",
       [](model::Report& r) {
         NoPingPermission(r);
         RouterNeighbour(r, true);
         r.Network.DNSServers = {"192.168.77.1"};
       },
       {"NO_OBVIOUS_FAULT", "ICMP_NOT_PERMITTED"}},
      {"healthy line where only the traffic through it shows the router",
       [](model::Report& r) {
         NoPingPermission(r);
         // The resolver is on the loopback address, so answered lookups say nothing about the
         // router here, and there is no neighbour entry either. The router is vouched for by what
         // passed through it.
         r.Network.DNSServers = {"127.0.0.53"};
       },
       {"NO_OBVIOUS_FAULT", "ICMP_NOT_PERMITTED"}},
      {"down beyond the router, whose traceroute hop answers",
       [](model::Report& r) {
         NoPingPermission(r);
         NoAnswerBeyond(r);
         SystemResolverFails(r);
       },
       {"INTERNET_UNREACHABLE", "ICMP_NOT_PERMITTED"}},
      {"down beyond the router, no traceroute: the router's DNS port refuses",
       [](model::Report& r) {
         NoPingPermission(r);
         NoAnswerBeyond(r);
         r.Traces.clear();
         r.Network.DNSServers = {"192.168.77.1"};
         // The router is the configured DNS server, so a SERVFAIL on a system lookup is a reply
         // from the router itself. The lookup fails, yet the router is shown to be alive and the
         // break is placed beyond it.
         for (auto& m : r.DNS) {
           if (m.Target.Label != "system") continue;
           m.Error = "lookup www.example.com: server answered SERVFAIL";
           m.RCode = 2;
           m.Addresses.clear();
         }
       },
       {"INTERNET_UNREACHABLE", "ICMP_NOT_PERMITTED"}},
      {"down beyond the router, no traceroute: its resolved neighbour entry shows it",
       [](model::Report& r) {
         NoPingPermission(r);
         NoAnswerBeyond(r);
         SystemResolverFails(r);
         // With no trace to ask, the resolved neighbour entry is the evidence left for a live
         // router. The order matters, because NoAnswerBeyond writes to the first trace.
         r.Traces.clear();
         RouterNeighbour(r, true);
       },
       {"INTERNET_UNREACHABLE", "ICMP_NOT_PERMITTED"}},
      {"router gone: no hop, no DNS answer from it, no neighbour entry",
       [](model::Report& r) {
         NoPingPermission(r);
         NoAnswerBeyond(r);
         for (auto& m : r.DNS) m.Error = "i/o timeout";
         r.Network.DNSServers = {"192.168.77.1"};
         r.Traces[0].Hops = {Hop(1, ""), Hop(2, "")};
       },
       {"GATEWAY_UNREACHABLE", "ICMP_NOT_PERMITTED"}},
      {"router gone: an old neighbour entry does not outweigh a silent traceroute",
       [](model::Report& r) {
         NoPingPermission(r);
         NoAnswerBeyond(r);
         for (auto& m : r.DNS) m.Error = "i/o timeout";
         r.Traces[0].Hops = {Hop(1, ""), Hop(2, "")};
         // The neighbour table was read before the test, so a resolved entry may be out of date. A
         // traceroute made during the run in which even hop 1 is silent counts for more.
         RouterNeighbour(r, true);
       },
       {"GATEWAY_UNREACHABLE", "ICMP_NOT_PERMITTED"}},
      {"router gone, no traceroute made, its neighbour entry failed",
       [](model::Report& r) {
         NoPingPermission(r);
         NoAnswerBeyond(r);
         for (auto& m : r.DNS) m.Error = "i/o timeout";
         r.Traces.clear();
         // Compared with the earlier case without a traceroute, only the state of the neighbour
         // entry differs. Resolved puts the break beyond the router, and failed puts it at the
         // router.
         RouterNeighbour(r, false);
       },
       {"GATEWAY_UNREACHABLE", "ICMP_NOT_PERMITTED"}},
      {"names fail while addresses answer: DNS, not the router",
       [](model::Report& r) {
         NoPingPermission(r);
         for (auto& m : r.DNS) {
           m.Error = "i/o timeout";
           m.Addresses.clear();
         }
         WebFails(r, "lookup www.kestrovan.test: i/o timeout");
       },
       {"DNS_FAILURE", "ICMP_NOT_PERMITTED"}},
      {"an old report whose router answered no echo, with nothing else answering",
       [](model::Report& r) {
         // NoPingPermission is not called here: 10 echoes were sent and lost. No
         // ICMP_NOT_PERMITTED follows, and the resolved neighbour entry cannot outweigh the silent
         // echoes and the silent trace.
         r.PingStats.Received = 0;
         r.PingStats.Lost = 10;
         r.PingStats.LossPercent = 100;
         NoAnswerBeyond(r);
         for (auto& m : r.DNS) m.Error = "i/o timeout";
         r.Traces[0].Hops = {Hop(1, ""), Hop(2, "")};
         RouterNeighbour(r, true);
       },
       {"GATEWAY_UNREACHABLE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::Report r = Working();
    c.change(r);
    Strings codes = Codes(Evaluate(r));
    // Unlike ExpectFirst, this compares the complete list, so an extra diagnosis fails the case.
    // It would catch a verdict on the router's quality, such as LOCAL_NETWORK_HEALTHY, made
    // without any ping figures.
    EXPECT_EQ(codes, c.first);
  }
}

TEST(Outage, WithoutPingPermissionTheDiagnosesSayWhatWasNotMeasured) {
  model::Report r = Working();
  NoPingPermission(r);
  r.Network.DNSServers = {"192.168.77.1"};
  auto ds = Evaluate(r);
  ASSERT_EQ(ds.back().Code, "ICMP_NOT_PERMITTED");
  // This refers into ds, which is assigned again further down. It must not be used after that
  // assignment.
  const auto& d = ds.back();
  EXPECT_EQ(d.Severity, "INFO");
  EXPECT_EQ(d.Category, "GENERAL");
  // The match is exact and in order. The 9.0 ms comes from the DurationMS of 9 that Working gives
  // its TCP connect, so a change to that helper changes this text.
  EXPECT_THAT(d.Evidence, ::testing::ElementsAre(
                              kRefused,
                              "Not measured: the router's delay and loss (192.168.77.1); latency "
                              "to 10.77.10.10 idle and under load",
                              "The router was judged by other evidence instead: traffic through "
                              "it worked (TCP 10.77.10.10:443 connected in 9.0 ms)"));
  EXPECT_THAT(d.RecommendedNextChecks,
              ::testing::ElementsAre(
                  kRemedy, "Run the test again afterwards to measure the router's delay and loss"));

  // The break, when there is one, shows what was and was not asked of the router.
  NoAnswerBeyond(r);
  // Only the error is written, so the system lookups still hold the address from Working. The
  // expected "0 of 3 lookups answered" shows that an error outweighs a leftover address, and the 3
  // are the system entries alone.
  for (auto& m : r.DNS) m.Error = "i/o timeout";
  r.Traces[0].Hops = {Hop(1, ""), Hop(2, "")};
  ds = Evaluate(r);
  ASSERT_EQ(ds.front().Code, "GATEWAY_UNREACHABLE");
  EXPECT_THAT(ds.front().Evidence,
              ::testing::IsSupersetOf(
                  {std::string("Gateway 192.168.77.1: echo requests not measured: ") + kRefused,
                   std::string("Neighbour table before the test: no entry for 192.168.77.1"),
                   std::string("DNS through the router (192.168.77.1): 0 of 3 lookups answered; "
                               "last error: i/o timeout"),
                   std::string("Traceroute to 10.77.10.10: no hop answered")}));
  EXPECT_THAT(ds.front().TechnicalExplanation,
              ::testing::HasSubstr("Ping was not permitted for this program"));
  // A report without the run's note still knows why from its series.
  r.UnavailableReasons.clear();
  ds = Evaluate(r);
  EXPECT_EQ(ds.back().RecommendedNextChecks,
            Strings{"Run the test again afterwards to measure the router's delay and loss"});
}

TEST(Outage, EvidenceASupportDeskCanActOn) {
  model::Report r = Working();
  NoAnswerBeyond(r);
  SystemResolverFails(r);
  auto ds = Evaluate(r);
  ASSERT_EQ(ds.front().Code, "INTERNET_UNREACHABLE");
  EXPECT_EQ(ds.front().Severity, "CRITICAL");
  EXPECT_EQ(ds.front().Confidence, "HIGH");
  // The figures come from the helpers: 10 of 10 and a median of 2 from Working, and hop 1 from
  // NoAnswerBeyond. Further evidence lines are allowed, and the order is free.
  EXPECT_THAT(ds.front().Evidence,
              ::testing::IsSupersetOf(
                  {"Gateway 192.168.77.1: 10 of 10 echo requests answered, median 2.0 ms",
                   "Traceroute to 10.77.10.10: last answering hop 1, 192.168.77.1 (your router)"}));
  // The local rule still speaks for the router; nothing judges the dead line's quality.
  EXPECT_THAT(Codes(ds), ::testing::ElementsAre("INTERNET_UNREACHABLE", "LOCAL_NETWORK_HEALTHY"));

  r = Working();
  SystemResolverFails(r);
  ds = Evaluate(r);
  ASSERT_EQ(ds.front().Code, "SYSTEM_DNS_FAILURE");
  // The advice names the server whose lookups did answer in this report, the public resolver from
  // Working, with the port left off because DNS settings take an address.
  EXPECT_EQ(ds.front().RecommendedNextChecks.front(),
            "Set the DNS servers of this computer or the router to 10.77.53.53");
  EXPECT_EQ(ds.front().Evidence.front(),
            "System resolver: 0 of 3 lookups returned an address; last error: lookup "
            "www.example.com: i/o timeout");
}

TEST(Outage, EchoBlockingGatewayIsNotALocalProblem) {
  model::Report r = Working();
  r.PingStats.Received = 0;
  r.PingStats.Lost = 10;
  r.PingStats.LossPercent = 100;
  model::RegionalProbeResult probe;
  probe.Validation.Trusted = true;
  r.RegionalProbes = {probe};
  auto codes = Codes(Evaluate(r));
  EXPECT_EQ(codes.front(), "GATEWAY_ECHO_BLOCKED");
  // The first code alone is not enough. These two must be absent from the whole list, since 100
  // percent echo loss would otherwise be read as a bad local link or as a reason to doubt the
  // trusted probe.
  for (const char* wrong : {"LOCAL_NETWORK_PROBLEM", "REGIONAL_CONFIDENCE_REDUCED"}) {
    EXPECT_THAT(codes, ::testing::Not(::testing::Contains(wrong)));
  }
}

TEST(Outage, LocalLossExplainsSlowFirstBytes) {
  model::Report r = Working();
  // The first byte takes 900 ms and the rest only 1 ms more, so the wait is almost all before the
  // response begins. On a line without loss this is put down to the server.
  r.HTTPMeasurements[0].TTFBMS = 900;
  r.HTTPMeasurements[0].TotalMS = 901;
  EXPECT_THAT(Codes(Evaluate(r)), ::testing::Contains("DESTINATION_SERVER_DELAY"));

  // The website's timings stay at 900 and 901, and only one lost echo in ten is new. That loss can
  // force retransmissions that delay the first byte, so the server is no longer blamed.
  r.PingStats.Received = 9;
  r.PingStats.LossPercent = 10;
  auto ds = Evaluate(r);
  EXPECT_THAT(Codes(ds), ::testing::Not(::testing::Contains("DESTINATION_SERVER_DELAY")));
  ASSERT_EQ(ds.front().Code, "LOCAL_NETWORK_PROBLEM");
  EXPECT_THAT(ds.front().TechnicalExplanation,
              ::testing::HasSubstr("Web timings were disturbed by this local loss"));

  // Jitter alone does not retransmit: the website is still blamed.
  r.PingStats.LossPercent = 0;
  r.PingStats.Received = 10;
  r.PingStats.JitterMS = 15;
  EXPECT_THAT(Codes(Evaluate(r)), ::testing::Contains("DESTINATION_SERVER_DELAY"));
}

// A report saved before errors carried kinds: its texts alone decide, as
// they always did (a word of the address included), and saving it again
// adds no kinds.
TEST(Outage, AReportWithoutErrorKindsIsJudgedAsBefore) {
  auto data = base::ReadFile(testutil::TestData("lossy_wifi_before_kinds.json"));
  ASSERT_TRUE(data.ok()) << data.error().message();
  auto decoded = model::DecodeSavedReport(data.value());
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  model::Report r = std::move(decoded).value();
  // The steps below write to elements 1 and 2, so the test stops here if the saved report does not
  // hold exactly three websites.
  ASSERT_EQ(r.HTTPMeasurements.size(), 3u);
  EXPECT_EQ(model::EncodeReport(r).find("error_kind"), std::string::npos);

  // Collects summaries and not codes, because the summary names the host and the test has to know
  // which site was blamed.
  auto unreachable = [](const std::vector<model::Diagnosis>& ds) {
    Strings sites;
    for (const auto& d : ds) {
      if (d.Code == "WEBSITE_UNREACHABLE") sites.push_back(d.Summary);
    }
    return sites;
  };
  auto before = Evaluate(r);
  EXPECT_EQ(Codes(before).front(), "LOCAL_NETWORK_PROBLEM");
  EXPECT_THAT(unreachable(before), ::testing::IsEmpty());

  // The same failures recorded with their kinds: the refusal is the site's.
  r.HTTPMeasurements[1].ErrorKind = "REFUSED";
  // The refusal at index 1 becomes the site's fault, while the timeout at index 2 stays excused by
  // the lossy link. Exactly one site may therefore be listed, where the text alone had listed
  // none.
  r.HTTPMeasurements[2].ErrorKind = "TIMED_OUT";
  EXPECT_THAT(unreachable(Evaluate(r)),
              ::testing::ElementsAre(
                  "timeout.kestrovan.test could not be reached, while the Internet itself works."));
}

TEST(Outage, EmptyReportIsNoOutage) {
  // A default report has no gateway, no address and no measurements. Nothing was tried, so this
  // must not be taken for a missing network connection.
  EXPECT_TRUE(outageDiagnoses(model::Report{}, DefaultThresholds()).Diagnoses.empty());
  EXPECT_THAT(Codes(Evaluate(model::Report{})), ::testing::ElementsAre("NO_OBVIOUS_FAULT"));
}

}  // namespace
}  // namespace kestrovan::diagnosis

namespace kestrovan::diagnosis {
namespace {

// Names stopped resolving and the targets file measures nothing by
// address: every lookup through the system resolver timed out, the website
// by name and the trace by name were not attempted. What remains is what
// the run checked by address on its own.
model::Report NamesDownNothingByAddress() {
  model::Report r = Working();
  r.DNS.clear();
  for (int i = 0; i < 2; ++i) {
    r.DNS.push_back(Lookup("system", "system", "lookup www.example.com: i/o timeout"));
  }
  const std::string skipped = "not attempted: the system resolver answered no lookup in this run";
  // The target becomes a name, so the connect needed DNS and could not be tried. Together with the
  // website and the trace this leaves no entry that tested an address, which the checks added by
  // each case then supply.
  r.TCPMeasurements[0].Target = "www.kestrovan.test:443";
  r.TCPMeasurements[0].Error = skipped;
  r.HTTPMeasurements[0] = {};
  r.HTTPMeasurements[0].URL = "https://www.kestrovan.test/";
  r.HTTPMeasurements[0].Error = skipped;
  r.Traces[0] = {};
  r.Traces[0].Target = "www.kestrovan.test";
  r.Traces[0].Error = skipped;
  // The only DNS server is the router, so by default no resolver lies beyond it. Cases that need
  // one outside replace this list.
  r.Network.DNSServers = {"192.168.77.1"};
  return r;
}

// Builds one reachability check with the wording the evidence later quotes. A silent echo is
// described in Detail and leaves Error empty, while a failed connect fills Error, so Answered is
// the field that tells success from failure.
model::ReachabilityCheck Check(const std::string& kind, const std::string& address, bool answered,
                               const std::string& source = model::kReachDNSServer) {
  model::ReachabilityCheck c;
  c.Kind = kind;
  c.Address = address;
  c.Port = kind == model::kReachTCP ? 53 : 0;
  c.Source = source;
  c.Answered = answered;
  if (answered) {
    c.AnsweredBy = address;
    c.Detail = kind == model::kReachEcho ? "2 of 2 echo requests answered, fastest in 12.0 ms"
                                         : "connected in 12.0 ms";
  } else if (kind == model::kReachEcho) {
    c.Detail = "none of 2 echo requests answered";
  } else {
    c.Error = "dial tcp " + address + ":53: i/o timeout";
  }
  return c;
}

// The echo and the DNS-port connect of one address.
void Checked(model::Report& r, const std::string& address, bool echo, bool tcp,
             const std::string& source = model::kReachDNSServer) {
  r.ReachabilityChecks.push_back(Check(model::kReachEcho, address, echo, source));
  r.ReachabilityChecks.push_back(Check(model::kReachTCP, address, tcp, source));
}

// The trace the run makes to a resolver's address, kept with the traces.
void TracedTo(model::Report& r, const std::string& address, bool arrives) {
  model::TraceResult t;
  t.Target = address;
  t.Hops = {Hop(1, "192.168.77.1"), Hop(2, arrives ? "10.77.0.1" : ""),
            Hop(3, arrives ? address : "")};
  r.Traces.push_back(t);
  model::ReachabilityCheck c;
  c.Kind = model::kReachTrace;
  c.Address = address;
  c.Answered = arrives;
  if (arrives) c.AnsweredBy = address;
  c.Detail = arrives ? "reached " + address + " at hop 3"
                     : "did not arrive; last answering hop 1, 192.168.77.1";
  r.ReachabilityChecks.push_back(c);
}

TEST(Outage, ChecksByAddressTellDNSFromTheInternet) {
  const std::vector<Case> cases = {
      {"names down, nothing checked: no verdict either way", [](model::Report&) {}, {}},
      {"the provider's resolver from discovery answers echo and its DNS port",
       [](model::Report& r) {
         r.Network.DNSServers = {"10.77.53.53"};
         Checked(r, "10.77.53.53", true, true);
         TracedTo(r, "10.77.53.53", true);
       },
       {"DNS_FAILURE"}},
      {"a listed resolver's lookups time out but the host answers echo",
       [](model::Report& r) {
         for (int i = 0; i < 2; ++i) {
           r.DNS.push_back(
               Lookup("ISP resolver", "10.77.53.53:53", "read udp 10.77.53.53:53: i/o timeout"));
         }
         // The echo answers and the DNS port does not. One sign of life from an address beyond the
         // router is enough to show that the Internet works and the resolver does not.
         Checked(r, "10.77.53.53", true, false, model::kReachTargetResolver);
       },
       {"DNS_FAILURE"}},
      {"a listed resolver answers while the system resolver does not",
       [](model::Report& r) {
         r.DNS.push_back(Lookup("ISP resolver", "10.77.53.53:53"));
         r.DNS.push_back(Lookup("ISP resolver", "10.77.53.53:53"));
         Checked(r, "10.77.53.53", true, true, model::kReachTargetResolver);
       },
       {"SYSTEM_DNS_FAILURE"}},
      {"only the DNS port answers (echo filtered)",
       [](model::Report& r) {
         r.Network.DNSServers = {"10.77.53.53"};
         Checked(r, "10.77.53.53", false, true);
       },
       {"DNS_FAILURE"}},
      {"everything beyond the router silent",
       [](model::Report& r) {
         r.Network.DNSServers = {"10.77.53.53"};
         Checked(r, "10.77.53.53", false, false);
         TracedTo(r, "10.77.53.53", false);
       },
       {"INTERNET_UNREACHABLE"}},
      {"a resolver that is the router answers; nothing beyond does",
       [](model::Report& r) {
         r.Network.DNSServers = {"192.168.77.1", "10.77.53.53"};
         Checked(r, "192.168.77.1", true, true);
         Checked(r, "10.77.53.53", false, false);
       },
       {"INTERNET_UNREACHABLE"}},
      {"the router listed as a resolver answers its lookups; nothing beyond does",
       [](model::Report& r) {
         // An rcode of 2 with no error is a reply without an address. It proves that a packet came
         // back, but from the router, so it does not count as an answer from the Internet.
         r.DNS.push_back(Lookup("Router", "192.168.77.1:53", "", 2));
         Checked(r, "10.77.53.53", false, false, model::kReachTargetResolver);
       },
       {"INTERNET_UNREACHABLE"}},
      {"the router alone answers: nothing beyond it was asked",
       [](model::Report& r) { Checked(r, "192.168.77.1", true, true); },
       {}},
      {"a filter box on the home network answers; nothing beyond does",
       [](model::Report& r) {
         // This resolver shares the home network with the computer, so its answers are as local as
         // the router's although it is not the gateway.
         r.Network.DNSServers = {"192.168.77.5", "10.77.53.53"};
         Checked(r, "192.168.77.5", true, true);
         Checked(r, "10.77.53.53", false, false);
       },
       {"INTERNET_UNREACHABLE"}},
      {"checks not attempted are no evidence",
       [](model::Report& r) {
         auto c = Check(model::kReachEcho, "10.77.53.53", false);
         // The added error marks the echo as never sent. The check still has Answered set to
         // false, and counting it as silence would wrongly give INTERNET_UNREACHABLE.
         c.Error = "not attempted: ping is not permitted";
         r.ReachabilityChecks = {c};
       },
       {}},
  };
  ExpectFirst(cases, NamesDownNothingByAddress);

  // The evidence names what answered, and what was tried when nothing did.
  model::Report r = NamesDownNothingByAddress();
  r.Network.DNSServers = {"10.77.53.53"};
  Checked(r, "10.77.53.53", true, true);
  auto ds = Evaluate(r);
  ASSERT_EQ(ds.front().Code, "DNS_FAILURE");
  EXPECT_EQ(ds.front().Evidence.front(),
            "Answered by address: Echo to 10.77.53.53: 2 of 2 echo requests answered, fastest in "
            "12.0 ms");
  r = NamesDownNothingByAddress();
  r.Network.DNSServers = {"10.77.53.53"};
  Checked(r, "10.77.53.53", false, false);
  TracedTo(r, "10.77.53.53", false);
  ds = Evaluate(r);
  ASSERT_EQ(ds.front().Code, "INTERNET_UNREACHABLE");
  // The 3 tried are the echo, the DNS-port connect and the trace to 10.77.53.53. The connect,
  // website and trace marked as not attempted in the base report do not add to the count.
  EXPECT_THAT(ds.front().Evidence,
              ::testing::IsSupersetOf(
                  {"Traceroute to 10.77.53.53: last answering hop 1, 192.168.77.1 (your router)",
                   "Destinations beyond the gateway answering: none of 3 tried",
                   "Echo to 10.77.53.53: none of 2 echo requests answered",
                   "TCP 10.77.53.53:53: dial tcp 10.77.53.53:53: i/o timeout"}));
}

TEST(Outage, BeyondTheRouter) {
  model::NetworkInfo n;
  n.Gateway = "192.168.77.1";
  n.LocalIPv4 = "192.168.77.10";
  n.PossibleGateways = {"192.168.77.254"};
  // Covers the gateway, this computer, a possible gateway and a neighbour on the same network,
  // then loopback, link-local and private IPv6 addresses. An empty string and a word that is no
  // address also count as not beyond, so unreadable input never passes for evidence about the
  // Internet.
  for (const char* local : {"192.168.77.1", "192.168.77.10", "192.168.77.254", "192.168.77.5",
                            "127.0.0.53", "169.254.1.1", "::1", "fe80::1", "fd00::53", "", "dns"}) {
    EXPECT_FALSE(BeyondRouter(n, local)) << local;
  }
  for (const char* beyond : {"10.77.53.53", "192.168.78.1", "1.1.1.1", "2606:4700::1111"}) {
    EXPECT_TRUE(BeyondRouter(n, beyond)) << beyond;
  }
}

// One website, one probe: the shape of a small targets file on a network
// waiting for sign-in.
model::Report SignInNetwork() {
  model::Report r = Working();
  r.DNS.clear();
  r.DNS.push_back(Lookup("system", "system"));
  r.DNS.push_back(Lookup("system", "system"));
  r.TCPMeasurements[0].Target = "www.kestrovan.test:443";  // the portal accepts it
  r.HTTPMeasurements[0] = {};
  r.HTTPMeasurements[0].URL = "https://www.kestrovan.test/";
  r.HTTPMeasurements[0].TargetID = "lab-web";
  r.HTTPMeasurements[0].Error =
      "GET https://www.kestrovan.test/: tls: certificate verification failed: self-signed";
  r.HTTPMeasurements[0].PeerCertificateSHA256 = "ab12";
  r.HTTPMeasurements[0].PeerCertificateNames = {"portal.guest-wifi.invalid"};
  // The probe was never attempted, so it shows no certificate. The website is left as the only
  // witness, which makes this base report too weak for a portal verdict until a case adds a second
  // sign.
  model::RegionalProbeResult probe;
  probe.TargetID = "lab-dom";
  probe.DisplayName = "Johannesburg (lab)";
  probe.Error = "not attempted: probe-dom.kestrovan.test:8443 did not accept a connection";
  probe.Validation.Warnings = {probe.Error};
  r.RegionalProbes = {probe};
  r.Traces[0].Hops = {Hop(1, "192.168.77.1"), Hop(2, "")};
  return r;
}

// For an outcome not handled below, such as no answer, the status stays unset and the detail
// empty. The request and its expected 204 are the same for each outcome, so cases differ only in
// what came back.
model::ConnectivityCheck Answered(const std::string& outcome) {
  model::ConnectivityCheck c;
  c.Source = model::kCheckTargetsFile;
  c.URL = "http://10.77.10.10/generate_204";
  c.ExpectedStatus = 204;
  c.Expected = "status 204 with an empty body";
  c.Outcome = outcome;
  if (outcome == model::kCheckRedirected) {
    c.StatusCode = 302;
    c.Location = "http://portal.guest-wifi.invalid/login";
    c.Detail = "answered 302, redirecting to http://portal.guest-wifi.invalid/login";
  } else if (outcome == model::kCheckOtherContent) {
    c.StatusCode = 200;
    c.Detail = "answered 200 with 412 bytes of text/html instead";
  } else if (outcome == model::kCheckAsExpected) {
    c.StatusCode = 204;
    c.Detail = "answered 204 as expected";
  }
  return c;
}

// A probe reached over TLS that presented the portal's certificate.
void HTTPSProbeShows(model::Report& r, const std::string& sha) {
  auto& p = r.RegionalProbes[0];
  p.Error = "health: GET https://probe.kestrovan.test/v1/health: tls: certificate verify failed";
  p.Validation.Warnings = {p.Error};
  p.HTTP.URL = "https://probe.kestrovan.test/v1/health";
  p.HTTP.Error = p.Error;
  p.HTTP.PeerCertificateSHA256 = sha;
  p.HTTP.PeerCertificateNames = {"portal.guest-wifi.invalid"};
}

TEST(Outage, SignInPageRecognisedByAKnownAnswer) {
  const std::vector<Case> cases = {
      {"one website alone with a foreign certificate: a broken site",
       [](model::Report&) {},
       {"WEBSITE_UNREACHABLE"}},
      {"the known answer comes back redirected",
       [](model::Report& r) { r.ConnectivityChecks = {Answered(model::kCheckRedirected)}; },
       {"CAPTIVE_PORTAL"}},
      {"the known answer comes back as another page",
       [](model::Report& r) { r.ConnectivityChecks = {Answered(model::kCheckOtherContent)}; },
       {"CAPTIVE_PORTAL"}},
      {"a redirect even when nothing else beyond answered",
       [](model::Report& r) {
         // The failed connect removes the other sign of a working path. The redirect itself is a
         // reply, so the portal must still be named and not an Internet outage.
         r.TCPMeasurements[0].Error = "dial tcp: i/o timeout";
         r.ConnectivityChecks = {Answered(model::kCheckRedirected)};
       },
       {"CAPTIVE_PORTAL"}},
      {"the known answer as expected: the site alone is broken",
       [](model::Report& r) { r.ConnectivityChecks = {Answered(model::kCheckAsExpected)}; },
       {"WEBSITE_UNREACHABLE"}},
      {"the check unanswered says nothing",
       [](model::Report& r) { r.ConnectivityChecks = {Answered(model::kCheckNoAnswer)}; },
       {"WEBSITE_UNREACHABLE"}},
      {"a redirect while a secure site answers is no sign-in page",
       [](model::Report& r) {
         // A network waiting for sign-in would hold back secure sites as well. One HTTPS site
         // answering 200 therefore outweighs the redirect, and the site with the bad certificate
         // is reported alone.
         model::HTTPMeasurement ok;
         ok.URL = "https://kestrovan.test/";
         ok.StatusCode = 200;
         r.HTTPMeasurements.push_back(ok);
         r.ConnectivityChecks = {Answered(model::kCheckRedirected)};
       },
       {"WEBSITE_UNREACHABLE"}},
      {"the probe's failed handshake shows the same certificate: two sites",
       [](model::Report& r) { HTTPSProbeShows(r, "ab12"); },
       {"CAPTIVE_PORTAL"}},
      {"the probe shows a different certificate",
       [](model::Report& r) { HTTPSProbeShows(r, "cd34"); },
       {"WEBSITE_UNREACHABLE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::Report r = SignInNetwork();
    c.change(r);
    Strings codes = Codes(Evaluate(r));
    EXPECT_EQ(Strings(codes.begin(), codes.begin() + std::min(codes.size(), c.first.size())),
              c.first);
  }

  model::Report r = SignInNetwork();
  r.ConnectivityChecks = {Answered(model::kCheckRedirected)};
  auto ds = Evaluate(r);
  ASSERT_EQ(ds.front().Code, "CAPTIVE_PORTAL");
  EXPECT_EQ(ds.front().Evidence.front(),
            "Plain web request to http://10.77.10.10/generate_204: expected status 204 with an "
            "empty body; answered 302, redirecting to http://portal.guest-wifi.invalid/login");
  // The 1 of 1 is the single website. The probe was not attempted, so it is not counted as a
  // failed secure connection.
  EXPECT_THAT(ds.front().Evidence, ::testing::Contains("1 of 1 secure connections failed"));
}

}  // namespace
}  // namespace kestrovan::diagnosis
