// What a run asks on its own when the line misbehaves: the resolvers'
// addresses once names stop resolving, and a plain web request with a
// known answer when secure connections fail. Fake measurements record
// every call, so the tests see what was sent, in what order and bounded
// how.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "service/fakes.h"
#include "service/runner.h"
#include "service/runner_internal.h"
#include "testutil/testutil.h"

namespace kestrovan::service {
namespace {

using Strings = std::vector<std::string>;

class ReachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runner_ = NewRunner(nullptr);
    runner_.Measure = fake_.Make();
    runner_.Usage = std::make_shared<testing::FakeCounters>();
    runner_.Devices = std::make_shared<testing::FakeDevices>();
    fake_.network.Gateway = "192.168.77.1";
    fake_.network.LocalIPv4 = "192.168.77.10";
  }
  RunResult RunWith(const std::string& targets) {
    EXPECT_FALSE(base::WriteFileAtomic("reach.json", targets, 0644));
    Options o;
    o.TargetsFile = "reach.json";
    o.OutputPath = "reach-report.json";
    fake_.calls.clear();
    return runner_.Run(base::Context::Background(), o);
  }
  // The calls that start with one of `prefixes`, in order.
  Strings Calls(const Strings& prefixes) const {
    Strings out;
    for (const auto& c : fake_.calls) {
      for (const auto& p : prefixes) {
        if (c.rfind(p, 0) == 0) {
          out.push_back(c);
          break;
        }
      }
    }
    return out;
  }

  testutil::TempDir tmp_;
  testutil::ScopedChdir cwd_{tmp_.path()};
  Runner runner_;
  testing::FakeMeasurements fake_;
};

// Names only: a website and a trace by name, two resolvers by address.
constexpr const char* kByName = R"({"targets": [
  {"id": "r1", "displayName": "Resolver One", "group": "PUBLIC_SERVICE", "enabled": true,
   "ip": "10.1.1.1", "tests": {"dns": true}},
  {"id": "r2", "displayName": "Resolver Two", "group": "PUBLIC_SERVICE", "enabled": true,
   "ip": "10.2.2.2", "tests": {"dns": true}},
  {"id": "web", "displayName": "Web", "group": "SOUTH_AFRICA", "enabled": true,
   "hostname": "www.site.test", "tcpPort": 443, "httpsUrl": "https://www.site.test/",
   "tests": {"tcp": true, "https": true, "traceroute": true}}]})";

TEST_F(ReachTest, OnceNamesStopResolvingTheResolversAreAskedByAddress) {
  fake_.fail = {{"dns system", "lookup www.example.com: i/o timeout"},
                {"dns 10.1.1.1:53", "read udp 10.1.1.1:53: i/o timeout"},
                {"dns 10.2.2.2:53", "read udp 10.2.2.2:53: i/o timeout"},
                {"tcp 10.2.2.2:53", "dial tcp 10.2.2.2:53: connect: connection refused"},
                {"tcp 10.9.9.9:53", "dial tcp 10.9.9.9:53: i/o timeout"}};
  // The router, this computer's stub resolver and a duplicate are never
  // asked; of the rest, the first three are.
  fake_.network.DNSServers = {"192.168.77.1", "127.0.0.53", "10.9.9.9", "10.1.1.1"};
  auto res = RunWith(kByName);
  ASSERT_FALSE(res.Err) << res.Err.message();
  EXPECT_EQ(
      Calls({"ping 10.", "tcp 10.", "trace"}),
      (Strings{"ping 10.9.9.9 2 1s", "tcp 10.9.9.9:53", "ping 10.1.1.1 2 1s", "tcp 10.1.1.1:53",
               "ping 10.2.2.2 2 1s", "tcp 10.2.2.2:53", "trace 10.9.9.9 10"}));
  const auto& checks = res.Report.ReachabilityChecks;
  ASSERT_EQ(checks.size(), 7u);
  EXPECT_EQ(checks[0].Kind, model::kReachEcho);
  EXPECT_EQ(checks[0].Source, model::kReachDNSServer);
  EXPECT_TRUE(checks[0].Answered);
  EXPECT_EQ(checks[0].Detail, "2 of 2 echo requests answered, fastest in 2.0 ms");
  EXPECT_EQ(checks[1].Kind, model::kReachTCP);
  EXPECT_EQ(checks[1].Port, 53);
  EXPECT_FALSE(checks[1].Answered);
  EXPECT_EQ(checks[1].Error, "dial tcp 10.9.9.9:53: i/o timeout");
  // Listed both ways, an address is asked once, as discovery found it.
  EXPECT_EQ(checks[2].Source, model::kReachDNSServer);
  EXPECT_EQ(checks[4].Source, model::kReachTargetResolver);
  EXPECT_EQ(checks[4].TargetID, "r2");
  // A refusal comes from the host: it answered.
  EXPECT_TRUE(checks[5].Answered);
  EXPECT_EQ(checks[5].Detail, "refused the connection in 0.0 ms");
  EXPECT_EQ(checks[6].Kind, model::kReachTrace);
  EXPECT_EQ(checks[6].Detail, "no hop answered");
  // The trace by name was not made; the one by address joins it.
  ASSERT_EQ(res.Report.Traces.size(), 2u);
  EXPECT_EQ(res.Report.Traces[0].Target, "www.site.test");
  EXPECT_EQ(res.Report.Traces[1].Target, "10.9.9.9");
  EXPECT_EQ(res.Report.Diagnoses.front().Code, "DNS_FAILURE");

  // The recorded kind tells a refusal, whatever its text says; the text
  // decides only without one.
  fake_.calls.clear();
  fake_.fail["tcp 10.2.2.2:53"] = "dial tcp 10.2.2.2:53: the port said no";
  fake_.kinds = {{"tcp 10.2.2.2:53", "REFUSED"}, {"tcp 10.9.9.9:53", "TIMED_OUT"}};
  res = RunWith(kByName);
  ASSERT_FALSE(res.Err) << res.Err.message();
  ASSERT_EQ(res.Report.ReachabilityChecks.size(), 7u);
  EXPECT_TRUE(res.Report.ReachabilityChecks[5].Answered);
  EXPECT_FALSE(res.Report.ReachabilityChecks[1].Answered);

  // Names that resolve need none of this.
  fake_.fail.clear();
  res = RunWith(kByName);
  EXPECT_TRUE(res.Report.ReachabilityChecks.empty());
  EXPECT_TRUE(Calls({"ping 10.", "tcp 10.", "trace 10."}).empty());
}

TEST_F(ReachTest, OnlyAddressesBeyondTheRouterAreAskedAFewAtMost) {
  fake_.fail = {{"dns system", "lookup www.example.com: i/o timeout"}};
  fake_.network.DNSServers = {"192.168.77.1"};
  auto res = RunWith(R"({"targets": [
    {"id": "lan", "displayName": "Filter box", "group": "LOCAL", "enabled": true,
     "ip": "192.168.77.5", "tests": {"dns": true}}]})");
  EXPECT_TRUE(res.Report.ReachabilityChecks.empty());

  // At most three addresses; an IPv6 resolver gets no echo requests and
  // is not traced.
  fake_.network.DNSServers = {"2606:4700::1111", "10.9.9.9", "10.8.8.8", "10.7.7.7"};
  res = RunWith(R"({"targets": []})");
  EXPECT_EQ(Calls({"ping 10.", "ping 2606", "tcp ", "trace"}),
            (Strings{"tcp [2606:4700::1111]:53", "ping 10.9.9.9 2 1s", "tcp 10.9.9.9:53",
                     "ping 10.8.8.8 2 1s", "tcp 10.8.8.8:53", "trace 10.9.9.9 10"}));

  fake_.icmp_refused = "ping is not permitted for this user";
  fake_.network.DNSServers = {"10.9.9.9"};
  res = RunWith(R"({"targets": []})");
  const auto& checks = res.Report.ReachabilityChecks;
  ASSERT_GE(checks.size(), 2u);
  EXPECT_FALSE(checks[0].Answered);
  EXPECT_EQ(checks[0].Error, "not attempted: ping is not permitted for this user");
  EXPECT_TRUE(checks[1].Answered);  // the DNS port still says it
}

httpmeasure::PlainAnswer Answer(int status, std::string body, std::string location = "") {
  httpmeasure::PlainAnswer a;
  a.Received = true;
  a.StatusCode = status;
  a.Body = std::move(body);
  a.Location = std::move(location);
  a.ContentType = "text/html";
  return a;
}

TEST_F(ReachTest, AKnownAnswerIsJudged) {
  auto empty = [](const std::string& body) { return body.empty(); };
  model::ConnectivityCheck want;
  want.ExpectedStatus = 204;
  struct Case {
    std::string name;
    httpmeasure::PlainAnswer answer;
    std::string outcome, detail;
  };
  httpmeasure::PlainAnswer cut = Answer(204, "");
  cut.BodyCut = true;
  httpmeasure::PlainAnswer none;
  none.Error = "GET http://check.test/: timeout";
  const std::vector<Case> cases = {
      {"as expected", Answer(204, ""), model::kCheckAsExpected, "answered 204 as expected"},
      {"redirected", Answer(302, "", "http://portal.invalid/login"), model::kCheckRedirected,
       "answered 302, redirecting to http://portal.invalid/login"},
      {"a redirect without a location is other content", Answer(302, ""), model::kCheckOtherContent,
       "answered 302 with 0 bytes of text/html instead"},
      {"a page of its own", Answer(200, "<html>sign in</html>"), model::kCheckOtherContent,
       "answered 200 with 20 bytes of text/html instead"},
      {"the right status with a body", Answer(204, "x"), model::kCheckOtherContent,
       "answered 204 with 1 bytes of text/html instead"},
      {"a body cut off", cut, model::kCheckOtherContent,
       "answered 204 with 0 or more bytes of text/html instead"},
      {"nothing came", none, model::kCheckNoAnswer, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = judgeConnectivity(want, c.answer, empty);
    EXPECT_EQ(got.Outcome, c.outcome);
    EXPECT_EQ(got.Detail, c.detail);
  }
  EXPECT_EQ(judgeConnectivity(want, none, empty).Error, "GET http://check.test/: timeout");
}

// One website and one probe over plain HTTP, and a public check address.
constexpr const char* kSmall = R"({"targets": [
  {"id": "web", "displayName": "Web", "group": "SOUTH_AFRICA", "enabled": true,
   "hostname": "www.site.test", "httpsUrl": "https://www.site.test/", "tests": {"https": true}},
  {"id": "p1", "displayName": "Probe One", "group": "SOUTH_AFRICA", "enabled": true,
   "targetType": "CONTROLLED_PROBE", "probeId": "one", "baseUrl": "http://probe.test:8443/"}],
  "connectivityCheck": {"url": "http://check.test/generate_204", "expectedStatus": 204}})";

TEST_F(ReachTest, ThePlainCheckAsksTheProbeFirstThenThePublicAddress) {
  const std::string health = "http://probe.test:8443/v1/health";
  const std::string check = "http://check.test/generate_204";
  fake_.fail = {
      {"http https://www.site.test/", "GET https://www.site.test/: tls: bad certificate"}};
  fake_.untrusted = {"one"};

  // The probe answers with its own health record: no need to ask anyone else.
  fake_.plain[health] = Answer(200, R"({"status": "ok", "probeId": "one"})");
  auto res = RunWith(kSmall);
  ASSERT_FALSE(res.Err) << res.Err.message();
  EXPECT_EQ(Calls({"plain"}), Strings{"plain " + health + " 3s"});
  ASSERT_EQ(res.Report.ConnectivityChecks.size(), 1u);
  EXPECT_EQ(res.Report.ConnectivityChecks[0].Source, model::kCheckProbeHealth);
  EXPECT_EQ(res.Report.ConnectivityChecks[0].TargetID, "p1");
  EXPECT_EQ(res.Report.ConnectivityChecks[0].Outcome, model::kCheckAsExpected);

  // Another probe's record is another answer.
  fake_.plain[health] = Answer(200, R"({"status": "ok", "probeId": "two"})");
  res = RunWith(kSmall);
  EXPECT_EQ(res.Report.ConnectivityChecks.at(0).Outcome, model::kCheckOtherContent);
  EXPECT_EQ(Calls({"plain"}).size(), 1u);

  // A probe that does not answer: the public address is asked.
  fake_.plain.erase(health);
  fake_.plain[check] = Answer(302, "", "http://portal.invalid/login");
  res = RunWith(kSmall);
  EXPECT_EQ(Calls({"plain"}), (Strings{"plain " + health + " 3s", "plain " + check + " 3s"}));
  ASSERT_EQ(res.Report.ConnectivityChecks.size(), 2u);
  EXPECT_EQ(res.Report.ConnectivityChecks[0].Outcome, model::kCheckNoAnswer);
  const auto& pub = res.Report.ConnectivityChecks[1];
  EXPECT_EQ(pub.Source, model::kCheckTargetsFile);
  EXPECT_EQ(pub.Expected, "status 204 with an empty body");
  EXPECT_EQ(pub.Outcome, model::kCheckRedirected);
  EXPECT_EQ(res.Report.Diagnoses.front().Code, "CAPTIVE_PORTAL");

  // Nothing failed: nothing is asked.
  fake_.fail.clear();
  fake_.untrusted.clear();
  res = RunWith(kSmall);
  EXPECT_TRUE(Calls({"plain"}).empty());
  EXPECT_TRUE(res.Report.ConnectivityChecks.empty());
}

TEST_F(ReachTest, AProbeOverTLSThatFailedShowsItsCertificate) {
  fake_.fail = {
      {"http https://www.site.test/", "GET https://www.site.test/: tls: bad certificate"}};
  fake_.untrusted = {"one"};
  auto validate = runner_.Measure.Validate;
  runner_.Measure.Validate = [&](const base::Context& ctx, const probeclient::Client& c,
                                 const model::Target& t) {
    auto v = validate(ctx, c, t);
    v.Warnings = {"health: GET https://probe.test/v1/health: tls: certificate verify failed"};
    return v;
  };
  auto res = RunWith(R"({"targets": [
    {"id": "web", "displayName": "Web", "group": "SOUTH_AFRICA", "enabled": true,
     "hostname": "www.site.test", "httpsUrl": "https://www.site.test/", "tests": {"https": true}},
    {"id": "p1", "displayName": "Probe One", "group": "SOUTH_AFRICA", "enabled": true,
     "targetType": "CONTROLLED_PROBE", "probeId": "one", "baseUrl": "https://probe.test"}]})");
  ASSERT_EQ(res.Report.RegionalProbes.size(), 1u);
  const auto& http = res.Report.RegionalProbes[0].HTTP;
  EXPECT_EQ(http.URL, "https://probe.test/v1/health");
  EXPECT_EQ(http.PeerCertificateSHA256, "ab12");
  EXPECT_EQ(http.Error, "health: GET https://probe.test/v1/health: tls: certificate verify failed");
  // The website and the probe: two sites behind one foreign certificate.
  EXPECT_EQ(res.Report.Diagnoses.front().Code, "CAPTIVE_PORTAL");
}

}  // namespace
}  // namespace kestrovan::service
