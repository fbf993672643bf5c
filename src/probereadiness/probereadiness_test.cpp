/*
 * Exercises the readiness service, which finds controlled probes in a targets file, validates them
 * and caches a status under each probe identifier. The fixture gives every test its own temporary
 * targets file, a scripted validator and a clock that moves by fixed steps, so states, latencies
 * and times can be compared exactly. The tests first call the service and then read its cache
 * again, since the returned and the stored status have to agree. The closing test leaves the
 * doubles out and runs the default service against local servers.
 */
#include "probereadiness/probereadiness.h"

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/format.h"
#include "probe/server.h"
#include "targets/targets.h"
#include "testutil/http_server_linux.h"

namespace kestrovan::probereadiness {
namespace {

// A validator scripted per probe identifier; records what it was asked.
class FakeValidator : public Validator {
 public:
  // Must be set before a validation runs, since calling an empty std::function throws. SetUp
  // installs a trusting default, and tests replace it on the shared object without rebuilding the
  // service.
  std::function<probemodel::Validation(const base::Context&, const model::Target&)> fn;
  // Holds target identifiers such as p-jnb, not probe identifiers such as za-jnb-1. It has no
  // lock, so read it only when no validation is running.
  std::vector<std::string> asked;
  probemodel::Validation Validate(const base::Context& ctx, const model::Target& t) override {
    asked.push_back(t.ID);
    return fn(ctx, t);
  }
};

// Puts the same identifier in the health and metadata answers, so the two agree. The untrusted
// cases start from this value and spoil one part of it.
probemodel::Validation Trusted(const std::string& id) {
  probemodel::Validation v;
  v.Trusted = true;
  v.Health.Status = "ok";
  v.Health.ProbeID = id;
  v.Meta.Identity.ProbeID = id;
  return v;
}

class ReadinessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv-readiness-XXXXXX";
    // mkdtemp writes the generated name over the X characters, so the template has to be a
    // writable array and not a pointer to a literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/targets.json";
    // The order of the entries matters. An enabled target that is not a probe and a disabled probe
    // stand ahead of the two enabled probes, so taking merely the first entry, or the first probe,
    // gives a wrong answer that the tests notice.
    WriteTargets(R"([
      {"id":"dns","displayName":"DNS","group":"LOCAL","enabled":true},
      {"id":"p-old","displayName":"Old","group":"SOUTH_AFRICA","enabled":false,
       "targetType":"CONTROLLED_PROBE","probeId":"za-old","baseUrl":"http://old"},
      {"id":"p-jnb","displayName":"JNB","group":"SOUTH_AFRICA","enabled":true,
       "targetType":"CONTROLLED_PROBE","probeId":"za-jnb-1","baseUrl":"http://jnb"},
      {"id":"p-lon","displayName":"LON","group":"INTERNATIONAL_EUROPE","enabled":true,
       "targetType":"CONTROLLED_PROBE","probeId":"uk-lon-1","baseUrl":"http://lon"}])");
    fake_ = std::make_shared<FakeValidator>();
    fake_->fn = [](const base::Context&, const model::Target& t) { return Trusted(t.ProbeID); };
    svc_ = NewWith(path_, base::Seconds(10), fake_);
    // Every reading of the clock is 250 ms after the previous one.
    svc_->now = [this] {
      // The first reading after a reset is 1,700,000,000 s exactly and the second is 250 ms later.
      // An additional reading inside the service would therefore shift the expected times.
      return base::Time::FromUnix(1'700'000'000, 0).Add(base::Milliseconds(250) * ticks_++);
    };
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  // Can be called again in the middle of a test: the service reads the new list on its next
  // refresh. A failed assertion here leaves only this helper, not the test that called it.
  void WriteTargets(const std::string& list) {
    ASSERT_FALSE(base::WriteFileAtomic(path_, R"({"version":"1","targets":)" + list + "}", 0644));
  }

  std::string dir_, path_;
  std::shared_ptr<FakeValidator> fake_;
  std::unique_ptr<Service> svc_;
  int64_t ticks_ = 0;
};

TEST_F(ReadinessTest, CacheBeforeAnyValidation) {
  Status s = svc_->GetCachedStatus("za-jnb-1");
  EXPECT_EQ(s.ProbeID, "za-jnb-1");
  EXPECT_EQ(s.State, kUnknown);
  std::string json = base::json::Marshal(s, 0);
  // The zero time is still written out, while latency and failure category disappear when they are
  // unset. Warnings must be an empty array, so readers of the JSON need not handle a missing list.
  EXPECT_NE(json.find(R"("lastCheck":"0001-01-01T00:00:00Z")"), std::string::npos) << json;
  EXPECT_EQ(json.find("latencyMs"), std::string::npos);
  EXPECT_EQ(json.find("failureCategory"), std::string::npos);
  EXPECT_NE(json.find(R"("warnings":[])"), std::string::npos);

  Status c = svc_->MarkChecking("za-jnb-1");
  EXPECT_EQ(c.State, kChecking);
  // Compares the whole record, so MarkChecking has to return exactly what it stored. The check
  // after it shows that neither marking nor reading the cache starts a validation.
  EXPECT_EQ(svc_->GetCachedStatus("za-jnb-1"), c);
  EXPECT_TRUE(fake_->asked.empty());
}

TEST_F(ReadinessTest, ClassifiesOutcomes) {
  // The fields after the state are the expected failure category, the joined warnings and the
  // technical error. An empty string means that the status must leave that field empty.
  struct Case {
    const char* name;
    std::function<probemodel::Validation(const base::Context&, const model::Target&)> fn;
    State state;
    std::string category, warning, technical;
  };
  Case cases[] = {
      {"trusted", [](auto&, auto& t) { return Trusted(t.ProbeID); }, kOnlineTrusted, "", "", ""},
      {"another identity",
       [](auto&, auto&) {
         auto v = Trusted("za-cpt-1");
         v.Trusted = false;
         // Two warnings go in and one string comes out, joined by a semicolon and a space in their
         // original order.
         v.Warnings = {"health probe identity mismatch",
                       "probe identity mismatch: expected za-jnb-1, received za-cpt-1"};
         return v;
       },
       kOnlineUntrusted, kIdentityOrCompatibility,
       "health probe identity mismatch; probe identity mismatch: expected za-jnb-1, received "
       "za-cpt-1",
       ""},
      {"degraded health, no warning",
       [](auto&, auto& t) {
         auto v = Trusted(t.ProbeID);
         v.Trusted = false;
         // With no warning to report, the status still has to be untrusted. The category alone
         // then tells the caller that something was wrong.
         v.Health.Status = "degraded";
         return v;
       },
       kOnlineUntrusted, kIdentityOrCompatibility, "", ""},
      {"metadata answered after health failed",
       [](auto&, auto& t) {
         auto v = Trusted(t.ProbeID);
         v.Trusted = false;
         // Clears the health answer but leaves the metadata identity filled in. One usable answer
         // is enough to count the probe as online, even though health failed.
         v.Health = {};
         v.Warnings = {"health: HTTP 503", "health API version mismatch"};
         return v;
       },
       kOnlineUntrusted, kIdentityOrCompatibility, "health: HTTP 503; health API version mismatch",
       ""},
      {"nothing usable came back",
       [](auto&, auto&) {
         // Neither identity is filled in, which makes this the offline case. Here alone in the
         // table the joined warnings are repeated as the technical error.
         probemodel::Validation v;
         v.Warnings = {"health: GET http://jnb/v1/health: lookup jnb: no such host",
                       "meta: GET http://jnb/v1/meta: lookup jnb: no such host"};
         return v;
       },
       kOffline, kNetworkOrTLS,
       "health: GET http://jnb/v1/health: lookup jnb: no such host; meta: GET "
       "http://jnb/v1/meta: lookup jnb: no such host",
       "health: GET http://jnb/v1/health: lookup jnb: no such host; meta: GET "
       "http://jnb/v1/meta: lookup jnb: no such host"},
  };
  for (const auto& tc : cases) {
    fake_->fn = tc.fn;
    // Restarts the clock so that each case starts at the same instant. Without this the second
    // case would see later times and fail the LastCheck comparison.
    ticks_ = 0;
    Status s = svc_->ValidateProbe(base::Context::Background(), "za-jnb-1");
    EXPECT_EQ(s.ProbeID, "za-jnb-1") << tc.name;
    EXPECT_EQ(s.State, tc.state) << tc.name;
    EXPECT_EQ(s.FailureCategory, tc.category) << tc.name;
    EXPECT_EQ(s.Warning, tc.warning) << tc.name;
    EXPECT_EQ(s.TechnicalError, tc.technical) << tc.name;
    EXPECT_EQ(s.Trusted, tc.state == kOnlineTrusted) << tc.name;
    // The start and end readings are one step apart, giving 250 ms. LastCheck is the end reading,
    // hence the quarter second in the next expectation.
    EXPECT_DOUBLE_EQ(s.LatencyMS, 250.0) << tc.name;
    EXPECT_EQ(s.LastCheck, base::Time::FromUnix(1'700'000'000, 250'000'000)) << tc.name;
    EXPECT_EQ(svc_->GetCachedStatus("za-jnb-1"), s) << tc.name;
  }
}

TEST_F(ReadinessTest, ValidationThatOutlivesTheTimeout) {
  // Replaces the fixture's service, and with it the stepped clock, to get a timeout short enough
  // to wait for.
  svc_ = NewWith(path_, base::Milliseconds(50), fake_);
  fake_->fn = [](const base::Context& ctx, const model::Target&) {
    // The caller's background context carries no deadline, so this wait ends only because the
    // service puts its own timeout on the context it passes down.
    ctx.WaitDone();
    probemodel::Validation v;
    v.Warnings = {"health: GET http://jnb/v1/health: context deadline exceeded"};
    return v;
  };
  Status s = svc_->ValidateProbe(base::Context::Background(), "za-jnb-1");
  EXPECT_EQ(s.State, kOffline);
  EXPECT_EQ(s.FailureCategory, kTimeout);
  // On a timeout the technical error is the context's own text, while the warning keeps the longer
  // text from the validator.
  EXPECT_EQ(s.TechnicalError, "context deadline exceeded");
  EXPECT_EQ(s.Warning, "health: GET http://jnb/v1/health: context deadline exceeded");

  // A caller that cancels is not a timeout.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Cancelled before the call, so the context is already done when the service looks at it. The
  // category must depend on why it ended, not merely on the fact that it did.
  cancel();
  fake_->fn = [](const base::Context&, const model::Target&) {
    probemodel::Validation v;
    v.Warnings = {"health: GET http://jnb/v1/health: context canceled"};
    return v;
  };
  s = svc_->ValidateProbe(ctx, "za-jnb-1");
  EXPECT_EQ(s.State, kOffline);
  EXPECT_EQ(s.FailureCategory, kNetworkOrTLS);
}

TEST_F(ReadinessTest, FindsProbesInTheTargetsFile) {
  // Not configured, or only as a disabled target.
  for (const char* id : {"nope", "za-old"}) {
    Status s = svc_->ValidateProbe(base::Context::Background(), id);
    EXPECT_EQ(s.State, kUnknown);
    EXPECT_EQ(s.FailureCategory, kConfiguration);
    EXPECT_EQ(s.TechnicalError, base::Format("configured probe %q not found", id));
    // A failed lookup still counts as a check: it gets a time and is cached under the identifier
    // that was asked for, although the validator was never called.
    EXPECT_FALSE(s.LastCheck.IsZero());
    EXPECT_EQ(svc_->GetCachedStatus(id), s);
  }
  EXPECT_TRUE(fake_->asked.empty());

  // An empty identifier: the first enabled probe, cached under its own id.
  Status s = svc_->ValidateProbe(base::Context::Background(), "");
  EXPECT_EQ(s.ProbeID, "za-jnb-1");
  EXPECT_EQ(fake_->asked, std::vector<std::string>{"p-jnb"});
  EXPECT_EQ(svc_->GetCachedStatus("za-jnb-1").State, kOnlineTrusted);
  // The result is filed under the resolved identifier only. Had it also been stored under the
  // empty one, this would read as trusted.
  EXPECT_EQ(svc_->GetCachedStatus("").State, kUnknown);

  // A targets file that cannot be read.
  std::system(("rm " + path_).c_str());
  s = svc_->ValidateProbe(base::Context::Background(), "za-jnb-1");
  EXPECT_EQ(s.State, kUnknown);
  EXPECT_EQ(s.TechnicalError, "open " + path_ + ": no such file or directory");
}

TEST_F(ReadinessTest, RefreshAllInFileOrder) {
  std::vector<Status> all = svc_->RefreshAll(base::Context::Background());
  // Four entries are in the file, but the plain DNS target and the disabled probe are left out.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].ProbeID, "za-jnb-1");
  EXPECT_EQ(all[1].ProbeID, "uk-lon-1");
  EXPECT_EQ(fake_->asked, (std::vector<std::string>{"p-jnb", "p-lon"}));

  WriteTargets(R"([{"id":"x"}])");
  all = svc_->RefreshAll(base::Context::Background());
  ASSERT_EQ(all.size(), 1u);
  // The entry lacks its name and group, so the load fails as a whole. That failure comes back as a
  // single status without a probe identifier, in place of one status per probe.
  EXPECT_EQ(all[0].ProbeID, "");
  EXPECT_EQ(all[0].State, kUnknown);
  EXPECT_EQ(all[0].FailureCategory, kConfiguration);
  EXPECT_EQ(all[0].TechnicalError, "target id, displayName and group are required");
  EXPECT_EQ(svc_->GetCachedStatus("").State, kUnknown) << "a file error is not cached";
  EXPECT_TRUE(svc_->GetCachedStatus("").TechnicalError.empty());
}

TEST_F(ReadinessTest, RefreshAllReadsTheTargetsFileOnce) {
  std::string list = "[";
  for (int i = 0; i < 200; ++i) {
    // The first argument is the separator, left empty for entry 0 so that the list stays valid
    // JSON. Entries run from p0 to p199.
    list += base::Format(R"(%s{"id":"p%d","displayName":"P","group":"LOCAL","enabled":true,)"
                         R"("targetType":"CONTROLLED_PROBE","probeId":"probe-%d"})",
                         i ? "," : "", i, i);
  }
  WriteTargets(list + "]");
  int reads = 0;
  // Counts the loads and then does the real one, so the probes still come from the file. Looking
  // each of the 200 probes up through a fresh load would push the count far above 1.
  svc_->load = [&reads](const std::string& path) {
    ++reads;
    return targets::Load(path);
  };
  std::vector<Status> all = svc_->RefreshAll(base::Context::Background());
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all[199].ProbeID, "probe-199");
  EXPECT_EQ(svc_->GetCachedStatus("probe-199").State, kOnlineTrusted);
  EXPECT_EQ(fake_->asked.size(), 200u);
  EXPECT_EQ(reads, 1);
}

TEST_F(ReadinessTest, ReadersSeeCheckingWhileAValidationRuns) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> inside{false};
  // Raises the flag before blocking, so the main thread knows the validation is under way when it
  // reads the cache. The captured locals stay alive because the thread is joined before the test
  // ends.
  fake_->fn = [&](const base::Context&, const model::Target& t) {
    inside = true;
    released.wait();
    return Trusted(t.ProbeID);
  };
  std::thread bg([&] { svc_->ValidateProbe(base::Context::Background(), "za-jnb-1"); });
  while (!inside) std::this_thread::yield();
  // Would deadlock if the cache lock were held during validation.
  EXPECT_EQ(svc_->GetCachedStatus("za-jnb-1").State, kChecking);
  // Writing to another probe's entry must also get through while the validation is blocked.
  svc_->MarkChecking("uk-lon-1");
  // Has to come before the join, since the background thread cannot finish until it is released.
  release.set_value();
  bg.join();
  EXPECT_EQ(svc_->GetCachedStatus("za-jnb-1").State, kOnlineTrusted);
}

// The application's service against a real probe server.
// A real probe, a host that does not resolve, and a reachable web server
// that answers every path with bytes that are not the probe API (it is
// online but not a compatible probe, not a network failure).
TEST(ReadinessRealProbeTest, TrustedUnresolvableAndNotAProbe) {
  // The length 8 is given explicitly because the bytes start with a zero, which would otherwise
  // end the string at once.
  testutil::TestServer garbage([](const testutil::SeenRequest&) {
    return testutil::Reply{testutil::Response(200, "OK", std::string("\0\xff<html>", 8))};
  });
  probe::Config cfg;
  cfg.Identity.ProbeID = "za-jnb-1";
  cfg.Identity.Enabled = true;
  // Port 0 lets the system pick a free port. The targets file therefore has to be written after
  // the server has started and its address is known.
  cfg.Listen = "127.0.0.1:0";
  cfg.Threads = 1;
  auto srv = probe::Server::Start(cfg);
  ASSERT_TRUE(srv.ok());
  char tmpl[] = "/tmp/kv-readiness-real-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string path = std::string(tmpl) + "/targets.json";
  ASSERT_FALSE(base::WriteFileAtomic(
      path,
      R"({"targets":[{"id":"p1","displayName":"P1","group":"SOUTH_AFRICA","enabled":true,"targetType":"CONTROLLED_PROBE","probeId":"za-jnb-1","baseUrl":"http://)" +
          srv.value()->address() +
          R"("},{"id":"p2","displayName":"P2","group":"SOUTH_AFRICA","enabled":true,"targetType":"CONTROLLED_PROBE","probeId":"nowhere","baseUrl":"http://probe.kestrovan.invalid"},{"id":"p3","displayName":"P3","group":"SOUTH_AFRICA","enabled":true,"targetType":"CONTROLLED_PROBE","probeId":"web","baseUrl":")" +
          garbage.URL("") + R"("}]})",
      0644));
  auto svc = New(path);
  auto all = svc->RefreshAll(base::Context::Background());
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].State, kOnlineTrusted);
  // The real clock runs here, so only a positive latency can be expected, not an exact one.
  EXPECT_GT(all[0].LatencyMS, 0);
  EXPECT_EQ(all[0].Health.Status, "ok");
  EXPECT_EQ(all[1].State, kOffline);
  EXPECT_EQ(all[1].FailureCategory, kNetworkOrTLS);
  EXPECT_EQ(all[1].TechnicalError, all[1].Warning);
  // The .invalid domain is reserved and never resolves, so this outcome does not depend on a real
  // host being down.
  EXPECT_NE(all[1].Warning.find("no such host"), std::string::npos);
  EXPECT_EQ(all[2].State, kOnlineUntrusted);
  EXPECT_EQ(all[2].FailureCategory, kIdentityOrCompatibility);
  EXPECT_EQ(all[2].TechnicalError, "");
  EXPECT_NE(all[2].Warning.find("health: invalid JSON"), std::string::npos) << all[2].Warning;
  std::system((std::string("rm -rf ") + tmpl).c_str());
}

}  // namespace
}  // namespace kestrovan::probereadiness
