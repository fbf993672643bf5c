/*
 * Feeds hand-built reports to the diagnosis rules and checks the codes, severities, confidences
 * and exact texts that come back. Small builders fill just the fields a rule reads. A test then
 * places the results in a model::Report and runs either the whole chain through Evaluate or one
 * rule, such as dnsRule, with DefaultThresholds. A default-constructed report trips no rule, so a
 * test sets only the inputs it wants to provoke and can then demand an exact list of codes.
 * Several checks read ds[0], so they depend on the order in which Evaluate appends its diagnoses.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/format.h"
#include "base/record.h"
#include "diagnosis/diagnosis.h"
#include "diagnosis/diagnosis_internal.h"

namespace kestrovan::model {
// Failures show the record as JSON rather than as bytes.
void PrintTo(const Diagnosis& d, std::ostream* os) {
  *os << base::json::Marshal(d, 0);
}
}  // namespace kestrovan::model

namespace kestrovan::diagnosis {
namespace {

using Strings = std::vector<std::string>;
using ::testing::ElementsAre;

// Keeps the order of ds and any repeats, so an ElementsAre check on the result also proves order
// and that no extra diagnosis was added.
Strings Codes(const std::vector<model::Diagnosis>& ds) {
  Strings out;
  for (const auto& d : ds) out.push_back(d.Code);
  return out;
}

// Returns the first match, or nullptr when no diagnosis has that code, which is how tests assert
// that a rule stayed silent. The pointer refers into ds, so when Evaluate(r) is passed straight
// in, the result may be used only within that same full expression.
const model::Diagnosis* Find(const std::vector<model::Diagnosis>& ds, const std::string& code) {
  for (const auto& d : ds) {
    if (d.Code == code) return &d;
  }
  return nullptr;
}

// Builds the expected diagnosis for a whole-struct comparison, so a test that uses it pins all
// nine values at once.
model::Diagnosis Want(std::string code, std::string category, std::string severity,
                      std::string confidence, std::string summary, std::string technical,
                      Strings evidence, Strings causes, Strings checks) {
  // The initialisation is positional and depends on the member order of model::Diagnosis. The
  // first six members are all given strings, so swapping two of them there would still compile and
  // would show up only as failing comparisons.
  return model::Diagnosis{std::move(code),       std::move(category), std::move(severity),
                          std::move(confidence), std::move(summary),  std::move(technical),
                          std::move(evidence),   std::move(causes),   std::move(checks)};
}

// Loss and received are set independently and nothing is derived from the sample count: Gateway(5,
// 2, 1.0) claims 1% loss with 10 of 10 echoes received. That lets a row sit exactly on a bound
// that ten real echoes could not produce. Passing received as 0 is how a test describes a router
// that never answered.
model::PingStats Gateway(double median, double jitter, double loss, int64_t received = 10) {
  model::PingStats s;
  s.Sent = 10;
  s.Received = received;
  s.MedianMS = median;
  s.JitterMS = jitter;
  s.LossPercent = loss;
  return s;
}

// The label decides which resolver group a sample belongs to: "system" is the configured resolver
// and other labels form public groups. A non-empty error marks the lookup as failed, and its
// duration is then left out of the medians.
model::DNSMeasurement DNS(const std::string& label, double ms, const std::string& error = "") {
  model::DNSMeasurement m;
  m.Target.Label = label;
  m.DurationMS = ms;
  m.Error = error;
  return m;
}

// Links an id to a region group. Measurements carry only the id, so a rule that needs the region
// has to look it up through the report's TargetsUsed.
model::Target Target(const std::string& id, const std::string& group) {
  model::Target t;
  t.ID = id;
  t.Group = group;
  return t;
}

// A non-empty error marks a failed connect, whose duration the routing rule skips however large it
// is.
model::TCPMeasurement TCP(const std::string& id, double ms, const std::string& error = "") {
  model::TCPMeasurement m;
  m.TargetID = id;
  m.DurationMS = ms;
  m.Error = error;
  return m;
}

// The first four times feed the server-delay rule, which subtracts dns, tcp and tls from ttfb.
// Web("a", 100, 100, 100, 800, 0) therefore stands for a delay of 800 - 300 = 500 ms. The total
// appears in the evidence text but does not decide whether the rule fires, since rows with a total
// of 0 still do.
model::HTTPMeasurement Web(const std::string& id, double dns, double tcp, double tls, double ttfb,
                           double total) {
  model::HTTPMeasurement m;
  m.URL = "https://shop.example.net/";
  m.TargetID = id;
  m.DNSMS = dns;
  m.TCPConnectMS = tcp;
  m.TLSHandshakeMS = tls;
  m.TTFBMS = ttfb;
  m.TotalMS = total;
  return m;
}

// Sets the validation flag and no measurements. That is enough to make the regional rules take
// over latency, jitter and route judgements from the general ones, so tests push this probe to
// check that the general rules fall silent.
model::RegionalProbeResult TrustedProbe() {
  model::RegionalProbeResult p;
  p.Validation.Trusted = true;
  return p;
}

// Evaluate never returns an empty list here: when no rule fires it adds one placeholder diagnosis.
// Callers that read the first element of a healthy report rely on that.
TEST(Evaluate, EmptyReportGivesOneNoFaultWithEmptyArrays) {
  auto ds = Evaluate(model::Report{});
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0],
            Want("NO_OBVIOUS_FAULT", "GENERAL", "INFO", "MEDIUM", "No obvious fault was detected.",
                 "Available measurements did not cross the versioned v0.3 diagnostic "
                 "thresholds.",
                 {}, {}, {}));
  // The struct comparison cannot tell how empty lists are written out, so the JSON is pinned too:
  // the three lists must appear as [] rather than as null or be left out. Key names and key order
  // are fixed by the same string.
  EXPECT_EQ(base::json::Marshal(ds[0], 0),
            R"({"code":"NO_OBVIOUS_FAULT","category":"GENERAL","severity":"INFO",)"
            R"("confidence":"MEDIUM","summary":"No obvious fault was detected.",)"
            R"("technicalExplanation":"Available measurements did not cross the versioned v0.3 )"
            R"(diagnostic thresholds.","evidence":[],"probableCauses":[],)"
            R"("recommendedNextChecks":[]})");
}

// Two decisions are tested together: whether the gateway counts as a problem, and how bad it is.
// The first uses bounds on loss, median and jitter; the second turns the same figures into a score
// out of 100, where 70 and up is WARNING, 40 to 69 is POOR and below 40 is CRITICAL.
TEST(Evaluate, GatewayRuleBoundariesScoresAndSeverities) {
  // The last two kinds of silence differ. Nothing received with 100% loss is a dead router and
  // gives CRITICAL, while nothing received with 0% loss means no ping data exists, so no local
  // verdict is given at all.
  struct Case {
    model::PingStats gateway;
    const char* code;  // nullptr: no local diagnosis
    const char* severity;
  } cases[] = {
      {Gateway(5, 2, 1.0), "LOCAL_NETWORK_PROBLEM", "WARNING"},      // loss bound is inclusive
      {Gateway(20.0, 2, 0), "LOCAL_NETWORK_HEALTHY", "GOOD"},        // median bound is strict
      {Gateway(5, 10.0, 0), "LOCAL_NETWORK_HEALTHY", "GOOD"},        // jitter bound is strict
      {Gateway(25, 3, 0), "LOCAL_NETWORK_PROBLEM", "POOR"},          // 100 - (0+6+25) = 69
      {Gateway(15.9, 10.4, 0), "LOCAL_NETWORK_PROBLEM", "POOR"},     // 100 - (0+20+15) = 65
      {Gateway(0, 0, 100, 0), "LOCAL_NETWORK_PROBLEM", "CRITICAL"},  // clamps to 0
      {Gateway(21, 0, 0), "LOCAL_NETWORK_PROBLEM", "WARNING"},       // 79
      {Gateway(30, 0, 0), "LOCAL_NETWORK_PROBLEM", "WARNING"},       // exactly 70
      {Gateway(60, 0, 0), "LOCAL_NETWORK_PROBLEM", "POOR"},          // exactly 40
      {Gateway(61, 0, 0), "LOCAL_NETWORK_PROBLEM", "CRITICAL"},      // 39
      {Gateway(5, 2, 0, 0), nullptr, nullptr},  // nothing recorded: no local verdict
  };
  for (const auto& c : cases) {
    model::Report r;
    r.PingStats = c.gateway;
    auto ds = Evaluate(r);
    SCOPED_TRACE(::testing::Message() << "median " << c.gateway.MedianMS << " jitter "
                                      << c.gateway.JitterMS << " loss " << c.gateway.LossPercent);
    if (!c.code) {
      // With no local verdict and nothing else in the report, the placeholder is the whole result,
      // which also proves that LOCAL_NETWORK_HEALTHY was not added.
      EXPECT_THAT(Codes(ds), ElementsAre("NO_OBVIOUS_FAULT"));
      continue;
    }
    ASSERT_FALSE(ds.empty());
    EXPECT_EQ(ds[0].Code, c.code);
    EXPECT_EQ(ds[0].Severity, c.severity);
  }
  // Checks the raw scores, since a severity alone would hide an error inside a band. For 15.9 ms
  // and 10.4 ms jitter the terms are the whole numbers 15 and 20, giving 65; summing 15.9 and 20.8
  // unrounded would leave 63.3, which is also POOR.
  EXPECT_EQ(localScore(Gateway(25, 3, 0)), 69);
  EXPECT_EQ(localScore(Gateway(15.9, 10.4, 0)), 65);
  EXPECT_EQ(localScore(Gateway(0, 0, 100)), 0);
}

// The problem and healthy texts are compared in full because they are shown to users. The healthy
// verdict carries evidence but no causes or checks.
TEST(Evaluate, GatewayDiagnosesCarryTheirExactTexts) {
  model::Report r;
  r.PingStats = Gateway(25, 3, 0);
  EXPECT_EQ(Evaluate(r)[0],
            Want("LOCAL_NETWORK_PROBLEM", "LOCAL_NETWORK", "POOR", "MEDIUM",
                 "Evidence suggests a local network problem.",
                 "Gateway latency, loss, or jitter is outside the configured healthy range. "
                 "Downstream Internet conclusions may be contaminated by this local condition.",
                 {"Gateway median 25.0 ms, jitter 3.0 ms, loss 0.0%"},
                 {"Wi-Fi interference or weak signal", "Local link congestion",
                  "Router or cabling instability"},
                 {"Repeat while connected by Ethernet", "Check gateway load and local cabling"}));
  // 3.25 is exactly representable in binary, so printing it with one decimal is a true tie and
  // rounds to the even digit, giving 3.2 and not 3.3. A formatter that rounds halves up would fail
  // here.
  r.PingStats = Gateway(3.25, 0.5, 0);
  EXPECT_EQ(Evaluate(r)[0], Want("LOCAL_NETWORK_HEALTHY", "LOCAL_NETWORK", "GOOD", "MEDIUM",
                                 "Local network appears healthy.",
                                 "Gateway measurements are within the configured v0.3 thresholds.",
                                 {"Gateway median 3.2 ms, jitter 0.5 ms, loss 0.0%"}, {}, {}));
}

// The rule compares the median of the system samples with the fastest public group's median, and
// fires only if the gap is at least 30 ms and the ratio at least 2. A group needs two successful
// lookups to count, on either side.
TEST(Evaluate, SlowSystemDNS) {
  // The near misses isolate one condition each: 59.9 against 30 fails on the gap of 29.9 ms, and
  // 80 against 40.1 has a gap of 39.9 ms but a ratio of about 1.995. In the last row the slow
  // group alone would not fire (50 - 30 = 20 ms), so the hit proves that the 10 ms group was
  // chosen.
  struct Case {
    const char* name;
    std::vector<model::DNSMeasurement> dns;
    bool fires;
  } cases[] = {
      {"spread of 31 ms and 3.8x",
       {DNS("system", 40), DNS("system", 42), DNS("system", 44), DNS("Public A", 10),
        DNS("Public A", 12)},
       true},
      {"labels match without regard to case",
       {DNS("System", 40), DNS("system", 44), DNS("pub", 10), DNS("pub", 12)},
       true},
      {"both bounds inclusive",
       {DNS("system", 60), DNS("system", 60), DNS("p", 30), DNS("p", 30)},
       true},
      {"difference just short",
       {DNS("system", 59.9), DNS("system", 59.9), DNS("p", 30), DNS("p", 30)},
       false},
      {"ratio just short",
       {DNS("system", 80), DNS("system", 80), DNS("p", 40.1), DNS("p", 40.1)},
       false},
      {"a single public sample is ignored",
       {DNS("system", 40), DNS("system", 44), DNS("p", 5)},
       false},
      {"one system sample is not enough", {DNS("system", 400), DNS("p", 5), DNS("p", 6)}, false},
      {"failed lookups do not count",
       {DNS("system", 40), DNS("system", 44, "timeout"), DNS("p", 5), DNS("p", 6)},
       false},
      {"best public group is the fastest",
       {DNS("system", 50), DNS("system", 50), DNS("slow", 30), DNS("slow", 30), DNS("fast", 10),
        DNS("fast", 10)},
       true},
  };
  // Calls the rule directly rather than through Evaluate, so a row's outcome depends on the DNS
  // samples alone.
  for (const auto& c : cases) {
    model::Report r;
    r.DNS = c.dns;
    EXPECT_EQ(dnsRule(r, DefaultThresholds()).has_value(), c.fires) << c.name;
  }

  model::Report r;
  // Reuses the first row, so that row must stay first: its medians, 42 from 40, 42, 44 and 11 from
  // 10 and 12, are written into the expected evidence below.
  r.DNS = cases[0].dns;
  auto d = dnsRule(r, DefaultThresholds());
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, Want("SLOW_SYSTEM_DNS", "DNS", "WARNING", "MEDIUM",
                     "Configured DNS is consistently slower than tested public resolvers.",
                     "Multiple system-resolver queries had a materially higher median. This "
                     "indicates slower resolution, not proof that the resolver is faulty.",
                     {"System median 42.0 ms; best public median 11.0 ms"},
                     {"Resolver load", "Longer resolver path", "Cold cache differences"},
                     {"Repeat with several domain names", "Review configured DNS servers"}));
}

// The loss bound is inclusive (2.0 fires) while latency and jitter are strict (150.0 and 30.0 do
// not). Loss turns POOR at 10.0, also inclusively.
TEST(Evaluate, ExternalLossLatencyAndJitterFromTheIdlePhase) {
  // A null loss_severity means that no loss diagnosis is expected, though others may be. The last
  // row uses this: latency and jitter both fire with zero loss.
  struct Case {
    double loss, median, jitter;
    Strings codes;
    const char* loss_severity;
  } cases[] = {
      {1.9, 150.0, 30.0, {"NO_OBVIOUS_FAULT"}, nullptr},  // all three at or under their bounds
      {2.0, 0, 0, {"EXTERNAL_PACKET_LOSS"}, "WARNING"},
      {9.9, 0, 0, {"EXTERNAL_PACKET_LOSS"}, "WARNING"},
      {10.0, 0, 0, {"EXTERNAL_PACKET_LOSS"}, "POOR"},
      {0, 150.1, 30.1, {"HIGH_LATENCY", "HIGH_JITTER"}, nullptr},
  };
  for (const auto& c : cases) {
    model::Report r;
    auto& s = r.LoadedLatency.Idle.Statistics;
    s.LossPercent = c.loss;
    s.MedianMS = c.median;
    s.JitterMS = c.jitter;
    auto ds = Evaluate(r);
    EXPECT_EQ(Codes(ds), c.codes) << "loss " << c.loss;
    if (c.loss_severity) {
      // The report has no gateway data, so no local diagnosis comes first and the loss diagnosis
      // is at index 0 in the rows that reach this check.
      EXPECT_EQ(ds[0].Severity, c.loss_severity) << "loss " << c.loss;
    }

    // With controlled probes the regional rules judge delay and jitter
    // instead; loss beyond the router is judged either way.
    r.RegionalProbes.push_back(TrustedProbe());
    EXPECT_EQ(Find(Evaluate(r), "EXTERNAL_PACKET_LOSS") != nullptr, c.loss_severity != nullptr)
        << "loss " << c.loss;
    EXPECT_EQ(Find(Evaluate(r), "HIGH_LATENCY"), nullptr);
    EXPECT_EQ(Find(Evaluate(r), "HIGH_JITTER"), nullptr);
  }
}

// The loss explanation has three variants, chosen by what is known about the router: poor, healthy
// or not measured. One report is walked through all three by replacing PingStats while the idle
// statistics stay in place.
TEST(Evaluate, ExternalRulesCarryTheirExactTexts) {
  model::Report r;
  // A median of 25 ms alone makes the gateway poor, even with no router loss, which is why the
  // evidence can read "loss 0.0%" beside a text saying the result cannot be isolated.
  // Network.Gateway is unset, so the router line has no address.
  r.PingStats = Gateway(25, 0, 0);  // poor gateway: the loss text says so
  auto& s = r.LoadedLatency.Idle.Statistics;
  s.LossPercent = 4;
  s.MedianMS = 180;
  s.JitterMS = 35;
  auto ds = Evaluate(r);
  ASSERT_THAT(Codes(ds), ElementsAre("LOCAL_NETWORK_PROBLEM", "EXTERNAL_PACKET_LOSS",
                                     "HIGH_LATENCY", "HIGH_JITTER"));
  EXPECT_EQ(ds[1],
            Want("EXTERNAL_PACKET_LOSS", "PACKET_LOSS", "WARNING", "HIGH",
                 "Persistent external packet loss was measured.",
                 "Loss was observed toward the external latency target. Gateway "
                 "measurements are also poor, so the external result cannot be isolated "
                 "from the local network.",
                 {"External idle loss 4.0%", "Router: loss 0.0% over 10 echoes"},
                 {"Local access instability", "Upstream congestion or path impairment",
                  "ICMP rate limiting at the target"},
                 {"Repeat against another external target", "Compare with a wired gateway test"}));
  EXPECT_EQ(ds[2], Want("HIGH_LATENCY", "LATENCY", "WARNING", "MEDIUM", "External latency is high.",
                        "The idle median exceeds the configured high-latency threshold.",
                        {"Idle median 180.0 ms"},
                        {"Geographic distance", "Path selection", "Access-link delay"},
                        {"Compare regional and international targets"}));
  EXPECT_EQ(ds[3],
            Want("HIGH_JITTER", "STABILITY", "WARNING", "MEDIUM", "External latency is unstable.",
                 "Jitter is elevated independently of throughput load.", {"Idle jitter 35.0 ms"},
                 {"Variable queueing", "Wireless interference", "Intermittent path congestion"},
                 {"Repeat on Ethernet", "Compare at a quieter time"}));

  r.PingStats = Gateway(3, 0, 0);  // healthy gateway: the loss lies beyond it
  EXPECT_EQ(Find(Evaluate(r), "EXTERNAL_PACKET_LOSS")->TechnicalExplanation,
            "Loss was observed toward the external latency target. The router's own echoes came "
            "back without such loss, so the loss lies beyond it: on the Internet provider's side "
            "or further along the path.");
  r.PingStats = {};  // no router figure: nothing said about where
  EXPECT_EQ(Find(Evaluate(r), "EXTERNAL_PACKET_LOSS")->TechnicalExplanation,
            "Loss was observed toward the external latency target.");
}

// A transfer as the statistics leave it: classified.
model::ThroughputRun Transfer(int64_t bytes, int64_t intended, double mbps,
                              const char* sample_class, const std::string& error = "") {
  // Valid follows from the error text, so a run built here with an error is invalid whatever its
  // sample class says. A failed run without any text needs another builder.
  model::ThroughputRun run;
  run.BytesTransferred = bytes;
  run.IntendedBytes = intended;
  run.Mbps = mbps;
  run.SampleClass = sample_class;
  run.Error = error;
  run.Valid = error.empty();
  return run;
}

// A line with loss beyond the router, as a run against a probe in the
// provider's network records it: two calibration transfers each way, then
// a larger one that its deadline stopped unfinished (or one that completed).
model::Report ProviderLoss(bool probe, double loss, bool router_lossy, bool cut) {
  model::Report r;
  r.Network.Gateway = "192.168.77.1";
  // Loss and received agree here: a lossy router answers 9 of 10 echoes. The median and jitter
  // stay far below their bounds, so loss is the only thing that can make this gateway poor.
  r.PingStats = Gateway(2.1, 0.1, router_lossy ? 10 : 0, router_lossy ? 9 : 10);
  model::PingStats echoes;
  echoes.Sent = 30;
  // Adding 0.5 before the cast rounds to the nearest whole echo. For 3.3% that is 0.99 + 0.5 =
  // 1.49, so 1 lost; for 10% it is 3.5, so 3 lost. LossPercent keeps the exact input instead of
  // being recomputed from the count, so bounds can be tested at 1.9 and 2.0, which both lose 1
  // echo.
  echoes.Lost = static_cast<int64_t>(loss * 30 / 100 + 0.5);
  echoes.Received = echoes.Sent - echoes.Lost;
  echoes.LossPercent = loss;
  echoes.MedianMS = 16;
  model::ThroughputResult& tp = r.Throughput;
  // Both directions get the same runs, so a cut line has no rate either way. The throughput must
  // be complete before the probe is built, because the probe takes a copy of it.
  for (auto* runs : {&tp.DownloadRuns, &tp.UploadRuns}) {
    runs->push_back(Transfer(100000, 100000, 2.4, "CALIBRATION"));
    runs->push_back(Transfer(1000000, 1000000, 3.3, "CALIBRATION"));
    // The cut transfer stopped at 830971 of 5000000 bytes with a deadline error. It has an Mbps
    // value, but the run is invalid, so that value is not a capacity figure.
    runs->push_back(cut ? Transfer(830971, 5000000, 2.2, "INVALID", "context deadline exceeded")
                        : Transfer(5000000, 5000000, 3.1, "CAPACITY_MEASUREMENT"));
  }
  // Fills in the summary that would normally be computed from the runs: either a reason for having
  // no rate or one qualifying sample with its median. The reason string is later quoted word for
  // word in the loss evidence.
  for (auto* stats : {&tp.Download, &tp.Upload}) {
    stats->Runs = 3;
    stats->CalibrationSamples = 2;
    if (cut) {
      stats->NotMeasured = "no transfer ran long enough to measure capacity (...)";
    } else {
      stats->QualifyingSamples = 1;
      stats->MedianMbps = stats->SustainedMedianMbps = 3.1;
    }
  }
  if (probe) {
    model::RegionalProbeResult p = TrustedProbe();
    // The id has to match the entry placed in TargetsUsed, since the probe itself carries no
    // region group.
    p.TargetID = "lab-dom";
    p.DisplayName = "Johannesburg (lab)";
    p.Latency.Target = "probe-dom.kestrovan.test";
    p.Latency.Statistics = echoes;
    p.Throughput = tp;
    // The failure counters repeat the echo figures, so the ICMP loss seen by the probe stays
    // consistent with its latency statistics.
    p.Failures.ICMPSent = echoes.Sent;
    p.Failures.ICMPTimeouts = echoes.Lost;
    p.Failures.ICMPLossPercent = loss;
    r.TargetsUsed = {Target("lab-dom", "SOUTH_AFRICA")};
    r.RegionalProbes.push_back(std::move(p));
    // The load test's own idle series stays clean here, so a rule that
    // read it instead of the probe's would miss the loss.
    r.LoadedLatency.Idle.Target = "probe-dom.kestrovan.test";
    r.LoadedLatency.Idle.Statistics.Sent = 30;
    r.LoadedLatency.Idle.Statistics.Received = 30;
  } else {
    // Without a probe the same echoes become the load test's idle series, so both kinds of report
    // carry identical loss and differ only in where it is stored.
    r.LoadedLatency.Idle.Target = "10.77.20.30";
    r.LoadedLatency.Idle.Statistics = echoes;
  }
  return r;
}

// Checks that the loss diagnosis reads the same with or without a probe. Severity depends on the
// loss and on whether transfers finished: 3.3% is WARNING with a completed transfer but POOR when
// the transfers were cut. Cut transfers do not lower the bound, as 1.9% stays silent either way.
TEST(Evaluate, LossBeyondTheRouterWithAndWithoutAProbe) {
  const std::string gateway_line = "Router 192.168.77.1: loss 0.0% over 10 echoes";
  // The search below compares whole list entries, so this text must equal the complete
  // recommendation, not just a part of it.
  const std::string provider_check =
      "If the loss persists, report it to your Internet provider with this report: the router's "
      "own link measured clean";
  struct Case {
    bool probe;
    double loss;
    bool router_lossy, cut;
    const char* severity;  // nullptr: no EXTERNAL_PACKET_LOSS
  } cases[] = {
      {true, 1.9, false, false, nullptr},    {false, 1.9, false, false, nullptr},
      {true, 1.9, false, true, nullptr},     {true, 2.0, false, false, "WARNING"},
      {false, 2.0, false, false, "WARNING"}, {true, 3.3, false, false, "WARNING"},
      {false, 3.3, false, false, "WARNING"}, {true, 3.3, false, true, "POOR"},
      {false, 3.3, false, true, "POOR"},     {true, 3.3, true, false, "WARNING"},
      {false, 3.3, true, true, "POOR"},      {true, 10.0, false, false, "POOR"},
      {false, 10.0, true, false, "POOR"},
  };
  for (const auto& c : cases) {
    std::string label = base::Format("probe %v loss %.1f router lossy %v cut %v", c.probe, c.loss,
                                     c.router_lossy, c.cut);
    auto ds = Evaluate(ProviderLoss(c.probe, c.loss, c.router_lossy, c.cut));
    const model::Diagnosis* d = Find(ds, "EXTERNAL_PACKET_LOSS");
    if (!c.severity) {
      EXPECT_EQ(d, nullptr) << label;
      continue;
    }
    ASSERT_NE(d, nullptr) << label;
    EXPECT_EQ(d->Severity, c.severity) << label;
    EXPECT_EQ(d->Category, "PACKET_LOSS") << label;
    EXPECT_EQ(d->Confidence, "HIGH") << label;
    ASSERT_GE(d->Evidence.size(), 3u) << label;
    EXPECT_EQ(d->Evidence[0], base::Format("External idle loss %.1f%%", c.loss)) << label;
    // Must use the same rounding as ProviderLoss, because the expected count is compared with the
    // count stored there.
    int64_t lost = static_cast<int64_t>(c.loss * 30 / 100 + 0.5);
    EXPECT_EQ(
        d->Evidence[1],
        base::Format(
            "Measured toward %s: %d of 30 echoes unanswered",
            c.probe ? "probe Johannesburg (lab) (probe-dom.kestrovan.test)" : "10.77.20.30", lost))
        << label;
    EXPECT_EQ(d->Evidence[2],
              c.router_lossy ? "Router 192.168.77.1: loss 10.0% over 10 echoes" : gateway_line)
        << label;
    // The two phrases exclude each other: a router without loss places the fault beyond it, and a
    // lossy router makes that claim impossible. The advice to contact the provider follows the
    // same split, because it rests on the router's own link having measured well.
    bool beyond = d->TechnicalExplanation.find("the loss lies beyond it") != std::string::npos;
    bool isolated = d->TechnicalExplanation.find("cannot be isolated") != std::string::npos;
    EXPECT_EQ(beyond, !c.router_lossy) << label;
    EXPECT_EQ(isolated, c.router_lossy) << label;
    bool to_provider = std::find(d->RecommendedNextChecks.begin(), d->RecommendedNextChecks.end(),
                                 provider_check) != d->RecommendedNextChecks.end();
    EXPECT_EQ(to_provider, !c.router_lossy) << label;
    if (c.cut) {
      // Both directions say why they have no rate.
      EXPECT_EQ(d->Evidence[3],
                "Download not measured: no transfer ran long enough to measure capacity (...)")
          << label;
      EXPECT_EQ(d->Evidence.size(), 5u) << label;
      EXPECT_NE(d->TechnicalExplanation.find(" Transfers over the line stayed too slow to finish "
                                             "within the test, so its speed could not be "
                                             "measured."),
                std::string::npos)
          << label;
    } else {
      EXPECT_EQ(d->Evidence.size(), 3u) << label;
    }
    // The probe's echo loss next to transfers that never reached a rate
    // is no ICMP-only observation (which needs more than the domestic 2 %).
    if (c.probe && !c.router_lossy && c.loss > 2) {
      // At 3.3% or 10% with completed transfers, echoes are lost while real traffic works, so the
      // anomaly is expected. With cut transfers the traffic suffers too and the anomaly must be
      // absent. The 2.0% row does not reach this check, as it sits on the limit rather than above
      // it.
      EXPECT_EQ(Find(ds, "ICMP_ONLY_ANOMALY") != nullptr, !c.cut) << label;
    }
  }
}

// The rule fires when either direction reaches 50 ms of added delay or a ratio of 2, both
// inclusive, and becomes POOR at 150 ms. The upload summary needs upload inflation above download
// inflation: 10 against 149.9 gets it, while the tie of 80 and 80 keeps the general one.
TEST(Evaluate, LatencyUnderLoad) {
  // The columns are added milliseconds for download and upload, then the ratios in the same order.
  // Rows with inflation of only 10 ms fire through the ratio alone.
  struct Case {
    double down, up, dr, ur;
    const char* severity;  // nullptr: does not fire
    const char* summary;
  } cases[] = {
      {49.9, 49.9, 1.99, 1.99, nullptr, nullptr},
      {50.0, 0, 0, 0, "WARNING", "Latency rises substantially while traffic is loaded."},
      {0, 50.0, 0, 0, "WARNING", "Severe latency inflation occurs during upload traffic."},
      {150.0, 0, 0, 0, "POOR", "Latency rises substantially while traffic is loaded."},
      {10, 149.9, 0, 0, "WARNING", "Severe latency inflation occurs during upload traffic."},
      {10, 10, 5, 0, "WARNING", "Latency rises substantially while traffic is loaded."},
      {10, 10, 0, 2.0, "WARNING", "Latency rises substantially while traffic is loaded."},
      {80, 80, 0, 0, "WARNING", "Latency rises substantially while traffic is loaded."},
      {20, 300, 1.5, 11, "POOR", "Severe latency inflation occurs during upload traffic."},
  };
  for (const auto& c : cases) {
    model::Report r;
    r.LoadedLatency.DownloadInflationMS = c.down;
    r.LoadedLatency.UploadInflationMS = c.up;
    r.LoadedLatency.DownloadRatio = c.dr;
    r.LoadedLatency.UploadRatio = c.ur;
    auto d = loadedRule(r, DefaultThresholds());
    SCOPED_TRACE(::testing::Message() << c.down << "/" << c.up << "/" << c.dr << "/" << c.ur);
    if (!c.severity) {
      EXPECT_FALSE(d);
      continue;
    }
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Severity, c.severity);
    EXPECT_EQ(d->Summary, c.summary);
  }

  model::Report r;
  r.LoadedLatency.DownloadInflationMS = 20;
  r.LoadedLatency.UploadInflationMS = 300;
  r.LoadedLatency.DownloadRatio = 1.5;
  // Three decimals are given so that the expected 11.13x shows the ratio being rounded, not cut,
  // to two places.
  r.LoadedLatency.UploadRatio = 11.126;
  EXPECT_EQ(*loadedRule(r, DefaultThresholds()),
            Want("LATENCY_UNDER_LOAD", "LOADED_LATENCY", "POOR", "MEDIUM",
                 "Severe latency inflation occurs during upload traffic.",
                 "The measurements are consistent with queue congestion or bufferbloat while the "
                 "connection is busy.",
                 {"Download inflation +20.0 ms (1.50x); upload inflation +300.0 ms (11.13x)"},
                 {"Queueing in the router or access link",
                  "Traffic shaping without active queue management"},
                 {"Repeat over Ethernet", "Enable modern queue management if supported",
                  "Reduce concurrent upload traffic"}));
}

// Fires for both contaminated states, but only when there is a download rate to qualify. The
// sustained median is preferred and the plain median is the fallback when it is 0.
TEST(Evaluate, ContaminatedThroughput) {
  struct Case {
    const char* state;
    double sustained, median;
    double rate;  // 0: does not fire
  } cases[] = {
      {"CONTAMINATED", 42.5, 40, 42.5},
      {"POSSIBLY_CONTAMINATED", 0, 37.25, 37.25},  // falls back to the plain median
      {"CONTAMINATED", 0, 0, 0},                   // nothing measured: nothing to doubt
      {"CLEAN", 42.5, 40, 0},
      {"UNKNOWN", 42.5, 40, 0},
  };
  for (const auto& c : cases) {
    model::Report r;
    r.TestContamination.State = c.state;
    r.TestContamination.Confidence = "LOW";
    r.TestContamination.Evidence = {"Local PC receive 60.0 Mbps; transmit 1.0 Mbps before test."};
    r.Throughput.Download.SustainedMedianMbps = c.sustained;
    r.Throughput.Download.MedianMbps = c.median;
    auto ds = Evaluate(r);
    const auto* d = Find(ds, "THROUGHPUT_CONFIDENCE_REDUCED");
    SCOPED_TRACE(c.state);
    if (c.rate == 0) {
      EXPECT_EQ(d, nullptr);
      continue;
    }
    ASSERT_NE(d, nullptr);
    // The expected text is built with the same %.1f format, so the 37.25 row tests which rate was
    // chosen without depending on how that tie rounds.
    EXPECT_EQ(d->Summary,
              base::Format("Kestrovan measured approximately %.1f Mbps of available throughput, "
                           "but background traffic was present.",
                           c.rate));
    // Two evidence lines, yet the confidence is the assessment's own.
    EXPECT_EQ(d->Confidence, "LOW");
  }

  model::Report r;
  r.TestContamination.State = "CONTAMINATED";
  r.TestContamination.Confidence = "MEDIUM";
  r.TestContamination.Evidence = {"first", "second"};
  r.Throughput.Download.SustainedMedianMbps = 42.5;
  // The rule's own line comes first and the assessment's lines follow in their given order. A
  // reader therefore sees the rate before the reasons to doubt it.
  EXPECT_EQ(*Find(Evaluate(r), "THROUGHPUT_CONFIDENCE_REDUCED"),
            Want("THROUGHPUT_CONFIDENCE_REDUCED", "THROUGHPUT", "WARNING", "MEDIUM",
                 "Kestrovan measured approximately 42.5 Mbps of available throughput, but "
                 "background traffic was present.",
                 "This measurement may not represent the full connection capacity. Gateway "
                 "latency, TLS timing, and destination TTFB remain separately measured evidence.",
                 {"Measured available download throughput 42.5 Mbps; test quality CONTAMINATED",
                  "first", "second"},
                 {"Traffic generated by another application on this computer"},
                 {"Wait for local traffic to settle and repeat the capacity test"}));
}

// A direction counts as not measured only if at least one transfer was really tried and none
// succeeded. Runs recorded as "not attempted" are no failure of the transfer itself, and a single
// valid run is enough to silence the diagnosis for that direction.
TEST(Evaluate, ADirectionWhoseEveryTransferFailedIsNotMeasured) {
  // Sets Valid and Error independently, unlike Transfer, so a failed run with an empty error text
  // can be built. That case matters because the "first error" quoted must skip the empty text and
  // show HTTP 500, while the empty run still counts in "2 of 2".
  auto run = [](bool valid, std::string error) {
    model::ThroughputRun t;
    t.Valid = valid;
    t.Error = std::move(error);
    return t;
  };
  const std::string longer =
      "download longer than requested: more than the 100000 bytes asked for arrived";
  struct Case {
    const char* name;
    std::vector<model::ThroughputRun> down, up;
    std::string summary;  // empty: no diagnosis
    Strings evidence;
  } cases[] = {
      {"nothing tried", {}, {}, "", {}},
      {"skipped after an earlier failure",
       {run(false, "not attempted: the system resolver answered no lookup in this run")},
       {},
       "",
       {}},
      {"one good run is a measurement", {run(false, "x"), run(true, "")}, {run(true, "")}, "", {}},
      {"endless download",
       {run(false, longer)},
       {run(true, "")},
       "The download speed could not be measured.",
       {"Download: 1 of 1 transfers failed; first error: " + longer}},
      {"both directions, a run without an error text",
       {run(false, ""), run(false, "HTTP 500")},
       {run(false, "server replied before the upload was sent: sent 65536 of 8000000 bytes")},
       "The download and upload speeds could not be measured.",
       {"Download: 2 of 2 transfers failed; first error: HTTP 500",
        "Upload: 1 of 1 transfers failed; first error: server replied before the upload was sent: "
        "sent 65536 of 8000000 bytes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::Report r;
    r.PingStats = Gateway(2, 0.1, 0);
    r.Throughput.DownloadRuns = c.down;
    r.Throughput.UploadRuns = c.up;
    auto ds = Evaluate(r);
    const auto* d = Find(ds, "THROUGHPUT_NOT_MEASURED");
    if (c.summary.empty()) {
      EXPECT_EQ(d, nullptr);
      continue;
    }
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Category, "THROUGHPUT");
    EXPECT_EQ(d->Severity, "WARNING");
    EXPECT_EQ(d->Summary, c.summary);
    EXPECT_EQ(d->Evidence, c.evidence);
    // Confidence follows the number of evidence lines: one failing direction gives one line and
    // MEDIUM, both directions give two lines and HIGH.
    EXPECT_EQ(d->Confidence, c.evidence.size() >= 2 ? "HIGH" : "MEDIUM");
  }
}

// The delay is TTFB minus DNS, TCP and TLS time, and must exceed 500 ms: 900 - 20 - 30 - 40 = 810
// fires. Failed requests are left out, and a slow idle line also withholds the verdict, since the
// path could then explain the wait.
TEST(Evaluate, DestinationServerDelay) {
  model::Report r;
  r.HTTPMeasurements = {Web("web-shop", 20, 30, 40, 900, 1200)};  // delay 810 ms
  auto ds = Evaluate(r);  // no loaded-latency phase ran: idle median 0
  ASSERT_THAT(Codes(ds), ElementsAre("DESTINATION_SERVER_DELAY"));
  EXPECT_EQ(
      ds[0],
      Want("DESTINATION_SERVER_DELAY", "WEB_PERFORMANCE", "POOR", "MEDIUM",
           "Target web-shop (https://shop.example.net/) measured TTFB 900.0 ms.",
           "For target web-shop, network establishment completed normally but estimated "
           "post-establishment delay was 810.0 ms. Evidence suggests destination or "
           "application-side delay; this does not identify the access provider as the "
           "cause.",
           {"targetId=web-shop URL=https://shop.example.net/ DNS=20.0 ms TCP=30.0 ms "
            "TLS=40.0 ms TTFB=900.0 ms total=1200.0 ms"},
           {"Destination server processing", "Application dependency delay", "Remote service load"},
           {"Test another website", "Repeat the destination test later"}));

  // The bound on the idle median is tight: 149.9 still allows the diagnosis and 150 withholds it.
  // An empty target id is reported under a placeholder name instead of being dropped, and the
  // single HTTP record is consulted only when the list is empty.
  struct Case {
    const char* name;
    std::vector<model::HTTPMeasurement> list;
    model::HTTPMeasurement single;
    double idle_median;
    Strings targets;  // the webTargetID of each diagnosis, in order
  } cases[] = {
      {"one per slow measurement, in order",
       {Web("a", 0, 0, 0, 600, 0), Web("b", 0, 0, 0, 100, 0), Web("", 0, 0, 0, 700, 0)},
       {},
       0,
       {"a", "legacy-unidentified-target"}},
      {"delay exactly at the limit", {Web("a", 100, 100, 100, 800, 0)}, {}, 0, {}},
      {"idle median at the high-latency bound", {Web("a", 0, 0, 0, 900, 0)}, {}, 150, {}},
      {"idle median under it", {Web("a", 0, 0, 0, 900, 0)}, {}, 149.9, {"a"}},
      {"the single record stands in for an empty list",
       {},
       Web("solo", 0, 0, 0, 900, 0),
       0,
       {"solo"}},
      {"the single record is ignored beside a list",
       {Web("a", 0, 0, 0, 100, 0)},
       Web("solo", 0, 0, 0, 900, 0),
       0,
       {}},
  };
  for (const auto& c : cases) {
    model::Report r2;
    r2.HTTPMeasurements = c.list;
    r2.HTTP = c.single;
    r2.LoadedLatency.Idle.Statistics.MedianMS = c.idle_median;
    Strings got;
    for (const auto& d : Evaluate(r2)) {
      // Cuts the id out of the evidence: "targetId=" is 9 characters long and the id ends at the
      // first space. This works only because the ids used here contain no spaces.
      if (d.Code == "DESTINATION_SERVER_DELAY")
        got.push_back(d.Evidence[0].substr(9, d.Evidence[0].find(' ') - 9));
    }
    EXPECT_EQ(got, c.targets) << c.name;
  }

  model::Report failed;
  failed.HTTPMeasurements = {Web("a", 0, 0, 0, 900, 0)};
  // The 900 ms TTFB would fire without this error, so the placeholder result shows that the error
  // alone excludes the measurement.
  failed.HTTPMeasurements[0].Error = "context deadline exceeded";
  EXPECT_THAT(Codes(Evaluate(failed)), ElementsAre("NO_OBVIOUS_FAULT"));
}

// Compares the fastest regional connect with the slowest distant one and fires when the difference
// is more than 50 ms. In the mixed row 71 - 20 = 51 fires, whereas measuring from the slower
// regional connect would give only 31. Gateway loss of 1.0 already blocks the rule, even with a
// gap of 151 ms.
TEST(Evaluate, PossibleUpstreamRouteDegradation) {
  const std::vector<model::Target> targets = {Target("za", "SOUTH_AFRICA"),
                                              Target("eu", "INTERNATIONAL_EUROPE"),
                                              Target("us", "INTERNATIONAL_USA")};
  struct Case {
    const char* name;
    std::vector<model::TCPMeasurement> tcp;
    double gateway_loss;
    bool fires;
  } cases[] = {
      {"51 ms slower", {TCP("za", 20), TCP("eu", 71)}, 0, true},
      {"exactly 50 ms slower", {TCP("za", 20), TCP("eu", 70)}, 0, false},
      {"fastest regional and slowest distant",
       {TCP("za", 40), TCP("za", 20), TCP("eu", 30), TCP("us", 71)},
       0,
       true},
      {"gateway loss at the limit", {TCP("za", 20), TCP("eu", 171)}, 1.0, false},
      {"no regional connect", {TCP("eu", 500)}, 0, false},
      {"failed connects are skipped", {TCP("za", 20), TCP("eu", 900, "refused")}, 0, false},
      {"unknown target ids count nowhere", {TCP("za", 20), TCP("elsewhere", 900)}, 0, false},
  };
  for (const auto& c : cases) {
    model::Report r;
    r.TargetsUsed = targets;
    r.TCPMeasurements = c.tcp;
    r.PingStats = Gateway(2, 1, c.gateway_loss);
    EXPECT_EQ(routingRule(r, DefaultThresholds()), c.fires) << c.name;
  }

  model::Report r;
  r.TargetsUsed = targets;
  // With the later entry in force, "za" is no longer regional. No regional connect is left to
  // compare with, so the rule stays silent although the times are 180 ms apart.
  r.TargetsUsed.push_back(Target("za", "INTERNATIONAL_USA"));  // a later duplicate wins
  r.TCPMeasurements = {TCP("za", 20), TCP("eu", 200)};
  EXPECT_FALSE(routingRule(r, DefaultThresholds()));

  // Restoring the original list removes the duplicate, and the same connect times now fire.
  // PingStats is still empty, so no local verdict joins the list and the missing data does not
  // block the rule.
  r.TargetsUsed = targets;
  auto ds = Evaluate(r);
  ASSERT_THAT(Codes(ds), ElementsAre("POSSIBLE_UPSTREAM_ROUTE_DEGRADATION"));
  EXPECT_EQ(ds[0], Want("POSSIBLE_UPSTREAM_ROUTE_DEGRADATION", "ROUTING", "WARNING", "MEDIUM",
                        "Measurements are consistent with possible upstream or "
                        "international-route degradation.",
                        "The local gateway and regional measurements are healthy while distant "
                        "target establishment is substantially slower. This evidence does not "
                        "prove which carrier or network owns the affected segment.",
                        {"Healthy local/regional measurements with degraded distant targets"},
                        {"International path congestion", "Suboptimal route selection",
                         "Remote-region degradation"},
                        {"Repeat against multiple regional and international targets",
                         "Compare results at another time"}));
  r.RegionalProbes.push_back(TrustedProbe());  // the probes judge routes instead
  EXPECT_EQ(Find(Evaluate(r), "POSSIBLE_UPSTREAM_ROUTE_DEGRADATION"), nullptr);
}

// One report trips as many rules as possible so that their order can be pinned. HIGH_LATENCY has
// to be missing: it needs an idle median above 150 ms, while DESTINATION_SERVER_DELAY needs one
// below 150 ms, so the two cannot appear together.
TEST(Evaluate, RulesAppendInTheirFixedOrder) {
  model::Report r;
  // The 25 ms median makes this a local problem, but loss is 0, so the routing rule still fires.
  // That rule is held back by gateway loss, not by the local verdict as such.
  r.PingStats = Gateway(25, 1, 0);
  r.DNS = {DNS("system", 90), DNS("system", 90), DNS("p", 10), DNS("p", 10)};
  r.LoadedLatency.Idle.Statistics.LossPercent = 5;
  r.LoadedLatency.Idle.Statistics.JitterMS = 40;
  r.LoadedLatency.DownloadInflationMS = 60;
  r.TestContamination.State = "CONTAMINATED";
  r.Throughput.Download.SustainedMedianMbps = 10;
  r.HTTPMeasurements = {Web("w", 0, 0, 0, 900, 0)};
  r.TargetsUsed = {Target("za", "SOUTH_AFRICA"), Target("eu", "INTERNATIONAL_EUROPE")};
  r.TCPMeasurements = {TCP("za", 10), TCP("eu", 100)};
  EXPECT_THAT(Codes(Evaluate(r)),
              ElementsAre("LOCAL_NETWORK_PROBLEM", "SLOW_SYSTEM_DNS", "EXTERNAL_PACKET_LOSS",
                          "HIGH_JITTER", "LATENCY_UNDER_LOAD", "THROUGHPUT_CONFIDENCE_REDUCED",
                          "DESTINATION_SERVER_DELAY", "POSSIBLE_UPSTREAM_ROUTE_DEGRADATION"));

  // Regional diagnoses come last, after the destination rule.
  r.RegionalProbes.push_back(TrustedProbe());
  // Adding the probe changes two things: HIGH_JITTER and the route diagnosis disappear because the
  // regional rules now judge them, and a regional diagnosis is added at the end. The other six
  // keep their places.
  EXPECT_THAT(Codes(Evaluate(r)),
              ElementsAre("LOCAL_NETWORK_PROBLEM", "SLOW_SYSTEM_DNS", "EXTERNAL_PACKET_LOSS",
                          "LATENCY_UNDER_LOAD", "THROUGHPUT_CONFIDENCE_REDUCED",
                          "DESTINATION_SERVER_DELAY", "REGIONAL_CONFIDENCE_REDUCED"));
}

// Changes a copy of the thresholds and then checks that the defaults did not move. The order
// matters: the defaults are read after the change, so any state shared with t would show up as a 1
// where 15 is expected.
TEST(Evaluate, CustomThresholdsAreHonouredAndDefaultsAreFresh) {
  auto t = DefaultThresholds();
  t.GatewayLatencyWarningMS = 2;
  t.Regional["SOUTH_AFRICA"].MaxJitterMS = 1;
  model::Report r;
  r.PingStats = Gateway(3, 0, 0);
  // The same 3 ms gateway is a problem under the 2 ms limit and healthy under the default, which
  // proves that EvaluateWith uses the thresholds it is given.
  EXPECT_EQ(EvaluateWith(r, t)[0].Code, "LOCAL_NETWORK_PROBLEM");
  EXPECT_EQ(Evaluate(r)[0].Code, "LOCAL_NETWORK_HEALTHY");
  EXPECT_EQ(DefaultThresholds().Regional.at("SOUTH_AFRICA").MaxJitterMS, 15);
}

TEST(Evaluate, AbsurdStoredValuesStayWithinRange) {
  // A hand-edited report may hold values no measurement produces.
  model::Report r;
  // Converting a double such as 1e300 to an integer type is undefined in C++, so figures have to
  // be bounded before any such conversion. The hugely negative jitter must not cancel out the
  // other two terms either, hence CRITICAL.
  r.PingStats = Gateway(1e300, -1e300, 1e300);
  auto ds = Evaluate(r);
  ASSERT_FALSE(ds.empty());
  EXPECT_EQ(ds[0].Severity, "CRITICAL");
  // A negative median must not earn extra points: the score stops at 100, the upper end, just as a
  // dead router stops at 0.
  EXPECT_EQ(localScore(Gateway(-1e300, 0, 0)), 100);
}

}  // namespace
}  // namespace kestrovan::diagnosis
