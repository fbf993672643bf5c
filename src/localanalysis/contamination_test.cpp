/*
 * Checks both verdict stages and the threshold fallback through the public functions, with fixed
 * times and hand-computed byte counts. Sample, Snap and Assessment build inputs that are valid by
 * default, and each test then spoils or varies the part it is about. The AccountTraffic tests
 * start from a ready-made assessment instead of calling ContaminationWith, so a failure there
 * points at the accounting alone. Expected sentences are compared in full, so rewording one in the
 * implementation means changing it here too.
 */
#include "localanalysis/contamination.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/record.h"
#include "localanalysis/contamination_internal.h"

namespace kestrovan::localanalysis {
namespace {

using Strings = std::vector<std::string>;

// A fixed origin for samples and snapshots; tests express intervals as offsets from it, so no
// result depends on the current time.
const base::Time kT0 = base::Time::FromUnix(1765774389, 250000000, 7200);

// Error stays unset and FinishedAt is filled in, which is what lets ContaminationWith go on to the
// rates.
model::LocalTrafficSample Sample(double rx, double tx) {
  model::LocalTrafficSample s;
  s.AdapterName = "Wi-Fi";
  s.StartedAt = kT0;
  s.FinishedAt = kT0.Add(base::Seconds(2));
  s.ReceiveMbps = rx;
  s.TransmitMbps = tx;
  return s;
}

// The byte arguments are running counter totals, not amounts moved in the interval; only the
// difference between two snapshots matters.
model::InterfaceCounterSnapshot Snap(base::Duration at, uint64_t rx, uint64_t tx,
                                     const std::string& error = "") {
  model::InterfaceCounterSnapshot s;
  s.AdapterName = "Wi-Fi";
  s.ObservedAt = kT0.Add(at);
  s.ReceiveBytes = rx;
  s.TransmitBytes = tx;
  s.Error = error;
  return s;
}

// Starts with exactly one reason and one piece of evidence, so tests can tell appended entries
// from replaced ones by size and order.
model::ContaminationAssessment Assessment(const std::string& state, const std::string& confidence) {
  model::ContaminationAssessment a;
  a.State = state;
  a.Confidence = confidence;
  a.Reasons = {"pre-test reason"};
  a.Evidence = {"pre-test evidence"};
  return a;
}

const char* kClean =
    "No substantial local-computer traffic was detected during the pre-test sampling window.";
const char* kPossible =
    "Significant background traffic was detected on the local computer before throughput "
    "measurement.";
const char* kContaminated =
    "Substantial background traffic was detected on the local computer before throughput "
    "measurement.";
const char* kUnattributed =
    "Unattributed traffic was observed on this computer during the diagnostic.";
const char* kUnavailable = "During-test interface accounting was unavailable.";

// Each bound is hit exactly in one direction while the other is idle, proving that either
// direction alone decides. The 9.9/4.9 and 49.9/19.9 rows sit just below both bounds of their
// level.
TEST(ContaminationWith, ClassifiesThePreTestRatesWithInclusiveBounds) {
  struct Case {
    double rx, tx;
    const char* state;
    const char* reason;
  } cases[] = {
      {9.9, 4.9, "CLEAN", kClean},
      {10.0, 0, "POSSIBLY_CONTAMINATED", kPossible},
      {0, 5.0, "POSSIBLY_CONTAMINATED", kPossible},
      {49.9, 19.9, "POSSIBLY_CONTAMINATED", kPossible},
      {50.0, 0, "CONTAMINATED", kContaminated},
      {0, 20.0, "CONTAMINATED", kContaminated},
  };
  for (const auto& c : cases) {
    auto a = ContaminationWith(Sample(c.rx, c.tx), DefaultContaminationThresholds());
    EXPECT_EQ(a.State, c.state) << c.rx << "/" << c.tx;
    EXPECT_EQ(a.Reasons, Strings{c.reason}) << c.rx << "/" << c.tx;
    EXPECT_EQ(a.Confidence, "HIGH");
    // Accounting belongs to the later stage, so the pre-test verdict must leave it unset.
    EXPECT_FALSE(a.Accounting);
  }
  // 9.94 rounds down and 0.06 rounds up, which pins the one-decimal format.
  EXPECT_EQ(ContaminationWith(Sample(9.94, 0.06), DefaultContaminationThresholds()).Evidence,
            Strings{"Local PC receive 9.9 Mbps; transmit 0.1 Mbps before test."});

  // 2 Mbps would be CLEAN under the defaults, so this fails if the passed thresholds are ignored.
  ContaminationThresholds strict{1, 1, 2, 2};
  EXPECT_EQ(ContaminationWith(Sample(2, 0), strict).State, "CONTAMINATED");
}

TEST(ContaminationWith, AnIncompleteSampleIsUnknown) {
  // Rates of 80 would classify as CONTAMINATED, so the result shows that the error takes
  // precedence over the figures.
  auto failed = Sample(80, 80);
  failed.Error = "adapter \"eth9\": no such network interface";
  auto a = ContaminationWith(failed, DefaultContaminationThresholds());
  EXPECT_EQ(a.State, "UNKNOWN");
  EXPECT_EQ(a.Confidence, "LOW");
  EXPECT_EQ(a.Reasons, Strings{"Local interface traffic could not be measured."});
  EXPECT_EQ(a.Evidence, Strings{"adapter \"eth9\": no such network interface"});

  // Cancelled during the window: no error text, but no end of the interval either.
  auto cut = Sample(0, 0);
  cut.FinishedAt = base::Time();
  a = ContaminationWith(cut, DefaultContaminationThresholds());
  EXPECT_EQ(a.State, "UNKNOWN");
  // The evidence list holds one empty string here; it is not an empty list.
  EXPECT_EQ(a.Evidence, Strings{""});
}

TEST(ThresholdsOrDefaults, ZeroSettingsTakeAllFourDefaults) {
  // The 99s must be discarded too: a zero receive bound rejects the whole set instead of being
  // patched on its own.
  auto d = ThresholdsOrDefaults({0, 99, 99, 99});
  EXPECT_EQ(d.PossibleReceiveMbps, 10);
  EXPECT_EQ(d.PossibleTransmitMbps, 5);
  EXPECT_EQ(d.ContaminatedReceiveMbps, 50);
  EXPECT_EQ(d.ContaminatedTransmitMbps, 20);
  EXPECT_EQ(ThresholdsOrDefaults({1, 2, 3, 4}).ContaminatedTransmitMbps, 4);
}

TEST(AccountTraffic, UnattributedTrafficRaisesACleanVerdict) {
  // 520 MB observed over 10 s, 500 MB of it our own: 20 MB = 16 Mbps.
  auto a = AccountTraffic(Snap({}, 1'000'000'000, 7'000),
                          Snap(base::Seconds(10), 1'520'000'000, 9'000), 500'000'000, 1'000,
                          Assessment("CLEAN", "HIGH"), DefaultContaminationThresholds());
  EXPECT_EQ(a.State, "POSSIBLY_CONTAMINATED");
  EXPECT_EQ(a.Confidence, "MEDIUM");
  // The new reason goes after the pre-test one, which must survive.
  EXPECT_EQ(a.Reasons, (Strings{"pre-test reason", kUnattributed}));
  EXPECT_EQ(a.Evidence,
            (Strings{"pre-test evidence",
                     "Interface received 520.00 MB; Kestrovan expected 500.00 MB; unattributed "
                     "20.00 MB."}));
  // ASSERT ends the test here if there is no accounting, before the dereference below.
  ASSERT_TRUE(a.Accounting);
  const auto& acc = *a.Accounting;
  EXPECT_EQ(acc.ObservedReceiveBytes, 520'000'000u);
  EXPECT_EQ(acc.ObservedTransmitBytes, 2'000u);
  EXPECT_EQ(acc.KestrovanExpectedReceiveBytes, 500'000'000);
  EXPECT_EQ(acc.KestrovanExpectedTransmitBytes, 1'000);
  EXPECT_EQ(acc.UnattributedReceiveBytes, 20'000'000u);
  EXPECT_EQ(acc.UnattributedTransmitBytes, 1'000u);
  EXPECT_DOUBLE_EQ(acc.IntervalMS, 10'000);
  EXPECT_DOUBLE_EQ(acc.UnattributedReceiveMbps, 16);
  // Transmit moved 2,000 bytes, 1,000 of them expected; the other 1,000 bytes are 8,000 bits over
  // 10 s, or 0.0008 Mbps.
  EXPECT_DOUBLE_EQ(acc.UnattributedTransmitMbps, 0.0008);
  EXPECT_EQ(acc.Confidence, "MEDIUM");
  EXPECT_EQ(acc.Caveat,
            "OS interface counters and application byte accounting may not align exactly.");
}

// Runs pairs of starting state and measured traffic through the rank comparison. 12 MB over 10 s
// is 9.6 Mbps and stays under the first receive bound, while 62.5 MB is exactly 50 Mbps and meets
// the upper one.
TEST(AccountTraffic, VerdictsOnlyRise) {
  struct Case {
    const char* name;
    const char* base_state;
    const char* base_confidence;
    uint64_t unattributed_rx;  // over 10 s: 12.5 MB = 10 Mbps
    const char* state;
    const char* confidence;
    bool reason_added;
  } cases[] = {
      {"clean stays clean and keeps its confidence", "CLEAN", "HIGH", 12'000'000, "CLEAN", "HIGH",
       false},
      {"clean rises at the inclusive bound", "CLEAN", "HIGH", 12'500'000, "POSSIBLY_CONTAMINATED",
       "MEDIUM", true},
      {"contaminated stays with a clean accounting", "CONTAMINATED", "HIGH", 0, "CONTAMINATED",
       "MEDIUM", false},
      {"possibly rises to contaminated", "POSSIBLY_CONTAMINATED", "HIGH", 62'500'000,
       "CONTAMINATED", "MEDIUM", true},
      {"equal rank changes nothing but the confidence", "POSSIBLY_CONTAMINATED", "HIGH", 12'500'000,
       "POSSIBLY_CONTAMINATED", "MEDIUM", false},
      {"unknown becomes clean and keeps LOW", "UNKNOWN", "LOW", 0, "CLEAN", "LOW", true},
      {"unknown rises past clean", "UNKNOWN", "LOW", 62'500'000, "CONTAMINATED", "MEDIUM", true},
  };
  for (const auto& c : cases) {
    // Both expectations are 0, so the whole counter difference is unattributed. Starting at 100
    // instead of 0 makes sure the start value is really subtracted.
    auto a = AccountTraffic(Snap({}, 100, 0), Snap(base::Seconds(10), 100 + c.unattributed_rx, 0),
                            0, 0, Assessment(c.base_state, c.base_confidence),
                            DefaultContaminationThresholds());
    EXPECT_EQ(a.State, c.state) << c.name;
    EXPECT_EQ(a.Confidence, c.confidence) << c.name;
    EXPECT_EQ(a.Reasons.size(), c.reason_added ? 2u : 1u) << c.name;
    // The accounting sentence is added whether or not the verdict moves.
    EXPECT_EQ(a.Evidence.size(), 2u) << c.name;
  }
}

TEST(AccountTraffic, CounterResetsZeroIntervalsAndNegativeExpectations) {
  // The variable does not get in the way of base::Seconds, since name lookup before :: ignores
  // variables. AccountTraffic takes it by value, so each call below starts from the same
  // unmodified assessment.
  auto base = Assessment("CLEAN", "HIGH");
  auto t = DefaultContaminationThresholds();

  // Receive counter went down (adapter reset): no traffic that direction.
  auto a = AccountTraffic(Snap({}, 9'000'000'000, 0), Snap(base::Seconds(1), 5, 80'000'000), 0, 0,
                          base, t);
  EXPECT_EQ(a.Accounting->ObservedReceiveBytes, 0u);
  EXPECT_EQ(a.Accounting->UnattributedReceiveBytes, 0u);
  EXPECT_EQ(a.State, "CONTAMINATED");  // the transmit side still counts: 640 Mbps

  // Same instant: accounted, but no rate, so the verdict cannot rise.
  a = AccountTraffic(Snap({}, 0, 0), Snap({}, 900'000'000, 900'000'000), 0, 0, base, t);
  ASSERT_TRUE(a.Accounting);
  EXPECT_EQ(a.Accounting->IntervalMS, 0);
  EXPECT_EQ(a.Accounting->UnattributedReceiveMbps, 0);
  EXPECT_EQ(a.Accounting->UnattributedTransmitMbps, 0);
  EXPECT_EQ(a.State, "CLEAN");

  // More expected than observed, and a negative expectation.
  a = AccountTraffic(Snap({}, 0, 0), Snap(base::Seconds(1), 1'000, 3'000), 5'000, -7, base, t);
  // 1,000 bytes observed against 5,000 expected must floor at 0, not wrap around.
  EXPECT_EQ(a.Accounting->UnattributedReceiveBytes, 0u);
  EXPECT_EQ(a.Accounting->UnattributedTransmitBytes, 3'000u);
  // The negative expectation is recorded as given; only the subtraction treats it as 0.
  EXPECT_EQ(a.Accounting->KestrovanExpectedTransmitBytes, -7);
  // The 5,000 expected bytes are 0.005 MB, which prints as 0.01, while the 1,000 received bytes
  // print as 0.00.
  EXPECT_EQ(a.Evidence.back(),
            "Interface received 0.00 MB; Kestrovan expected 0.01 MB; unattributed 0.00 MB.");

  // Sub-millisecond intervals keep their resolution.
  a = AccountTraffic(Snap({}, 0, 0), Snap(base::Nanoseconds(1'500'000), 0, 0), 0, 0, base, t);
  EXPECT_DOUBLE_EQ(a.Accounting->IntervalMS, 1.5);
}

TEST(AccountTraffic, UnavailableAccountingKeepsTheBaseFigures) {
  model::TrafficAccounting earlier;
  // A recognisable value, so the last check below can tell that an existing accounting was kept
  // and not rebuilt.
  earlier.IntervalMS = 42;
  struct Case {
    const char* name;
    // Each pair fails for one reason: an error on either snapshot, or times in the wrong order
    // with no error at all.
    model::InterfaceCounterSnapshot start, end;
  } failures[] = {
      {"failed end snapshot", Snap({}, 0, 0), Snap(base::Seconds(5), 0, 0, "exit status 1")},
      {"failed start snapshot", Snap({}, 0, 0, "netstat Ethernet Bytes row not found"),
       Snap(base::Seconds(5), 9, 9)},
      {"end before start", Snap(base::Seconds(5), 0, 0), Snap({}, 9'000'000'000, 0)},
  };
  for (const auto& c : failures) {
    auto clean = AccountTraffic(c.start, c.end, 0, 0, Assessment("CLEAN", "HIGH"),
                                DefaultContaminationThresholds());
    EXPECT_EQ(clean.State, "UNKNOWN") << c.name;
    EXPECT_EQ(clean.Confidence, "LOW") << c.name;
    EXPECT_EQ(clean.Reasons, (Strings{"pre-test reason", kUnavailable})) << c.name;
    // The early return adds a reason but no evidence, since there are no figures to quote.
    EXPECT_EQ(clean.Evidence, Strings{"pre-test evidence"}) << c.name;
    EXPECT_FALSE(clean.Accounting) << c.name;
    // An absent accounting must also leave no key in the JSON, not a null or empty object.
    EXPECT_EQ(base::json::Marshal(clean).find("traffic_accounting"), std::string::npos);

    // A suspect verdict keeps its state and its HIGH confidence when accounting fails, unlike the
    // clean one above, which is downgraded.
    auto possibly = Assessment("POSSIBLY_CONTAMINATED", "HIGH");
    possibly.Accounting = earlier;
    auto kept = AccountTraffic(c.start, c.end, 0, 0, possibly, DefaultContaminationThresholds());
    EXPECT_EQ(kept.State, "POSSIBLY_CONTAMINATED") << c.name;
    EXPECT_EQ(kept.Confidence, "HIGH") << c.name;
    EXPECT_EQ(kept.Reasons.back(), kUnavailable) << c.name;
    EXPECT_EQ(kept.Accounting, earlier) << c.name;
  }
}

}  // namespace
}  // namespace kestrovan::localanalysis
