/*
 * Checks the comparison of controlled-probe paths, from the choice of a verdict down to the exact
 * text shown to users. A test describes its probes as small setups; these become a report with a
 * fixed list of targets, go through regionalDiagnoses and come back as diagnoses, which are
 * compared by code or field by field. The tests share no state, since they build their own
 * reports. Expected numbers lean on the limits in DefaultThresholds, so a change there moves the
 * boundary cases here.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diagnosis/diagnosis.h"
#include "diagnosis/diagnosis_internal.h"

namespace kestrovan::diagnosis {
namespace {

using Strings = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps order and duplicates, so comparing code lists also checks the sequence in which diagnoses
// were pushed.
Strings Codes(const std::vector<model::Diagnosis>& ds) {
  Strings out;
  for (const auto& d : ds) out.push_back(d.Code);
  return out;
}

// The defaults describe a healthy path: a jitter of 5 is below the limit of each built-in group,
// and a download of 0 counts as not measured. Designated initializers must follow the order of
// declaration, so .transfer stands before .icmp_loss.
struct ProbeSetup {
  std::string id;
  double jitter = 5;
  double download = 0;
  int64_t transport = 0;
  int64_t transfer = 0;
  double icmp_loss = 0;
  bool trusted = true;
};

// No throughput runs are filled in, so cutShort finds nothing unfinished and the failures come
// from the two counters set here.
model::RegionalProbeResult Probe(const ProbeSetup& s) {
  model::RegionalProbeResult p;
  p.TargetID = s.id;
  p.DisplayName = "Probe " + s.id;
  p.Validation.Trusted = s.trusted;
  p.Latency.Statistics.MedianMS = 20;
  p.Latency.Statistics.JitterMS = s.jitter;
  p.Throughput.Download.MedianMbps = s.download;
  p.Failures.ICMPSent = 40;
  // The cast drops the fraction: 2.5% of 40 echoes is 1 timeout, while 2.0% is 0.8 and becomes 0.
  // The loss percentage is set on its own below, so this rounding does not move a threshold.
  p.Failures.ICMPTimeouts = static_cast<int64_t>(s.icmp_loss * 40 / 100);
  p.Failures.ICMPLossPercent = s.icmp_loss;
  p.Failures.TransportFailures = s.transport;
  p.Failures.TransferFailures = s.transfer;
  return p;
}

// The targets cover two distant regions and a LOCAL group beside the domestic one. An ID missing
// from the list, such as "nowhere", makes a probe without a group.
model::Report WithProbes(const std::vector<ProbeSetup>& specs) {
  model::Report r;
  for (const auto& [id, group] :
       std::vector<std::pair<std::string, std::string>>{{"jnb", "SOUTH_AFRICA"},
                                                        {"cpt", "SOUTH_AFRICA"},
                                                        {"dbn", "SOUTH_AFRICA"},
                                                        {"ams", "INTERNATIONAL_EUROPE"},
                                                        {"fra", "INTERNATIONAL_EUROPE"},
                                                        {"nyc", "INTERNATIONAL_USA"},
                                                        {"lan", "LOCAL"}}) {
    model::Target t;
    t.ID = id;
    t.Group = group;
    r.TargetsUsed.push_back(t);
  }
  for (const auto& s : specs) r.RegionalProbes.push_back(Probe(s));
  return r;
}

std::vector<model::Diagnosis> Diagnose(const model::Report& r, bool local_poor = false) {
  return regionalDiagnoses(r, DefaultThresholds(), local_poor);
}

TEST(Regional, OutcomesOfThePathComparison) {
  struct Case {
    const char* name;
    std::vector<ProbeSetup> probes;
    Strings codes;
  } cases[] = {
      {"healthy domestic, two distant with a transfer failure each",
       {{.id = "jnb"}, {.id = "ams", .transfer = 1}, {.id = "nyc", .transfer = 1}},
       {"DISTANT_ROUTE_DEGRADATION"}},
      {"only one poor distant path",
       {{.id = "jnb"}, {.id = "ams", .transfer = 1}, {.id = "nyc"}},
       {}},
      {"two poor domestic and one poor distant",
       {{.id = "jnb", .transport = 1}, {.id = "cpt", .jitter = 20}, {.id = "ams", .transfer = 1}},
       {"EARLY_OR_DOMESTIC_DEGRADATION"}},
      {"a healthy domestic path makes it distant even with poor domestic ones",
       {{.id = "jnb"},
        {.id = "cpt", .transport = 1},
        {.id = "dbn", .transport = 1},
        {.id = "ams", .transfer = 1},
        {.id = "nyc", .transfer = 1}},
       {"DISTANT_ROUTE_DEGRADATION"}},
      {"distant jitter above each group's own limit",
       {{.id = "jnb"}, {.id = "ams", .jitter = 40.1}, {.id = "nyc", .jitter = 45.1}},
       {"DISTANT_ROUTE_DEGRADATION"}},
      {"distant jitter at each group's limit",
       {{.id = "jnb"}, {.id = "ams", .jitter = 40}, {.id = "nyc", .jitter = 45}},
       {}},
      {"untrusted probes neither count nor speak",
       {{.id = "jnb", .trusted = false},
        {.id = "ams", .transfer = 1},
        {.id = "nyc", .transfer = 1}},
       {}},
      {"LOCAL group paths are not counted",
       {{.id = "lan"}, {.id = "ams", .transfer = 1}, {.id = "nyc", .transfer = 1}},
       {}},
  };
  // Whole code lists are compared, so an unexpected extra diagnosis fails a case as well as a
  // missing one.
  for (const auto& c : cases) EXPECT_EQ(Codes(Diagnose(WithProbes(c.probes))), c.codes) << c.name;
}

TEST(Regional, DomesticBoundariesDecidePoorness) {
  // One domestic probe under test, two poor distant ones: the verdict is
  // "distant degradation" exactly when the domestic probe is healthy.
  struct Case {
    ProbeSetup domestic;
    bool healthy;
  } cases[] = {
      {{.id = "jnb", .jitter = 15.0}, true},   {{.id = "jnb", .jitter = 15.1}, false},
      {{.id = "jnb", .download = 4.9}, false}, {{.id = "jnb", .download = 5.0}, true},
      {{.id = "jnb", .download = 0}, true},    // not measured is not slow
      {{.id = "jnb", .icmp_loss = 50}, true},  // ICMP loss alone is never poor
  };
  for (const auto& c : cases) {
    // Both distant probes belong to INTERNATIONAL_EUROPE: the verdict counts poor paths, not
    // distinct regions.
    auto r = WithProbes({c.domestic, {.id = "ams", .transfer = 1}, {.id = "fra", .transfer = 2}});
    // The last entry is examined because the 50% loss case puts an ICMP_ONLY_ANOMALY ahead of the
    // verdict. In the poor cases the list is empty, since one poor domestic path is too few for
    // the domestic verdict.
    bool distant = !Diagnose(r).empty() && Diagnose(r).back().Code == "DISTANT_ROUTE_DEGRADATION";
    EXPECT_EQ(distant, c.healthy) << "jitter " << c.domestic.jitter << " download "
                                  << c.domestic.download;
  }
}

TEST(Regional, IcmpOnlyAnomalyIsStrictAndComesFirst) {
  // Two probes exceed their loss limit but one note is expected: jnb has 2.5 against 2, while ams
  // has 10 against 3 and a failed transfer.
  auto r = WithProbes({{.id = "jnb", .icmp_loss = 2.5},
                       {.id = "cpt", .icmp_loss = 2.0},                // at the limit: no anomaly
                       {.id = "ams", .transfer = 1, .icmp_loss = 10},  // transfers failed
                       {.id = "nyc", .transfer = 1}});
  auto ds = Diagnose(r);
  ASSERT_THAT(Codes(ds), ElementsAre("ICMP_ONLY_ANOMALY", "DISTANT_ROUTE_DEGRADATION"));
  EXPECT_EQ(ds[0].Category, "STABILITY");
  EXPECT_EQ(ds[0].Severity, "INFO");
  // A single evidence line gives MEDIUM in diag; two or more give HIGH.
  EXPECT_EQ(ds[0].Confidence, "MEDIUM");
  EXPECT_EQ(ds[0].Summary,
            "Probe jnb showed 2.5% ICMP loss while transport and transfers succeeded.");
  EXPECT_EQ(ds[0].TechnicalExplanation,
            "Isolated ICMP timeouts are an observation, not confirmed TCP, HTTPS, or "
            "application-transfer loss. ICMP may be deprioritized independently of forwarded "
            "traffic.");
  EXPECT_EQ(ds[0].Evidence,
            Strings{"ICMP timeouts 1/40; transport failures 0; transfer failures 0"});
  EXPECT_EQ(ds[0].ProbableCauses, (Strings{"ICMP rate limiting", "Transient path variation"}));
  EXPECT_EQ(ds[0].RecommendedNextChecks,
            (Strings{"Repeat the latency stream", "Compare TCP/HTTPS failures before escalating"}));

  // The lossy domestic probes still count as healthy domestic paths.
  EXPECT_EQ(ds[1].Evidence.size(), 4u);
}

TEST(Regional, PathDiagnosesCarryEveryTrustedEvidenceLine) {
  // nyc loses 7.5% of its echoes, above its limit of 3, yet its transport failures keep the ICMP
  // note away, so the verdict stands alone.
  auto r = WithProbes({{.id = "jnb", .jitter = 3.25},
                       {.id = "cpt", .trusted = false},
                       {.id = "ams", .download = 2.5, .transfer = 1},
                       {.id = "nyc", .transport = 2, .icmp_loss = 7.5}});
  auto ds = Diagnose(r);
  ASSERT_THAT(Codes(ds), ElementsAre("DISTANT_ROUTE_DEGRADATION"));
  EXPECT_EQ(ds[0].Severity, "POOR");
  EXPECT_EQ(ds[0].Confidence, "HIGH");
  EXPECT_EQ(ds[0].Summary,
            "Controlled regional paths are healthy while multiple distant paths are degraded.");
  EXPECT_EQ(ds[0].TechnicalExplanation,
            "Evidence suggests the local connection and tested South African paths are "
            "functioning normally while geographically distant routes show abnormal transport "
            "failures, jitter, or throughput. Exact carrier ownership cannot be determined from "
            "these measurements alone.");
  // Lines follow the order of the probes, with the untrusted cpt missing. 3.25 is exact in binary,
  // so the tie rounds to the even digit and prints as 3.2.
  EXPECT_EQ(ds[0].Evidence,
            (Strings{"Probe jnb: median 20.0 ms, jitter 3.2 ms, ICMP loss 0.0%, transport failures "
                     "0, transfer failures 0, download 0.0 Mbps",
                     "Probe ams: median 20.0 ms, jitter 5.0 ms, ICMP loss 0.0%, transport failures "
                     "0, transfer failures 1, download 2.5 Mbps",
                     "Probe nyc: median 20.0 ms, jitter 5.0 ms, ICMP loss 7.5%, transport failures "
                     "2, transfer failures 0, download 0.0 Mbps"}));
  EXPECT_EQ(ds[0].ProbableCauses,
            (Strings{"International path congestion", "Remote-region degradation"}));
  EXPECT_EQ(ds[0].RecommendedNextChecks,
            Strings{"Repeat against the same controlled probes later"});

  // Two poor domestic paths and one poor distant path are the smallest tallies that reach the
  // domestic verdict.
  auto early = Diagnose(WithProbes({{.id = "jnb", .transport = 1},
                                    {.id = "cpt", .transport = 1},
                                    {.id = "ams", .transfer = 1}}));
  ASSERT_EQ(early.size(), 1u);
  EXPECT_EQ(early[0].Summary,
            "Degradation is present on both South African and distant controlled paths.");
  EXPECT_EQ(early[0].TechnicalExplanation,
            "The measurements are consistent with degradation beginning before or within the "
            "tested South African network path. Exact ownership cannot be determined from these "
            "measurements alone.");
  EXPECT_EQ(early[0].ProbableCauses,
            (Strings{"Access or regional path degradation", "Shared upstream congestion"}));
  EXPECT_EQ(early[0].RecommendedNextChecks,
            (Strings{"Compare from another local access network",
                     "Review traceroutes without assigning ownership from hop names alone"}));
  EXPECT_EQ(early[0].Evidence.size(), 3u);
}

TEST(Regional, PoorGatewayReducesConfidenceAndLooksAtNoProbe) {
  // With local_poor false these probes would yield an ICMP note and the distant verdict, so a
  // single warning shows that the probes were not examined.
  auto r = WithProbes(
      {{.id = "jnb", .icmp_loss = 30}, {.id = "ams", .transfer = 1}, {.id = "nyc", .transfer = 1}});
  auto ds = Diagnose(r, /*local_poor=*/true);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].Code, "REGIONAL_CONFIDENCE_REDUCED");
  EXPECT_EQ(ds[0].Category, "REGIONAL");
  EXPECT_EQ(ds[0].Severity, "WARNING");
  EXPECT_EQ(ds[0].Confidence, "MEDIUM");
  EXPECT_EQ(ds[0].Summary, "Regional comparisons have reduced diagnostic confidence.");
  EXPECT_EQ(ds[0].TechnicalExplanation,
            "The gateway is already degraded, so controlled-probe results may include "
            "contamination from the local network.");
  EXPECT_EQ(ds[0].Evidence, Strings{"Local gateway thresholds were exceeded"});
  EXPECT_THAT(ds[0].ProbableCauses, IsEmpty());
  EXPECT_EQ(ds[0].RecommendedNextChecks,
            Strings{"Repeat regional tests after resolving the local network condition"});

  EXPECT_THAT(Diagnose(model::Report{}, true), IsEmpty());  // no probes: nothing to reduce
}

TEST(Regional, UnknownGroupsAndEmptyLimitsFallBackToDefault) {
  // DEFAULT: jitter 30, loss 3 %, download 3 Mbps.
  struct Case {
    const char* id;
    double jitter, download, icmp_loss;
    bool anomaly;
  } cases[] = {
      {"nowhere", 30, 3, 3.0, false},
      {"nowhere", 30, 3, 3.1, true},
  };
  // Jitter and download sit at the DEFAULT limits while the loss crosses 3. The probe enters
  // neither tally, so the ICMP note is the only diagnosis that can appear.
  for (const auto& c : cases) {
    auto ds = Diagnose(WithProbes(
        {{.id = c.id, .jitter = c.jitter, .download = c.download, .icmp_loss = c.icmp_loss}}));
    EXPECT_EQ(!ds.empty(), c.anomaly) << c.icmp_loss;
  }

  // A group whose limits are all zero uses DEFAULT too: jitter 25 is fine there.
  auto t = DefaultThresholds();
  t.Regional["INTERNATIONAL_EUROPE"] = {};
  // Were the zero limits applied literally, a jitter of 25 would be poor and, together with nyc,
  // give the distant verdict.
  auto r = WithProbes({{.id = "jnb"}, {.id = "ams", .jitter = 25}, {.id = "nyc", .transfer = 1}});
  EXPECT_THAT(regionalDiagnoses(r, t, false), IsEmpty());
  // 31 is above the DEFAULT limit of 30 but below Europe's built-in 40, so this verdict shows
  // which limits were used.
  r = WithProbes({{.id = "jnb"}, {.id = "ams", .jitter = 31}, {.id = "nyc", .transfer = 1}});
  EXPECT_THAT(Codes(regionalDiagnoses(r, t, false)), ElementsAre("DISTANT_ROUTE_DEGRADATION"));

  // A probe whose target is unknown counts in neither group.
  r = WithProbes({{.id = "jnb"}, {.id = "nowhere", .transfer = 1}, {.id = "nyc", .transfer = 1}});
  EXPECT_THAT(Diagnose(r), IsEmpty());
}

}  // namespace
}  // namespace kestrovan::diagnosis
