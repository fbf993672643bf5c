/*
 * Checks how a report becomes plain-language text, one test for each part: states, contacts,
 * cards, tiles, proof lines, sub-scores and the verdict. The tests fill a model::Report by hand,
 * or let diagnosis::Evaluate and diagnosis::Score fill it, pass it to FromReport or Judge, and
 * compare the results with exact strings. Diag and With build the diagnoses, deriving the texts
 * from the code, so an expected summary shows which diagnosis was chosen. Several tests change one
 * report step by step, so later expectations depend on values set earlier in the same test.
 * Wording, JSON key order and null lists are all pinned here, so a change to any of them has to be
 * made here too.
 */
#include "consumer/consumer.h"
#include "consumer/consumer_internal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "base/record.h"
#include "diagnosis/diagnosis.h"

namespace kestrovan::consumer {
namespace {

using Strings = std::vector<std::string>;

// The contact sentences are written out again here instead of being taken from the code under
// test, so a change of wording there makes these tests fail.
const char* kLocal = "Check your Wi-Fi, router or local network first.";
const char* kWebsite =
    "Your connection may be healthy. Contact the website or service provider if only this "
    "service remains slow.";
// The fallback sentence, expected where a code and category point neither at the local network,
// nor at a website, nor at the provider. DNS_FAILURE ends here as well, through the verdict's
// "REPEAT".
const char* kGeneric =
    "Repeat the test. If the problem persists, share the report with your Internet provider or IT "
    "support.";
const char* kProvider =
    "If the problem repeats, contact your Internet provider and share the Kestrovan report.";

// Builds a diagnosis whose texts all contain its code, so a card or summary can be traced back to
// it. Severity keeps its default, so a test that needs a break to be named has to set it, through
// With or by hand. Both checks already end in a full stop, which is why they join as "Check one.
// Check two." unchanged.
model::Diagnosis Diag(const std::string& code, const std::string& category) {
  model::Diagnosis d;
  d.Code = code;
  d.Category = category;
  d.Summary = "summary of " + code;
  d.TechnicalExplanation = "explanation of " + code;
  d.Evidence = {"evidence of " + code};
  d.RecommendedNextChecks = {"Check one.", "Check two."};
  return d;
}

// Tests both sides of each threshold, such as 90 and 89 or 65 and 64, so that an off-by-one in a
// comparison shows up. Five states share three headlines: EXCELLENT and GOOD read the same, and so
// do POOR and CRITICAL.
TEST(State, ScoresMapToStatesAndHeadlines) {
  struct Case {
    int64_t score;
    const char* state;
    const char* headline;
  } cases[] = {
      {100, "EXCELLENT", "YOUR INTERNET LOOKS GOOD"},
      {90, "EXCELLENT", "YOUR INTERNET LOOKS GOOD"},
      {89, "GOOD", "YOUR INTERNET LOOKS GOOD"},
      {80, "GOOD", "YOUR INTERNET LOOKS GOOD"},
      {79, "FAIR", "YOUR INTERNET NEEDS ATTENTION"},
      {65, "FAIR", "YOUR INTERNET NEEDS ATTENTION"},
      {64, "POOR", "A PROBLEM WAS FOUND"},
      {40, "POOR", "A PROBLEM WAS FOUND"},
      {39, "CRITICAL", "A PROBLEM WAS FOUND"},
      {0, "CRITICAL", "A PROBLEM WAS FOUND"},
  };
  // The reports carry no diagnoses, so no break is named and the score alone decides both texts. A
  // diagnosis added here could cap the state, as the Judge table shows.
  for (const auto& c : cases) {
    model::Report r;
    r.HealthScores.OverallInternetHealth = c.score;
    auto p = FromReport(r);
    EXPECT_EQ(p.Score, c.score);
    EXPECT_EQ(p.OverallState, c.state) << c.score;
    EXPECT_EQ(p.Headline, c.headline) << c.score;
  }
}

// The match order matters as much as the words matched. "Slow_Website" in category "Local" gets
// the local advice, so local is tried before website; "UPSTREAM_WEBSITE" gets the website advice,
// so website is tried before upstream. Reordering those tests would change whom a reader is told
// to call.
TEST(WhoToContact, ChosenFromCodeAndCategory) {
  struct Case {
    const char* code;
    const char* category;
    const char* contact;
  } cases[] = {
      {"LOCAL_NETWORK_PROBLEM", "LOCAL_NETWORK", kLocal},
      {"DESTINATION_SERVER_DELAY", "WEB_PERFORMANCE", kWebsite},
      {"POSSIBLE_UPSTREAM_ROUTE_DEGRADATION", "ROUTING", kProvider},
      {"REGIONAL_CONFIDENCE_REDUCED", "REGIONAL", kProvider},
      {"DISTANT_ROUTE_DEGRADATION", "REGIONAL", kProvider},
      {"EARLY_OR_DOMESTIC_DEGRADATION", "REGIONAL", kProvider},
      {"SLOW_SYSTEM_DNS", "DNS", kGeneric},
      // Loss beyond the router is the provider's side of the line.
      {"EXTERNAL_PACKET_LOSS", "PACKET_LOSS", kProvider},
      {"HIGH_LATENCY", "LATENCY", kGeneric},
      {"HIGH_JITTER", "STABILITY", kGeneric},
      {"LATENCY_UNDER_LOAD", "LOADED_LATENCY", kGeneric},
      {"ICMP_ONLY_ANOMALY", "STABILITY", kGeneric},
      {"NO_OBVIOUS_FAULT", "GENERAL", kGeneric},
      // The earlier tests win, and letter case does not matter.
      {"Slow_Website", "Local", kLocal},
      {"X", "WebSite", kWebsite},
      {"UPSTREAM_WEBSITE", "GENERAL", kWebsite},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DiagnosisCard(Diag(c.code, c.category)).WhoToContact, c.contact) << c.code;
  }
}

// Covers a diagnosis with all its texts present, then one with almost none, where fixed sentences
// have to stand in so that the reader never sees an empty cause or an empty piece of advice.
TEST(Cards, DiagnosisCardFillsEmptyFieldsWithDefaults) {
  auto full = DiagnosisCard(Diag("HIGH_LATENCY", "LATENCY"));
  EXPECT_EQ(full.WhatHappened, "summary of HIGH_LATENCY");
  EXPECT_EQ(full.LikelyCause, "explanation of HIGH_LATENCY");
  EXPECT_EQ(full.WhatYouCanDo, "Check one. Check two.");
  EXPECT_EQ(full.Proof, Strings{"evidence of HIGH_LATENCY"});

  // The same checks appear twice on a card: as a list in Steps and joined by single spaces in
  // WhatYouCanDo. The two have to stay in step.
  EXPECT_EQ(full.Steps, (Strings{"Check one.", "Check two."}));

  model::Diagnosis bare;
  bare.Code = "X";
  // A list holding one empty string is not an empty list, yet it has to count as no advice.
  // Testing only the size of the list would give a blank step here instead of the default
  // sentence.
  bare.RecommendedNextChecks = {""};
  auto c = DiagnosisCard(bare);
  EXPECT_EQ(c.LikelyCause, "There is not yet enough evidence to name one cause.");
  EXPECT_EQ(c.WhatYouCanDo, "Repeat the test while the problem is happening.");
  // The proof key is declared without kOmitEmpty, so an empty list is written as null and the key
  // stays in the JSON.
  EXPECT_NE(base::json::Marshal(c, 0).find(R"("proof":null)"), std::string::npos);

  // Each check is a sentence of its own: joined checks without full stops
  // used to run into each other ("...the network cable Restart the router").
  struct Case {
    // Raw checks as a rule might supply them. Blank ones are dropped, outer spaces are trimmed,
    // and a full stop is added unless the text already ends in a mark such as ".", "?", ":" or
    // "!". So "Restart the router  " becomes "Restart the router.", while "Is it on?" stays as it
    // is.
    Strings checks;
    Strings steps;
    const char* joined;
  } cases[] = {
      {{"", " "},
       {"Repeat the test while the problem is happening."},
       "Repeat the test while the problem is happening."},
      {{"A.", "", "B."}, {"A.", "B."}, "A. B."},
      {{"Plug in the network cable", "Restart the router  "},
       {"Plug in the network cable.", "Restart the router."},
       "Plug in the network cable. Restart the router."},
      {{"Is it on?", "Try this:", "Stop!"},
       {"Is it on?", "Try this:", "Stop!"},
       "Is it on? Try this: Stop!"},
  };
  // The bare diagnosis from above is reused with only its checks replaced, so a row's result
  // depends on nothing but those checks.
  for (const auto& k : cases) {
    bare.RecommendedNextChecks = k.checks;
    auto card = DiagnosisCard(bare);
    EXPECT_EQ(card.Steps, k.steps) << k.joined;
    EXPECT_EQ(card.WhatYouCanDo, k.joined);
  }
}

// Runs the real rules on an empty report, which ties their wording to the card's. The rule gives
// no next checks and no evidence, so the card shows the default advice and a null proof.
TEST(FromReport, NoObviousFaultCardFromTheRealRules) {
  model::Report r;
  r.Diagnoses = diagnosis::Evaluate(r);
  auto p = FromReport(r);
  ASSERT_EQ(p.Cards.size(), 1u);
  EXPECT_EQ(p.Cards[0].WhatHappened, "No obvious fault was detected.");
  EXPECT_EQ(p.Cards[0].LikelyCause,
            "Available measurements did not cross the versioned v0.3 diagnostic thresholds.");
  EXPECT_EQ(p.Cards[0].WhatYouCanDo, "Repeat the test while the problem is happening.");
  EXPECT_EQ(p.Cards[0].WhoToContact, kGeneric);
  // Compares the whole JSON text, which fixes the order of the keys as well as their values. The
  // code, severity and steps keys appear because they are filled; they would be left out if empty.
  EXPECT_EQ(base::json::Marshal(p.Cards[0], 0),
            R"({"whatHappened":"No obvious fault was detected.","likelyCause":"Available )"
            R"(measurements did not cross the versioned v0.3 diagnostic thresholds.",)"
            R"("whatYouCanDo":"Repeat the test while the problem is happening.",)"
            R"("whoToContact":"Repeat the test. If the problem persists, share the report with )"
            R"(your Internet provider or IT support.","proof":null,"code":"NO_OBVIOUS_FAULT",)"
            R"("severity":"INFO","steps":["Repeat the test while the problem is happening."]})");
  EXPECT_EQ(p.Summary, "No obvious fault was detected.");
}

// Follows the summary, advice and contact through their sources: the fixed defaults when there is
// no card, then the first card, then the contamination card. The three texts come from the same
// source each time, so the advice fits the summary.
TEST(FromReport, CardSelectionAndTheSummaryTexts) {
  // Healthy: the only diagnosis gives no card, so the defaults stay.
  model::Report healthy;
  healthy.Diagnoses = {Diag("LOCAL_NETWORK_HEALTHY", "LOCAL_NETWORK")};
  auto p = FromReport(healthy);
  EXPECT_TRUE(p.Cards.empty());
  EXPECT_FALSE(p.Contamination);
  EXPECT_EQ(p.Summary, "Your local network and Internet checks completed.");
  EXPECT_EQ(p.Recommended, "If the problem continues, run the test again while it is happening.");
  EXPECT_EQ(p.Contact,
            "No fault report is recommended yet. Repeat the test if the problem continues.");
  // The two absent parts are written differently: an empty card list stays as null, while a
  // missing contamination card loses its key altogether. A reader of the JSON has to handle both
  // forms.
  std::string json = base::json::Marshal(p, 0);
  EXPECT_NE(json.find(R"("cards":null)"), std::string::npos) << json;
  EXPECT_EQ(json.find(R"("contamination")"), std::string::npos) << json;

  // The first card speaks for the report.
  model::Report two;
  // The healthy diagnosis comes first but makes no card, so "first" means the first finding and
  // HIGH_LATENCY speaks. No severity is set here, so no named break takes its place.
  two.Diagnoses = {Diag("LOCAL_NETWORK_HEALTHY", "LOCAL_NETWORK"), Diag("HIGH_LATENCY", "LATENCY"),
                   Diag("SLOW_SYSTEM_DNS", "DNS")};
  p = FromReport(two);
  ASSERT_EQ(p.Cards.size(), 2u);
  EXPECT_EQ(p.Summary, "summary of HIGH_LATENCY");
  EXPECT_EQ(p.Recommended, "Check one. Check two.");
  EXPECT_EQ(p.Contact, kGeneric);

  // Contamination wins over the first diagnosis card, and the throughput
  // doubt gets no card of its own.
  model::Report dirty;
  dirty.TestContamination.State = "POSSIBLY_CONTAMINATED";
  dirty.TestContamination.Evidence = {"Local PC receive 12.0 Mbps; transmit 0.1 Mbps before test."};
  dirty.Diagnoses = {Diag("LOCAL_NETWORK_PROBLEM", "LOCAL_NETWORK"),
                     Diag("THROUGHPUT_CONFIDENCE_REDUCED", "THROUGHPUT")};
  p = FromReport(dirty);
  ASSERT_TRUE(p.Contamination);
  // Compares the whole card. The two empty strings are Code and Severity, since this card stands
  // for no diagnosis, and its single step is the same sentence as WhatYouCanDo.
  EXPECT_EQ(*p.Contamination,
            (Card{"Other Internet activity was detected during this test.",
                  "Other traffic can make the measured speed look lower than the full capacity of "
                  "your connection.",
                  "Stop large downloads, cloud sync, game updates or video streaming and run the "
                  "test again.",
                  "Do not contact your Internet provider yet. Repeat the test on a quiet network "
                  "first.",
                  {"Local PC receive 12.0 Mbps; transmit 0.1 Mbps before test."},
                  "",
                  "",
                  {"Stop large downloads, cloud sync, game updates or video streaming and run the "
                   "test again."}}));
  // Two diagnoses give one card. THROUGHPUT_CONFIDENCE_REDUCED would repeat what the contamination
  // card already says, so IsFinding leaves it out.
  ASSERT_EQ(p.Cards.size(), 1u);
  EXPECT_EQ(p.Cards[0].WhoToContact, kLocal);
  EXPECT_EQ(p.Summary, "Other Internet activity was detected during this test.");
  EXPECT_EQ(p.Recommended,
            "Stop large downloads, cloud sync, game updates or video streaming and run the test "
            "again.");
  EXPECT_EQ(p.Contact,
            "Do not contact your Internet provider yet. Repeat the test on a quiet network first.");

  // An empty state means that nothing was recorded and is treated like "UNKNOWN": no warning is
  // shown without a positive sign of other traffic.
  for (const char* state : {"CLEAN", "UNKNOWN", ""}) {
    dirty.TestContamination.State = state;
    EXPECT_FALSE(FromReport(dirty).Contamination) << state;
  }
}

// Sets the inputs that make each tile count as measured, then repeats the same scores without
// them. The connection tile is the mean of latency, stability and loaded latency: (100 + 95 + 60)
// / 3 = 85, which gives "GOOD".
TEST(FromReport, CategoryTiles) {
  model::Report r;
  auto& hs = r.HealthScores;
  hs.LocalNetwork = 55;
  hs.Latency = 100;
  hs.Stability = 95;
  hs.LoadedLatency = 60;
  hs.Throughput = 81;
  hs.WebPerformance = 30;
  hs.StabilityStatus = "MEASURED";
  r.PingStats.Received = 3;
  // An upload figure alone is enough for the speed tile to count as measured; the download is left
  // at its default.
  r.Throughput.Upload.SustainedMedianMbps = 4;
  r.HTTP.URL = "https://a.example/";
  auto p = FromReport(r);
  EXPECT_EQ(p.Categories,
            (std::vector<Category>{{"LOCAL NETWORK", "POOR", 55, "MEASURED"},
                                   {"INTERNET CONNECTION", "GOOD", 85, "MEASURED"},
                                   {"SPEED", "GOOD", 81, "MEASURED"},
                                   {"WEBSITES / SERVICES", "CRITICAL", 30, "MEASURED"}}));

  // Nothing measured: unknown tiles that still carry their scores.
  model::Report empty;
  // Copies the scores but none of the measurements, which shows that a tile's state depends on
  // whether something was measured and not on the score being non-zero.
  empty.HealthScores = hs;
  empty.HealthScores.StabilityStatus = "MEASUREMENT_ERROR";
  empty.Throughput.Download.MedianMbps = 50;  // plain medians do not count as measured speed
  p = FromReport(empty);
  EXPECT_EQ(p.Categories, (std::vector<Category>{
                              {"LOCAL NETWORK", "UNKNOWN", 55, "MEASUREMENT_UNAVAILABLE"},
                              {"INTERNET CONNECTION", "UNKNOWN", 85, "MEASUREMENT_ERROR"},
                              {"SPEED", "UNKNOWN", 81, "MEASUREMENT_UNAVAILABLE"},
                              {"WEBSITES / SERVICES", "UNKNOWN", 30, "MEASUREMENT_UNAVAILABLE"}}));

  // An empty or unfamiliar stored status counts as measured.
  for (const char* status : {"", "SOMETHING_NEW"}) {
    // Only the stability status changes, and the connection tile follows it from "UNKNOWN" back to
    // "GOOD" at the same 85. Reports with no status, or with one this code does not know,
    // therefore still show a state.
    empty.HealthScores.StabilityStatus = status;
    EXPECT_EQ(FromReport(empty).Categories[1],
              (Category{"INTERNET CONNECTION", "GOOD", 85, "MEASURED"}))
        << status;
  }
  // Guards the sum against overflow. Wrapped 64-bit addition would give -2 after two values and 1
  // after the third, so a mean of 0. The expected INT64_MAX / 3 is what a sum held at INT64_MAX
  // gives, so an extreme input does not turn into a tiny score.
  EXPECT_EQ(average({INT64_MAX, INT64_MAX, 3}), INT64_MAX / 3);
}

// Follows one report from fully measured to empty and checks the text lines at each stage. The
// steps build on each other, so moving or removing one changes what the later ones expect.
TEST(FromReport, ProofLines) {
  model::Report r;
  r.Network.Gateway = "192.168.1.1";
  // Exactly 2.25 is a tie when shown with one decimal, and it is expected as "2.2", the even
  // neighbour, as printf rounds it. A formatter that rounds halves up would print 2.3 and fail
  // here.
  r.PingStats.MedianMS = 2.25;
  r.PingStats.JitterMS = 0.5;
  r.PingStats.Received = 9;
  r.PingStats.Sent = 10;
  r.Throughput.Download.SustainedMedianMbps = 93.333;
  r.Throughput.Download.MedianMbps = 1;  // not the figure shown
  // 9.96 has to round up to "10.0", carrying into the whole part while keeping its decimal.
  r.Throughput.Upload.SustainedMedianMbps = 9.96;
  model::HTTPMeasurement web;
  web.Hostname = "shop.example.net";
  web.DNSMS = 1;
  web.TCPConnectMS = 2;
  web.TLSHandshakeMS = 3;
  web.TTFBMS = 4;
  web.TotalMS = 5;
  r.HTTPMeasurements = {web};
  r.HTTP = web;
  r.HTTP.Hostname = "single.example.net";  // the single record is not listed
  auto p = FromReport(r).Proof;
  EXPECT_EQ(p.Gateway, "Local gateway 192.168.1.1: latency 2.2 ms, jitter 0.5 ms, replies 9/10");
  EXPECT_EQ(p.Throughput, "Download 93.3 Mbps, upload 10.0 Mbps");
  EXPECT_EQ(p.Probe, "");
  // The technical timings are given everyday names: the TCP connect time reads as "connection",
  // the TLS handshake as "security" and the time to first byte as "first response".
  EXPECT_EQ(p.Websites, Strings{"shop.example.net: DNS 1.0 ms, connection 2.0 ms, security 3.0 ms, "
                                "first response 4.0 ms, total 5.0 ms"});

  model::RegionalProbeResult probe;
  probe.DisplayName = "Johannesburg";
  probe.Latency.Statistics.MedianMS = 12.34;
  probe.Latency.Statistics.JitterMS = 1.06;
  probe.Latency.Statistics.Received = 10;
  // The probe needs this flag and error-free transfers to read as "transfers healthy"; the two
  // steps below keep the flag set and add one error at a time.
  probe.Validation.Trusted = true;
  r.RegionalProbes = {probe};
  EXPECT_EQ(FromReport(r).Proof.Probe,
            "Johannesburg: latency 12.3 ms, jitter 1.1 ms, transfers healthy");
  r.RegionalProbes[0].HTTP.Error = "HTTP 503";
  EXPECT_EQ(FromReport(r).Proof.Probe,
            "Johannesburg: latency 12.3 ms, jitter 1.1 ms, transfers needs attention");
  // The HTTP error is cleared before the TCP one is set, so the second result proves that a TCP
  // error is enough by itself.
  r.RegionalProbes[0].HTTP.Error.clear();
  r.RegionalProbes[0].TCP.Error = "connection refused";
  EXPECT_EQ(FromReport(r).Proof.Probe,
            "Johannesburg: latency 12.3 ms, jitter 1.1 ms, transfers needs attention");

  // An offline probe measured nothing: no latency, and no healthy transfers.
  model::RegionalProbeResult offline;
  offline.DisplayName = "Johannesburg";
  offline.Error = "probe health check failed: connection refused";
  // The offline probe goes into a copy, because r has to keep its Johannesburg probe and its TCP
  // error: the later line "latency not measured, transfers needs attention" depends on both.
  model::Report off = r;
  off.RegionalProbes = {offline};
  EXPECT_EQ(FromReport(off).Proof.Probe,
            "Johannesburg: not measured: probe health check failed: connection refused");

  // What was not measured reads as not measured, never as a zero figure.
  r.PingStats = {};
  // With the other ping figures cleared, the number sent tells two cases apart: 10 sent and none
  // received reads as "no reply to 10 echo requests", while 0 sent, further down, reads as "not
  // measured".
  r.PingStats.Sent = 10;
  r.Throughput.Upload.SustainedMedianMbps = 0;
  r.RegionalProbes[0].Latency.Statistics = {};
  r.HTTPMeasurements[0].Error = "connection refused";
  p = FromReport(r).Proof;
  EXPECT_EQ(p.Gateway, "Local gateway 192.168.1.1: no reply to 10 echo requests");
  EXPECT_EQ(p.Throughput, "Download 93.3 Mbps, upload not measured");
  // A stored reason is added in brackets after "not measured"; without one the phrase stands
  // alone, as in the check just above.
  r.Throughput.Upload.NotMeasured = "every transfer failed";
  EXPECT_EQ(FromReport(r).Proof.Throughput,
            "Download 93.3 Mbps, upload not measured (every transfer failed)");
  EXPECT_EQ(p.Probe, "Johannesburg: latency not measured, transfers needs attention");
  EXPECT_EQ(p.Websites, Strings{"shop.example.net: failed: connection refused"});
  r.PingStats.Sent = 0;
  EXPECT_EQ(FromReport(r).Proof.Gateway, "Local gateway 192.168.1.1: not measured");
  // A request the run skipped is no failed website: not measured.
  r.HTTPMeasurements[0].Error = "not attempted: the system resolver answered no lookup";
  auto skipped = FromReport(r);
  // The text "not attempted: ..." is shown as it stands, without the "failed: " put before a real
  // error such as "connection refused". The website tile has to agree, so it becomes "UNKNOWN" and
  // not a bad score.
  EXPECT_EQ(skipped.Proof.Websites,
            Strings{"shop.example.net: not attempted: the system resolver answered no lookup"});
  EXPECT_EQ(skipped.Categories[3],
            (Category{"WEBSITES / SERVICES", "UNKNOWN", 0, "MEASUREMENT_UNAVAILABLE"}));

  // Nothing measured at all still gives complete lines and a null list.
  model::Report empty;
  auto e = FromReport(empty);
  // An empty report has to give readable lines, not empty figures: a missing gateway is said in
  // words, both speeds read as not measured, and the website list is null. The probe line alone is
  // empty, since no probe was configured or tried.
  EXPECT_EQ(base::json::Marshal(e.Proof, 0),
            R"({"gateway":"Local gateway: none was found.","probe":"",)"
            R"("throughput":"Download not measured, upload not measured","websites":null})");
  EXPECT_EQ(e.Categories.size(), 4u);
}

// Starts from the scores the real rules give an empty report, where each sub-score has to be
// marked as unmeasured. It then adds just enough input to make all seven count as measured.
TEST(FromReport, SubScoresSayWhatWasNeverMeasured) {
  model::Report r;
  r.HealthScores = diagnosis::Score(r);
  auto p = FromReport(r);
  ASSERT_EQ(p.Scores.size(), 7u);
  for (const auto& s : p.Scores) {
    EXPECT_EQ(s.State, "UNKNOWN") << s.Name;
    EXPECT_EQ(s.Status, "MEASUREMENT_UNAVAILABLE") << s.Name;
  }
  r.PingStats.Received = 5;
  // One default-constructed lookup is enough: the DNS sub-score asks whether the list holds a
  // measurement, not whether it has figures.
  r.DNS = {model::DNSMeasurement{}};
  r.LoadedLatency.Idle.Statistics.Received = 5;
  // Replies during the upload phase are enough for the loaded latency to count as measured; the
  // download phase is left without replies.
  r.LoadedLatency.Upload.Statistics.Received = 5;
  r.HealthScores.StabilityStatus = "MEASURED";
  r.Throughput.Download.SustainedMedianMbps = 10;
  r.HTTP.URL = "https://a.example/";
  r.HealthScores.LocalNetwork = 91;
  p = FromReport(r);
  std::vector<std::string> names;
  for (const auto& s : p.Scores) {
    names.push_back(s.Name);
    EXPECT_EQ(s.Status, "MEASURED") << s.Name;
  }
  // The order is part of what is checked. These names are codes with underscores, unlike the four
  // tiles, whose names are display text such as "LOCAL NETWORK".
  EXPECT_EQ(names, (Strings{"LOCAL_NETWORK", "DNS", "LATENCY", "STABILITY", "THROUGHPUT",
                            "LOADED_LATENCY", "WEB_PERFORMANCE"}));
  EXPECT_EQ(p.Scores[0], (Category{"LOCAL_NETWORK", "EXCELLENT", 91, "MEASURED"}));
}

// Adds the severity to Diag. Judge needs it: the same code and category can be a break at "POOR"
// and be passed over at "WARNING".
model::Diagnosis With(const std::string& code, const std::string& category,
                      const std::string& severity) {
  model::Diagnosis d = Diag(code, category);
  d.Severity = severity;
  return d;
}

// One verdict for every face: the level, where the break is, and whether
// the line works at all, over the diagnoses the rules can make.
TEST(Judge, OneVerdictPolicy) {
  const char* kGood = "YOUR INTERNET LOOKS GOOD";
  const char* kAttention = "YOUR INTERNET NEEDS ATTENTION";
  const char* kProblem = "A PROBLEM WAS FOUND";
  const char* kSite = "YOUR INTERNET WORKS; A WEBSITE HAS A PROBLEM";
  // One row of the policy table. The state expected is not always that of the score: an outage or
  // a critical finding forces "CRITICAL", and a poor finding about the line lowers a better state
  // to "FAIR", even at 95. A website problem leaves the score's state alone, so 99 stays
  // "EXCELLENT". A poor finding does not raise a low score either: 50 stays "POOR" and a problem.
  struct Case {
    const char* name;
    std::vector<model::Diagnosis> diagnoses;
    int64_t score;
    const char* level;
    const char* code;  // "": no break named
    const char* place;
    bool lineDown;
    const char* headline;
    const char* state;
    const char* contact;
  };
  // clang-format off: one row a case, as a table reads
  const std::vector<Case> cases = {
      // Outages of the line, whatever the score of what could be measured.
      {"no network",
       {With("NO_NETWORK_CONNECTION", "LOCAL_NETWORK", "CRITICAL")},
       57,
       "PROBLEM",
       "NO_NETWORK_CONNECTION",
       "THIS_COMPUTER",
       true,
       kProblem,
       "CRITICAL",
       "LOCAL"},
      {"router unreachable",
       {With("GATEWAY_UNREACHABLE", "LOCAL_NETWORK", "CRITICAL")},
       90,
       "PROBLEM",
       "GATEWAY_UNREACHABLE",
       "ROUTER",
       true,
       kProblem,
       "CRITICAL",
       "LOCAL"},
      {"internet down above a healthy router",
       {With("LOCAL_NETWORK_HEALTHY", "LOCAL_NETWORK", "GOOD"),
        With("INTERNET_UNREACHABLE", "ROUTING", "CRITICAL")},
       57,
       "PROBLEM",
       "INTERNET_UNREACHABLE",
       "INTERNET",
       true,
       kProblem,
       "CRITICAL",
       "PROVIDER"},
      {"sign-in page",
       {With("CAPTIVE_PORTAL", "GENERAL", "CRITICAL")},
       71,
       "PROBLEM",
       "CAPTIVE_PORTAL",
       "SIGN_IN_PAGE",
       true,
       kProblem,
       "CRITICAL",
       "NETWORK_OWNER"},
      {"no resolver answers",
       {With("DNS_FAILURE", "DNS", "CRITICAL")},
       71,
       "PROBLEM",
       "DNS_FAILURE",
       "DNS",
       true,
       kProblem,
       "CRITICAL",
       "REPEAT"},
      {"the configured resolver fails",
       {With("SYSTEM_DNS_FAILURE", "DNS", "CRITICAL")},
       71,
       "PROBLEM",
       "SYSTEM_DNS_FAILURE",
       "DNS",
       true,
       kProblem,
       "CRITICAL",
       "IT_SUPPORT"},
      {"an outage outranks an earlier poor finding",
       {With("LATENCY_UNDER_LOAD", "LOADED_LATENCY", "POOR"),
        With("INTERNET_UNREACHABLE", "ROUTING", "CRITICAL")},
       90,
       "PROBLEM",
       "INTERNET_UNREACHABLE",
       "INTERNET",
       true,
       kProblem,
       "CRITICAL",
       "PROVIDER"},
      // Critical findings about the line.
      {"critical local network",
       {With("LOCAL_NETWORK_PROBLEM", "LOCAL_NETWORK", "CRITICAL")},
       90,
       "PROBLEM",
       "LOCAL_NETWORK_PROBLEM",
       "LOCAL_NETWORK",
       false,
       kProblem,
       "CRITICAL",
       "LOCAL"},
      {"critical loss beyond the router",
       {With("EXTERNAL_PACKET_LOSS", "PACKET_LOSS", "CRITICAL")},
       82,
       "PROBLEM",
       "EXTERNAL_PACKET_LOSS",
       "INTERNET",
       false,
       kProblem,
       "CRITICAL",
       "PROVIDER"},
      // Poor findings about the line: at best "needs attention".
      {"poor local network",
       {With("LOCAL_NETWORK_PROBLEM", "LOCAL_NETWORK", "POOR")},
       95,
       "NEEDS_ATTENTION",
       "LOCAL_NETWORK_PROBLEM",
       "LOCAL_NETWORK",
       false,
       kAttention,
       "FAIR",
       "LOCAL"},
      {"poor upload bufferbloat",
       {With("LATENCY_UNDER_LOAD", "LOADED_LATENCY", "POOR")},
       88,
       "NEEDS_ATTENTION",
       "LATENCY_UNDER_LOAD",
       "LOADED_LATENCY",
       false,
       kAttention,
       "FAIR",
       "REPEAT"},
      {"poor loss beyond the router",
       {With("EXTERNAL_PACKET_LOSS", "PACKET_LOSS", "POOR")},
       82,
       "NEEDS_ATTENTION",
       "EXTERNAL_PACKET_LOSS",
       "INTERNET",
       false,
       kAttention,
       "FAIR",
       "PROVIDER"},
      {"poor regional route",
       {With("DISTANT_ROUTE_DEGRADATION", "REGIONAL", "POOR")},
       90,
       "NEEDS_ATTENTION",
       "DISTANT_ROUTE_DEGRADATION",
       "INTERNET",
       false,
       kAttention,
       "FAIR",
       "PROVIDER"},
      {"poor capacity",
       {With("THROUGHPUT_BELOW_PLAN", "THROUGHPUT", "POOR")},
       90,
       "NEEDS_ATTENTION",
       "THROUGHPUT_BELOW_PLAN",
       "CAPACITY",
       false,
       kAttention,
       "FAIR",
       "REPEAT"},
      {"a poor finding under a poor score stays a problem",
       {With("HIGH_JITTER", "STABILITY", "POOR")},
       50,
       "PROBLEM",
       "HIGH_JITTER",
       "INTERNET",
       false,
       kProblem,
       "POOR",
       "REPEAT"},
      {"warnings do not lower the level",
       {With("HIGH_LATENCY", "LATENCY", "WARNING"), With("SLOW_SYSTEM_DNS", "DNS", "WARNING")},
       90,
       "GOOD",
       "",
       "NONE",
       false,
       kGood,
       "EXCELLENT",
       "NONE"},
      // One website: said so, without calling the line bad.
      {"the website asked about refuses connections",
       {With("WEBSITE_UNREACHABLE", "WEB_PERFORMANCE", "POOR")},
       99,
       "WEBSITE",
       "WEBSITE_UNREACHABLE",
       "WEBSITE",
       false,
       kSite,
       "EXCELLENT",
       "WEBSITE"},
      {"a slow website",
       {With("DESTINATION_SERVER_DELAY", "WEB_PERFORMANCE", "POOR")},
       85,
       "WEBSITE",
       "DESTINATION_SERVER_DELAY",
       "WEBSITE",
       false,
       kSite,
       "GOOD",
       "WEBSITE"},
      {"a line finding outranks a website",
       {With("DESTINATION_SERVER_DELAY", "WEB_PERFORMANCE", "POOR"),
        With("LOCAL_NETWORK_PROBLEM", "LOCAL_NETWORK", "POOR")},
       85,
       "NEEDS_ATTENTION",
       "LOCAL_NETWORK_PROBLEM",
       "LOCAL_NETWORK",
       false,
       kAttention,
       "FAIR",
       "LOCAL"},
      {"one shipped website down is no break",
       {With("WEBSITE_UNREACHABLE", "WEB_PERFORMANCE", "WARNING")},
       85,
       "GOOD",
       "",
       "NONE",
       false,
       kGood,
       "GOOD",
       "NONE"},
      // Neither the test's conditions nor this program's permissions.
      {"contamination only",
       {With("THROUGHPUT_CONFIDENCE_REDUCED", "THROUGHPUT", "POOR")},
       90,
       "GOOD",
       "",
       "NONE",
       false,
       kGood,
       "EXCELLENT",
       "NONE"},
      {"ping not permitted, router ignoring ping",
       {With("GATEWAY_ECHO_BLOCKED", "LOCAL_NETWORK", "INFO"),
        With("ICMP_NOT_PERMITTED", "GENERAL", "INFO")},
       88,
       "GOOD",
       "",
       "NONE",
       false,
       kGood,
       "GOOD",
       "NONE"},
      // No break: the score speaks.
      {"healthy",
       {With("LOCAL_NETWORK_HEALTHY", "LOCAL_NETWORK", "GOOD")},
       92,
       "GOOD",
       "",
       "NONE",
       false,
       kGood,
       "EXCELLENT",
       "NONE"},
      {"a fair score", {}, 70, "NEEDS_ATTENTION", "", "NONE", false, kAttention, "FAIR", "REPEAT"},
      {"a poor score", {}, 45, "PROBLEM", "", "NONE", false, kProblem, "POOR", "REPEAT"},
  };
  // clang-format on

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::Report r;
    r.Network.Gateway = "192.168.1.1";
    r.HealthScores.OverallInternetHealth = c.score;
    r.Diagnoses = c.diagnoses;
    auto p = FromReport(r);
    EXPECT_EQ(p.Verdict.Level, c.level);
    EXPECT_EQ(p.Verdict.BreakCode, c.code);
    EXPECT_EQ(p.Verdict.BreakPlace, c.place);
    EXPECT_EQ(p.Verdict.LineDown, c.lineDown);
    EXPECT_EQ(p.Verdict.Contact, c.contact);
    EXPECT_EQ(p.Headline, c.headline);
    EXPECT_EQ(p.OverallState, c.state);
    // The number itself is left as it was even when the state is overruled: a missing network
    // still carries 57 beside "CRITICAL". Hiding it is left to whoever reads LineDown.
    EXPECT_EQ(p.Score, c.score);
    // FromReport has to carry the same verdict that Judge gives, because other callers use Judge
    // directly and must not reach a different answer.
    EXPECT_EQ(p.Verdict, Judge(r));
    if (*c.code) {
      EXPECT_EQ(p.Summary, "summary of " + std::string(c.code));
      // Finds the severity by position: the last diagnosis if it has the expected code, otherwise
      // the first. A new row must therefore put the named break first or last in its list.
      EXPECT_EQ(p.Verdict.BreakSeverity, c.diagnoses.back().Code == c.code
                                             ? c.diagnoses.back().Severity
                                             : c.diagnoses.front().Severity);
    }
  }
}

// Checks which address or name goes with each kind of break, including the cases where the subject
// has to stay empty because the diagnosis does not point at one thing.
TEST(Judge, SubjectNamesWhatTheBreakConcerns) {
  model::Report r;
  r.Network.Gateway = "192.168.1.1";
  r.Network.DNSServers = {"192.168.1.1", "8.8.8.8"};
  model::TraceResult t;
  t.Hops.resize(3);
  t.Hops[0].Hop = 1;
  t.Hops[0].IP = "192.168.1.1";
  t.Hops[1].Hop = 2;
  t.Hops[1].IP = "100.64.0.1";
  t.Hops[2].Hop = 3;
  t.Hops[2].TimedOut = true;
  r.Traces = {t};
  model::HTTPMeasurement shop, asked;
  shop.Hostname = "shop.example";
  shop.TTFBMS = 900;
  asked.Hostname = "asked.example";
  asked.TargetID = "custom-website";
  asked.Error = "connection refused";
  // Only the slow site is listed for the table below, so DESTINATION_SERVER_DELAY names
  // shop.example. The refused site is added afterwards, for its own check.
  r.HTTPMeasurements = {shop};
  struct Case {
    model::Diagnosis d;
    const char* subject;
  } cases[] = {
      {With("GATEWAY_UNREACHABLE", "LOCAL_NETWORK", "CRITICAL"), "192.168.1.1"},
      {With("INTERNET_UNREACHABLE", "ROUTING", "CRITICAL"), "100.64.0.1"},
      {With("SYSTEM_DNS_FAILURE", "DNS", "CRITICAL"), "192.168.1.1"},
      {With("DESTINATION_SERVER_DELAY", "WEB_PERFORMANCE", "POOR"), "shop.example"},
      {With("CAPTIVE_PORTAL", "GENERAL", "CRITICAL"), ""},
      // Only what the diagnosis points at: no hop for a slow route, no
      // resolver when every one fails.
      {With("DISTANT_ROUTE_DEGRADATION", "REGIONAL", "POOR"), ""},
      {With("DNS_FAILURE", "DNS", "CRITICAL"), ""},
  };
  for (const auto& c : cases) {
    r.Diagnoses = {c.d};
    EXPECT_EQ(Judge(r).Subject, c.subject) << c.d.Code;
  }
  // The healthy but slow site comes first in the list, so simply taking the first entry would name
  // the wrong one; an unreachable website has to give asked.example.
  r.HTTPMeasurements = {shop, asked};
  r.Diagnoses = {With("WEBSITE_UNREACHABLE", "WEB_PERFORMANCE", "POOR")};
  EXPECT_EQ(Judge(r).Subject, "asked.example");
  std::string json = base::json::Marshal(Judge(r), 0);
  // The contact and lineDown keys are written even when there is little to say, as
  // "lineDown":false shows, while an empty code, severity or subject would be left out.
  EXPECT_EQ(json, R"({"level":"WEBSITE","breakCode":"WEBSITE_UNREACHABLE","breakPlace":"WEBSITE",)"
                  R"("breakSeverity":"POOR","subject":"asked.example","contact":"WEBSITE",)"
                  R"("lineDown":false})");
}

// Every code the verdict can carry is one of its vocabulary, and has its
// words in the English catalogue.
TEST(Judge, EveryCodeHasItsWords) {
  std::set<std::string> levels(std::begin(kLevels), std::end(kLevels));
  std::set<std::string> places(std::begin(kPlaces), std::end(kPlaces));
  std::set<std::string> contacts(std::begin(kContacts), std::end(kContacts));
  std::set<std::string> headlines, placeWords;
  // Putting the texts in a set shows up duplicates: if two levels shared a headline, or a new
  // level fell back to another's words, the set would be smaller than the list.
  for (const char* level : kLevels) headlines.insert(Headline(level));
  EXPECT_EQ(headlines.size(), levels.size()) << "each level reads differently";
  for (const char* place : kPlaces) placeWords.insert(PlaceWords(place));
  EXPECT_EQ(placeWords.size(), places.size()) << "each place reads differently";

  // Every category and outage the rules make, at every severity.
  const char* categories[] = {
      "LOCAL_NETWORK",   "GATEWAY", "DNS",          "PACKET_LOSS", "LATENCY",
      "STABILITY",       "ROUTING", "REGIONAL",     "THROUGHPUT",  "LOADED_LATENCY",
      "WEB_PERFORMANCE", "GENERAL", "SOMETHING_NEW"};
  const char* codes[] = {"NO_NETWORK_CONNECTION",
                         "GATEWAY_UNREACHABLE",
                         "INTERNET_UNREACHABLE",
                         "CAPTIVE_PORTAL",
                         "DNS_FAILURE",
                         "SYSTEM_DNS_FAILURE",
                         "WEBSITE_UNREACHABLE",
                         "GATEWAY_ECHO_BLOCKED",
                         "ICMP_NOT_PERMITTED",
                         "EXTERNAL_PACKET_LOSS",
                         "X"};
  // Tries each combination, 13 categories by 11 codes by 5 severities by 3 scores, 2145 reports in
  // all. Many could not come from the rules, such as CAPTIVE_PORTAL in category DNS, but Judge
  // still has to stay within its vocabulary. "SOMETHING_NEW" and "X" stand for values it has no
  // special case for.
  for (const char* category : categories) {
    for (const char* code : codes) {
      for (const char* severity : {"GOOD", "INFO", "WARNING", "POOR", "CRITICAL"}) {
        // One score from each part of the scale: 10 is a problem, 70 needs attention and 95 is
        // good, so the path without a break is tried at each level.
        for (int64_t score : {10, 70, 95}) {
          model::Report r;
          r.HealthScores.OverallInternetHealth = score;
          r.Diagnoses = {With(code, category, severity)};
          auto v = Judge(r);
          SCOPED_TRACE(std::string(code) + " " + category + " " + severity);
          EXPECT_TRUE(levels.count(v.Level)) << v.Level;
          EXPECT_TRUE(places.count(v.BreakPlace)) << v.BreakPlace;
          EXPECT_TRUE(contacts.count(v.Contact)) << v.Contact;
          // Without a code the place has to be "NONE"; otherwise a reader would see a location for
          // a break that nobody named.
          if (v.BreakCode.empty()) {
            EXPECT_EQ(v.BreakPlace, "NONE");
          }
        }
      }
    }
  }
}

// Sets the order in which the parts may speak in the summary: a dead line before background
// traffic, background traffic before a merely poor figure, and a named break before the first
// card.
TEST(FromReport, BackgroundTrafficDoesNotOutrankABreak) {
  model::Report r;
  r.HealthScores.OverallInternetHealth = 85;
  r.TestContamination.State = "CONTAMINATED";
  // A dead line: the break speaks.
  r.Diagnoses = {With("INTERNET_UNREACHABLE", "ROUTING", "CRITICAL")};
  EXPECT_EQ(FromReport(r).Summary, "summary of INTERNET_UNREACHABLE");
  // A poor figure: background traffic may explain it, so its card speaks,
  // while the headline still says the line needs attention.
  r.Diagnoses = {With("LATENCY_UNDER_LOAD", "LOADED_LATENCY", "POOR")};
  auto p = FromReport(r);
  EXPECT_EQ(p.Summary, "Other Internet activity was detected during this test.");
  EXPECT_EQ(p.Headline, "YOUR INTERNET NEEDS ATTENTION");
  // Without background traffic the named break speaks, not the first card.
  r.TestContamination.State = "CLEAN";
  // The warning comes first in the list, but only the poor finding is a break, so the summary has
  // to skip over the first card. AllCards still keeps the order of the diagnoses.
  r.Diagnoses = {With("HIGH_LATENCY", "LATENCY", "WARNING"),
                 With("LATENCY_UNDER_LOAD", "LOADED_LATENCY", "POOR")};
  p = FromReport(r);
  EXPECT_EQ(p.Summary, "summary of LATENCY_UNDER_LOAD");
  ASSERT_EQ(p.AllCards.size(), 2u);
  EXPECT_EQ(p.AllCards[1].Code, "LATENCY_UNDER_LOAD");
  EXPECT_EQ(p.AllCards[1].Severity, "POOR");
}

TEST(FromReport, AllCardsIncludeTheHealthyOnes) {
  model::Report r;
  r.Diagnoses = {With("LOCAL_NETWORK_HEALTHY", "LOCAL_NETWORK", "GOOD"),
                 With("THROUGHPUT_CONFIDENCE_REDUCED", "THROUGHPUT", "WARNING"),
                 With("HIGH_LATENCY", "LATENCY", "WARNING")};
  auto p = FromReport(r);
  ASSERT_EQ(p.AllCards.size(), 3u);
  EXPECT_EQ(p.Cards.size(), 1u);
  // The category is LOCAL_NETWORK, which would otherwise give the advice to check the Wi-Fi or
  // router. A healthy part must not send the reader looking for a fault.
  EXPECT_EQ(p.AllCards[0].WhoToContact, "No one: this part of your connection works.");
  EXPECT_EQ(p.AllCards[2], p.Cards[0]);
}

// Follows a run without permission to ping through the rules, the scores and the presentation. The
// missing figures have to read as not measured, and the permission must not look like a fault of
// the line.
TEST(FromReport, AGatewayThatCouldNotBePingedShowsAsNotMeasured) {
  const std::string why = "ICMP initialization failed: ping is not permitted for this user";
  model::Report r;
  r.Network.Gateway = "192.168.77.1";
  model::PingSample refused;
  refused.Error = why;
  refused.ErrorKind = model::kErrorNotPermitted;
  r.Pings = {refused};
  r.PingStats.NotMeasured = why;
  // The third text is the remedy. It has to come back at the start of the card's advice below, so
  // the reader gets the command that fits their system.
  r.UnavailableReasons = {{"ICMP", why, "Allow ping with: sudo sysctl ..."}};
  model::TCPMeasurement tcp;
  tcp.Target = "10.77.10.10:443";
  tcp.DurationMS = 9;
  r.TCPMeasurements = {tcp};
  r.Diagnoses = diagnosis::Evaluate(r);
  r.HealthScores = diagnosis::Score(r);

  auto p = FromReport(r);
  // The score is still 100 although nothing was measured, so the tile has to show "UNKNOWN";
  // judged by the number it would read "EXCELLENT".
  EXPECT_EQ(p.Categories[0],
            (Category{"LOCAL NETWORK", "UNKNOWN", 100, "MEASUREMENT_UNAVAILABLE"}));
  EXPECT_EQ(p.Proof.Gateway, "Local gateway 192.168.77.1: not measured: " + why);
  model::RegionalProbeResult probe;
  probe.DisplayName = "Johannesburg";
  probe.Latency.Samples = {refused};
  probe.Latency.Statistics.NotMeasured = why;
  probe.Validation.Trusted = true;
  model::Report with_probe = r;
  with_probe.RegionalProbes = {probe};
  // Unlike the gateway line, the probe line leaves out the reason for the missing latency. Its
  // transfers still read as healthy, because a refused ping says nothing about TCP or HTTP.
  EXPECT_EQ(FromReport(with_probe).Proof.Probe,
            "Johannesburg: latency not measured, transfers healthy");
  EXPECT_EQ(p.OverallState, State(p.Score)) << "the missing permission overruled the score";
  ASSERT_FALSE(p.Cards.empty());
  // The permission card comes last, behind the card about the line itself, which is what lets the
  // summary speak of the line.
  const Card& info = p.Cards.back();
  EXPECT_EQ(info.WhatHappened,
            "Ping was not permitted for this program, so some delays were not measured.");
  EXPECT_EQ(info.WhatYouCanDo,
            "Allow ping with: sudo sysctl ... Run the test again afterwards to measure the "
            "router's delay and loss.");
  EXPECT_EQ(info.WhoToContact,
            "No one about your connection: whoever looks after this computer can allow ping for "
            "Kestrovan.");
  // The summary speaks of the line, not of the missing permission.
  EXPECT_EQ(p.Summary, "No obvious fault was detected.");
}

// Checks the sentence behind the verdict's contact code: a sign-in page points at the network's
// owner, an unreachable router at the local network, and a complete DNS failure at repeating the
// test. The severity is set by hand since Diag leaves it out.
TEST(FromReport, OutageAdviceNamesWhoCanFixIt) {
  model::Report r;
  r.Diagnoses = {Diag("CAPTIVE_PORTAL", "GENERAL")};
  r.Diagnoses[0].Severity = "CRITICAL";
  auto p = FromReport(r);
  EXPECT_EQ(p.Contact,
            "Sign in on the network's page first. If there is none, ask whoever runs this "
            "network (hotel, venue or office).");
  r.Diagnoses = {Diag("GATEWAY_UNREACHABLE", "LOCAL_NETWORK")};
  r.Diagnoses[0].Severity = "CRITICAL";
  EXPECT_EQ(FromReport(r).Contact, kLocal);
  r.Diagnoses = {Diag("DNS_FAILURE", "DNS")};
  r.Diagnoses[0].Severity = "CRITICAL";
  EXPECT_EQ(FromReport(r).Contact, kGeneric);
}

}  // namespace
}  // namespace kestrovan::consumer
