// Validation against a real kestrovan-probe on loopback (one server per
// configuration), and against a scripted server for answers our own probe
// never gives (a "degraded" status, a missing endpoint, a stall).
#include "probeclient/probeclient.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "probe/server.h"
#include "testutil/http_server_linux.h"
#include "testutil/testutil.h"

namespace kestrovan::probeclient {
namespace {

using testutil::Reply;
using testutil::SeenRequest;
using testutil::TestServer;
using Warnings = std::vector<std::string>;

// Describes the same probe as ProbeTarget, so a case that edits neither would validate cleanly and
// each warning comes from that case's own edit.
probe::Config ProbeConfig() {
  probe::Config c;
  c.Identity.ProbeID = "za-jnb-1";
  c.Identity.Region = "ZA-GP";
  c.Identity.Country = "ZA";
  c.Identity.PublicHostname = "jnb1.probe.example";
  c.Identity.Enabled = true;
  // Port 0 makes the system pick a free port, which is known only once the server has started.
  c.Listen = "127.0.0.1:0";
  c.Threads = 1;
  return c;
}

// Leaves the API version and the Expected fields unset: Validate then assumes "v1" and skips the
// region, country, host name and capability checks.
model::Target ProbeTarget(const std::string& base) {
  model::Target t;
  t.ID = "probe-jnb";
  t.DisplayName = "Johannesburg";
  t.Group = "SOUTH_AFRICA";
  t.Enabled = true;
  t.TargetType = "CONTROLLED_PROBE";
  t.ProbeID = "za-jnb-1";
  t.BaseURL = base;
  return t;
}

// Runs each case on a fresh config and target. Warnings are compared as a whole list, so an extra
// one, a missing one or a changed order of checks in Validate fails the case.
TEST(ValidateTest, AgainstARealProbe) {
  struct Case {
    const char* name;
    std::function<void(probe::Config&)> server;
    std::function<void(model::Target&)> target;
    Warnings warnings;
    bool trusted;
  };
  Case cases[] = {
      {"matching identity and every expectation",
       nullptr,
       [](model::Target& t) {
         // Fills in the optional expectations so that the checks skipped for empty fields really
         // run and pass.
         t.ExpectedRegion = "ZA-GP";
         t.ExpectedCountry = "ZA";
         t.ExpectedHostname = "jnb1.probe.example";
         t.ProbeAPIVersion = "v1";
         t.ExpectedCapabilities = {"download", "upload"};
       },
       {},
       true},
      {"another probe answers",
       [](probe::Config& c) { c.Identity.ProbeID = "za-cpt-1"; },
       nullptr,
       {"health probe identity mismatch",
        "probe identity mismatch: expected za-jnb-1, received za-cpt-1"},
       false},
      {"disabled identity",
       [](probe::Config& c) { c.Identity.Enabled = false; },
       nullptr,
       {"probe metadata reports disabled identity"},
       false},
      {"wrong region, country and host name",
       nullptr,
       [](model::Target& t) {
         // All three values differ from ProbeConfig; the expected warnings follow the order in
         // which Validate compares them.
         t.ExpectedRegion = "ZA-WC";
         t.ExpectedCountry = "NA";
         t.ExpectedHostname = "cpt1.probe.example";
       },
       {"probe region mismatch", "probe country mismatch", "probe hostname mismatch"},
       false},
      {"expectations compare case-sensitively",
       nullptr,
       [](model::Target& t) { t.ExpectedCountry = "za"; },
       {"probe country mismatch"},
       false},
      {"target expects API v2",
       nullptr,
       [](model::Target& t) { t.ProbeAPIVersion = "v2"; },
       {"unsupported API version: expected v2", "health API version mismatch"},
       false},
      {"probe speaks v2 only",
       [](probe::Config& c) { c.APIVersion = "v2"; },
       nullptr,
       {"unsupported API version: expected v1", "health API version mismatch"},
       false},
      {"missing capability",
       [](probe::Config& c) {
         c.Tests = {"latency", "download"};
       },
       [](model::Target& t) {
         // "download" is offered and gives no warning; the other two are reported in the order
         // listed here, not in the probe's order.
         t.ExpectedCapabilities = {"download", "upload", "traceroute"};
       },
       {"missing capability: upload", "missing capability: traceroute"},
       false},
      {"maintenance",
       [](probe::Config& c) { c.Maintenance = true; },
       nullptr,
       {"health: HTTP 503", "health API version mismatch", "health probe identity mismatch"},
       false},
  };
  Client client = New();
  for (const auto& tc : cases) {
    probe::Config cfg = ProbeConfig();
    if (tc.server) tc.server(cfg);
    auto srv = probe::Server::Start(cfg);
    ASSERT_TRUE(srv.ok()) << srv.error().message();
    model::Target t = ProbeTarget("http://" + srv.value()->address());
    if (tc.target) tc.target(t);
    auto v = client.Validate(base::Context::Background(), t);
    EXPECT_EQ(v.Warnings, tc.warnings) << tc.name;
    EXPECT_EQ(v.Trusted, tc.trusted) << tc.name;
    // Holds for failed cases too, because Validate sets the time before its first check.
    EXPECT_FALSE(v.CheckedAt.IsZero());
    if (tc.trusted) {
      EXPECT_EQ(v.Meta.Identity.ProbeID, "za-jnb-1");
      EXPECT_EQ(v.Health.Status, "ok");
      // The field is declared with kAlwaysArray, so an empty list must still be written as an
      // array.
      EXPECT_NE(base::json::Marshal(v, 0).find("\"warnings\":[]"), std::string::npos);
    }
  }
}

// These targets are turned away before any request. The address is one where no probe is started,
// so an attempted request would add a "health: " warning and break the exact match.
TEST(ValidateTest, TargetsThatAreNotProbes) {
  Client client = New();
  model::Target t = ProbeTarget("http://127.0.0.1:1");
  t.TargetType = "";
  EXPECT_EQ(client.Validate(base::Context::Background(), t).Warnings,
            Warnings{"target is not configured as CONTROLLED_PROBE"});
  // The type is compared case-sensitively, so the lower-case spelling is refused just like an
  // empty one.
  t.TargetType = "controlled_probe";
  EXPECT_EQ(client.Validate(base::Context::Background(), t).Warnings,
            Warnings{"target is not configured as CONTROLLED_PROBE"});
  // Restores the valid target type, without which the first check would return before the base URL
  // is looked at.
  t = ProbeTarget("");
  auto v = client.Validate(base::Context::Background(), t);
  EXPECT_EQ(v.Warnings, Warnings{"controlled probe has no baseUrl"});
  EXPECT_FALSE(v.Trusted);
}

// A scripted probe: good answers unless a path is overridden.
std::function<Reply(const SeenRequest&)> Scripted(std::map<std::string, Reply> overrides) {
  // Captures the map by copy because the returned handler outlives the parameter.
  return [overrides](const SeenRequest& req) {
    // Overrides are looked up before the built-in answers, by the exact request target, so one
    // entry replaces one endpoint and leaves the others good.
    if (auto it = overrides.find(req.target); it != overrides.end()) return it->second;
    if (req.target == "/v1/health") {
      return Reply{testutil::Response(
          200, "OK",
          R"({"status":"ok","probeId":"za-jnb-1","apiVersion":"v1","utc":"2024-06-01T10:00:00Z"})")};
    }
    if (req.target == "/v1/meta") {
      return Reply{testutil::Response(
          200, "OK", R"({"identity":{"probeId":"za-jnb-1","enabled":true},"apiVersion":"v1"})")};
    }
    if (req.target == "/v1/capabilities") {
      return Reply{testutil::Response(200, "OK", R"({"apiVersion":"v1","tests":["download"]})")};
    }
    // A request for any other path fails visibly as "HTTP 404" instead of passing unnoticed.
    return Reply{testutil::Response(404, "Not Found", "")};
  };
}

// Each block starts its own server, so recorded requests and connection counts do not mix, while
// all blocks share one client.
TEST(ValidateTest, AgainstAScriptedServer) {
  Client client = New();
  // Every check passes but the probe calls itself degraded.
  {
    TestServer srv(Scripted(
        {{"/v1/health",
          Reply{testutil::Response(
              200, "OK", R"({"status":"degraded","probeId":"za-jnb-1","apiVersion":"v1"})")}}}));
    auto v = client.Validate(base::Context::Background(), ProbeTarget(srv.URL("")));
    EXPECT_EQ(v.Warnings, Warnings{});
    EXPECT_FALSE(v.Trusted);
    EXPECT_EQ(v.Health.Status, "degraded");
    EXPECT_EQ(srv.connections(), 1) << "the three requests should share one connection";
  }
  // No metadata endpoint: one warning, and capabilities is never asked.
  {
    // The body "{}" would decode without trouble; it is the status alone that must make this
    // request fail.
    TestServer srv(Scripted({{"/v1/meta", Reply{testutil::Response(404, "Not Found", "{}")}}}));
    auto v = client.Validate(base::Context::Background(), ProbeTarget(srv.URL("")));
    EXPECT_EQ(v.Warnings, Warnings{"meta: HTTP 404"});
    EXPECT_EQ(v.FailureKind, base::ErrorKind::kIO);
    for (const auto& r : srv.requests()) EXPECT_NE(r.target, "/v1/capabilities");
  }
  // Bodies that do not decode; one longer than 1 MiB is cut off and fails.
  {
    // The document is well formed, so only the size limit can break it. Its text before the run of
    // x is 29 bytes and the run is 2 << 20 = 2,097,152 bytes, so the cut at 1,048,576 falls inside
    // the string literal, which is the offset the error reports.
    std::string huge = R"({"apiVersion":"v1","tests":[")" + std::string(2 << 20, 'x') + R"("]})";
    TestServer srv(Scripted({{"/v1/health", Reply{testutil::Response(200, "OK", "not json")}},
                             {"/v1/capabilities", Reply{testutil::Response(200, "OK", huge)}}}));
    auto v = client.Validate(base::Context::Background(), ProbeTarget(srv.URL("")));
    // The capabilities failure stops validation before the checks.
    ASSERT_EQ(v.Warnings.size(), 2u) << ::testing::PrintToString(v.Warnings);
    // The decoder takes the leading "n" for the start of null, hence the wording of the message.
    EXPECT_EQ(v.Warnings[0], "health: invalid JSON: invalid literal, expected null at offset 0");
    EXPECT_EQ(v.Warnings[1],
              "capabilities: invalid JSON: unexpected end of JSON input in string literal at "
              "offset 1048576");
    // A failed request must leave the default record, not fields decoded before the error.
    EXPECT_EQ(v.Capabilities, probemodel::Capabilities{});
    EXPECT_EQ(v.FailureKind, base::ErrorKind::kInvalidInput);
  }
  // A metadata answer that never comes: the caller's deadline ends it.
  {
    TestServer srv(Scripted({{"/v1/meta", Reply{"", false, 0, true}}}));
    // The 300 ms cover the whole validation, not one request: health answers at once and metadata
    // uses up the rest, long before the client's own 15 s limit.
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), base::Milliseconds(300));
    auto v = client.Validate(ctx, ProbeTarget(srv.URL("")));
    cancel();
    EXPECT_EQ(v.Warnings,
              Warnings{"meta: GET " + srv.URL("/v1/meta") + ": context deadline exceeded"});
    EXPECT_EQ(v.FailureKind, base::ErrorKind::kDeadline);
    // Only the record of the failed request is reset, so the health answer received before the
    // stall is kept.
    EXPECT_EQ(v.Health.Status, "ok");
  }
}

// A probe base URL over https whose server redirects every request to a
// plain-http origin serving a perfect probe: following would trust a probe
// whose documents travel in the clear.
TEST(ValidateTest, ARedirectFromHttpsToHttpIsRefused) {
  TestServer plain(Scripted({}));
  testutil::TempDir dir;
  std::string cert = dir / "cert.pem", key = dir / "key.pem";
  // The base URL names an IP address, so the certificate needs that address as a subject
  // alternative name. -nodes leaves the key unencrypted, so it can be loaded without a passphrase.
  std::string gen =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
      "-subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " 2>/dev/null";
  ASSERT_EQ(std::system(gen.c_str()), 0);
  // to_child becomes the redirector's standard input and keeps it running while open; from_child
  // carries its output, from which the port is read.
  int to_child[2], from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    // Without this the child would hold a write end of its own standard input and would not see
    // end of file when the test closes the other one.
    close(to_child[1]);
    close(from_child[0]);
    std::string script = testutil::TestData("https_redirector.py");
    std::string to = plain.URL("");
    execlp("python3", "python3", script.c_str(), cert.c_str(), key.c_str(), to.c_str(),
           static_cast<char*>(nullptr));
    // Reached only if execlp fails. _exit skips the exit handlers and stream buffers inherited
    // from the test process.
    _exit(127);
  }
  close(to_child[0]);
  // While the parent held this write end, the read below would block forever if the child died
  // without printing anything.
  close(from_child[1]);
  char line[32] = {0};
  // Waits for the redirector's first output. One byte is held back so that line stays
  // null-terminated for atoi; end of file or an error gives port 0.
  ssize_t n = read(from_child[0], line, sizeof line - 1);
  int port = n > 0 ? std::atoi(line) : 0;
  std::string base = "https://127.0.0.1:" + std::to_string(port);

  // Built by hand because New() sets no CAFile, and without it the generated certificate would be
  // rejected before any redirect is seen.
  httpclient::Options o;
  o.FollowRedirects = true;
  o.SharedPool = false;
  o.CAFile = cert;
  Client client(std::make_shared<httpclient::Client>(o));
  auto v = client.Validate(base::Context::Background(), ProbeTarget(base));
  close(to_child[1]);  // the redirector exits when its input closes
  close(from_child[0]);
  waitpid(pid, nullptr, 0);
  // Asserted only now because a fatal assertion leaves the test at once and would skip closing the
  // pipes and reaping the child.
  ASSERT_GT(port, 0) << "the redirector did not start";

  EXPECT_FALSE(v.Trusted);
  // Health and metadata are each refused; the second failure ends validation, so no mismatch
  // warnings follow.
  ASSERT_EQ(v.Warnings.size(), 2u) << ::testing::PrintToString(v.Warnings);
  EXPECT_EQ(v.Warnings[0], "health: GET " + base + "/v1/health: redirect to \"" +
                               plain.URL("/v1/health") +
                               "\" refused: it leaves https for plain http");
  EXPECT_EQ(v.FailureKind, base::ErrorKind::kTLS);
  EXPECT_TRUE(plain.requests().empty()) << "nothing may be fetched over plain http";
}

TEST(ValidateTest, UnreachableProbes) {
  Client client = New();
  // A probe that has stopped.
  std::string base;
  {
    // Starting and then stopping a real server gives an address that was valid a moment ago and
    // now has no listener.
    auto srv = probe::Server::Start(ProbeConfig());
    ASSERT_TRUE(srv.ok());
    base = "http://" + srv.value()->address();
    srv.value()->Shutdown();
  }
  auto v = client.Validate(base::Context::Background(), ProbeTarget(base));
  EXPECT_EQ(v.Warnings, (Warnings{"health: GET " + base + "/v1/health: connect: connection refused",
                                  "meta: GET " + base + "/v1/meta: connect: connection refused"}));
  EXPECT_EQ(v.Health, probemodel::Health{});
  EXPECT_EQ(v.FailureKind, base::ErrorKind::kRefused);

  // A host that does not resolve.
  v = client.Validate(base::Context::Background(), ProbeTarget("http://probe.kestrovan.invalid"));
  // The .invalid top-level domain is reserved and does not resolve, so the lookup fails without
  // depending on a real host.
  ASSERT_EQ(v.Warnings.size(), 2u);
  EXPECT_EQ(v.Warnings[0],
            "health: GET http://probe.kestrovan.invalid/v1/health: lookup probe.kestrovan.invalid: "
            "no such host");
  EXPECT_EQ(v.FailureKind, base::ErrorKind::kNameNotFound);
  EXPECT_FALSE(v.Trusted);
}

}  // namespace
}  // namespace kestrovan::probeclient
