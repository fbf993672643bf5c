/*
 * Pins the arithmetic of the health scores. The tests fill a model::Report in memory, run it
 * through Score or one of the sub-score functions, and compare whole numbers, so a change in where
 * a penalty is truncated shows up as a difference of one point. Table cases start from a new
 * report and set just the fields that the tested score reads; the rest stay at their defaults,
 * whose scores the empty report test fixes as the baseline.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnosis/diagnosis.h"
#include "diagnosis/diagnosis_internal.h"
#include "metrics/metrics.h"

namespace kestrovan::diagnosis {
namespace {

// An empty error is what makes a lookup count as answered in scoreDNS; DNS(60, "timeout") keeps
// its duration but is left out of the median.
model::DNSMeasurement DNS(double ms, const std::string& error = "") {
  model::DNSMeasurement m;
  m.Target.Label = "any";
  m.DurationMS = ms;
  m.Error = error;
  return m;
}

// A report without data is not all full marks: DNS scores 0 when no lookup succeeded, while the
// other six scores start from 100. That is where the 600 in the overall figure comes from.
TEST(Score, EmptyReport) {
  auto s = Score(model::Report{});
  EXPECT_EQ(s.Version, "0.3.6");
  EXPECT_EQ(s.LocalNetwork, 100);
  EXPECT_EQ(s.DNS, 0);
  EXPECT_EQ(s.Latency, 100);
  EXPECT_EQ(s.Stability, 100);
  EXPECT_EQ(s.StabilityStatus, "MEASUREMENT_UNAVAILABLE");
  // No speed was measured: no rate of 0, an unavailable sub-score.
  EXPECT_EQ(s.Throughput, 100);
  EXPECT_EQ(s.ThroughputStatus, "MEASUREMENT_UNAVAILABLE");
  EXPECT_EQ(s.LoadedLatency, 100);
  EXPECT_EQ(s.WebPerformance, 100);
  EXPECT_EQ(s.OverallInternetHealth, 85);  // 600 / 7, truncated
}

// Covers the three scores that subtract penalties from the report's own statistics. In the gateway
// table loss costs 4 points per percent, jitter 2 per ms and the median 1 per ms above 5, so total
// loss costs 400 and ends at 0.
TEST(Score, LocalNetworkLatencyAndLoadedLatency) {
  struct Case {
    double loss, jitter, median;
    int64_t want;
  } gateway[] = {
      {0.5, 3, 25, 72},  // 100 - (2 + 6 + 20)
      {0, 0, 4, 100},    // the first 5 ms are free
      {0, 0, 5.9, 100},  // T(0.9) = 0
      {0, 0, 106, 0},    // 100 - 101, clamped
      {100, 0, 0, 0},
  };
  for (const auto& c : gateway) {
    model::Report r;
    r.PingStats.LossPercent = c.loss;
    r.PingStats.JitterMS = c.jitter;
    r.PingStats.MedianMS = c.median;
    EXPECT_EQ(Score(r).LocalNetwork, c.want) << c.loss << "/" << c.jitter << "/" << c.median;
  }

  // Half a point per ms above 20: 120 costs 50, 22 costs 1, and 21.9 costs T(0.95) = 0. A median
  // of 500 would cost 240 and is clamped to 0.
  struct IdleCase {
    double median;
    int64_t want;
  } idle[] = {{120, 50}, {21.9, 100}, {22, 99}, {0, 100}, {500, 0}};
  for (const auto& c : idle) {
    model::Report r;
    r.LoadedLatency.Idle.Statistics.MedianMS = c.median;
    EXPECT_EQ(Score(r).Latency, c.want) << c.median;
  }

  // The larger of the two inflations decides. 20 and 300 cost 150, clamped to 0; 61 costs T(30.5)
  // = 30. With -40 and -10 the penalty is negative and the clamp holds the score at 100.
  struct LoadCase {
    double down, up;
    int64_t want;
  } loaded[] = {{20, 300, 0}, {-40, -10, 100}, {61, 0, 70}, {0, 1.9, 100}};
  for (const auto& c : loaded) {
    model::Report r;
    r.LoadedLatency.DownloadInflationMS = c.down;
    r.LoadedLatency.UploadInflationMS = c.up;
    EXPECT_EQ(Score(r).LoadedLatency, c.want) << c.down << "/" << c.up;
  }
}

// Keeps apart a ping that was not allowed to run and one that got no reply: the first must not
// cost points, the second must.
TEST(Score, SeriesThatCouldNotBeMeasuredScoreAsAbsentNotAsLoss) {
  model::PingSample refused;
  refused.Error = "ICMP initialization failed: ping is not permitted for this user";
  refused.ErrorKind = model::kErrorNotPermitted;
  model::PingSample lost;
  lost.Error = "ICMP request failed or timed out: request timed out";

  model::Report r;
  r.PingStats = metrics::FromPings({refused});
  // Goes through pointers so that the phases inside the report are changed, not copies of them.
  for (auto* p : {&r.LoadedLatency.Idle, &r.LoadedLatency.Download, &r.LoadedLatency.Upload}) {
    p->Samples = {refused};
    p->Statistics = metrics::FromPings(p->Samples);
  }
  auto s = Score(r);
  EXPECT_EQ(s.LocalNetwork, 100);
  EXPECT_EQ(s.Latency, 100);
  EXPECT_EQ(s.LoadedLatency, 100);
  EXPECT_EQ(s.Stability, 100);
  EXPECT_EQ(s.StabilityStatus, "MEASUREMENT_UNAVAILABLE");
  // Compares the whole struct, so refused pings may not leave a trace in any score or status.
  EXPECT_EQ(s, Score(model::Report{}));

  // The same series lost on the line is loss.
  r.PingStats = metrics::FromPings({lost, lost});
  // Only the gateway statistics were replaced; full loss costs 4 * 100 points, which the clamp
  // turns into 0.
  EXPECT_EQ(Score(r).LocalNetwork, 0);
}

// Half a point per ms of the median above 20: 60 costs 20, 21 costs T(0.5) = 0, 220 costs exactly
// 100.
TEST(Score, DNSMedianOfSuccessfulLookups) {
  struct Case {
    std::vector<model::DNSMeasurement> dns;
    int64_t want;
  } cases[] = {
      {{DNS(60)}, 80},
      {{DNS(21)}, 100},  // T(0.5) = 0
      {{DNS(220)}, 0},
      {{DNS(900)}, 0},
      {{DNS(10), DNS(60), DNS(110)}, 80},     // median 60
      {{DNS(60), DNS(5000, "timeout")}, 80},  // failures are left out
      {{DNS(60, "timeout")}, 0},              // nothing answered
  };
  for (const auto& c : cases) {
    model::Report r;
    r.DNS = c.dns;
    // The failure message reads dns[0], so every case needs at least one lookup.
    EXPECT_EQ(scoreDNS(r), c.want) << c.dns.size() << " lookups, first " << c.dns[0].DurationMS;
  }
}

// With a reply, the first row costs 3 * 5 for loss, 10 for the failure and 2 * 4 for jitter: 100 -
// 33 = 67. Without failures loss counts once and is truncated: T(2.5) + 8 = 10.
TEST(Score, StabilityFromTheFirstProbeOrTheIdlePhase) {
  struct Case {
    const char* name;
    bool probe;
    // Selects the branch in Score: with no replies a probe pays 15 per failure and its ICMP loss
    // is ignored, so two failures give 70. An idle phase with no replies gives 100 whatever its
    // jitter and loss say.
    int64_t received;
    double icmp_loss;
    int64_t transport, transfer;
    double jitter;
    double idle_loss;
    int64_t want;
    const char* status;
  } cases[] = {
      {"probe with loss and a transport failure", true, 10, 5, 1, 0, 4, 0, 67, "MEASURED"},
      {"probe without failures", true, 10, 2.5, 0, 0, 4, 0, 90, "MEASURED"},
      {"probe without replies", true, 0, 100, 0, 2, 0, 0, 70, "MEASUREMENT_UNAVAILABLE"},
      {"probe with many failures", true, 0, 0, 5, 5, 0, 0, 0, "MEASUREMENT_UNAVAILABLE"},
      {"idle phase", false, 20, 0, 0, 0, 6, 2, 78, "MEASURED"},  // 100 - (12 + 10)
      {"nothing measured", false, 0, 0, 0, 0, 50, 50, 100, "MEASUREMENT_UNAVAILABLE"},
  };
  for (const auto& c : cases) {
    model::Report r;
    if (c.probe) {
      model::RegionalProbeResult p;
      p.Latency.Statistics.Received = c.received;
      p.Latency.Statistics.JitterMS = c.jitter;
      p.Failures.ICMPLossPercent = c.icmp_loss;
      p.Failures.TransportFailures = c.transport;
      p.Failures.TransferFailures = c.transfer;
      r.RegionalProbes.push_back(p);
      // Only the first probe counts.
      model::RegionalProbeResult bad;
      // If this probe were counted, its 9 failures without a reply would cost 135 points and pull
      // the score to 0.
      bad.Failures.TransferFailures = 9;
      r.RegionalProbes.push_back(bad);
    } else {
      r.LoadedLatency.Idle.Statistics.Received = c.received;
      r.LoadedLatency.Idle.Statistics.JitterMS = c.jitter;
      r.LoadedLatency.Idle.Statistics.LossPercent = c.idle_loss;
    }
    auto s = Score(r);
    EXPECT_EQ(s.Stability, c.want) << c.name;
    EXPECT_EQ(s.StabilityStatus, c.status) << c.name;
  }
}

// Each direction is a percentage of its expected speed, capped at 100, and the mean of the usable
// ones is truncated: 50 of 100 and 20 of 10 give (50 + 100) / 2 = 75. A direction lacking either a
// rate or an expectation drops out of the mean.
TEST(Score, ThroughputAgainstTheExpectedSpeed) {
  const char* measured = "MEASURED";
  const char* unavailable = "MEASUREMENT_UNAVAILABLE";
  struct Case {
    const char* mode;
    double expect_down, expect_up;
    double down, up;
    int64_t want;
    const char* status;
  } cases[] = {
      {"fixed", 100, 10, 50, 20, 75, measured},   // 50 and 100 (capped)
      {"Fixed", 100, 10, 50, 20, 100, measured},  // only lower-case "fixed" compares
      {"", 100, 10, 50, 20, 100, measured},
      {"variable", 100, 10, 1, 0, 100, measured},
      // Nothing measured: unavailable, never a score of 0 Mbps.
      {"fixed", 100, 10, 0, 0, 100, unavailable},
      {"", 0, 0, 0, 0, 100, unavailable},
      {"fixed", 0, 0, 50, 20, 100, measured},  // no expectation to compare with
      {"fixed", 100, 0, 33.9, 20, 33, measured},
      {"fixed", 100, 10, 0, 5, 50, measured},  // an unmeasured direction is left out
      {"fixed", 100, 10, 25, 0, 25, measured},
  };
  for (const auto& c : cases) {
    model::Report r;
    r.Config.ExpectedSpeedMode = c.mode;
    r.Config.ExpectedDownloadMbps = c.expect_down;
    r.Config.ExpectedUploadMbps = c.expect_up;
    r.Throughput.Download.MedianMbps = c.down;
    r.Throughput.Upload.MedianMbps = c.up;
    // The sustained figures are not what this score reads.
    r.Throughput.Download.SustainedMedianMbps = 999;
    std::string label = std::string(c.mode) + " " + std::to_string(c.expect_down) + "/" +
                        std::to_string(c.expect_up) + " " + std::to_string(c.down) + "/" +
                        std::to_string(c.up);
    EXPECT_EQ(scoreThroughput(r), c.want) << label;
    // The status comes only from Score and depends on the measured rates alone, not on the mode or
    // the expected speeds.
    auto s = Score(r);
    EXPECT_EQ(s.Throughput, c.want) << label;
    EXPECT_EQ(s.ThroughputStatus, c.status) << label;
  }
}

// The two time penalties are truncated separately: 209 and 1019 ms give T(0.9) + T(0.95) = 0,
// while truncating their sum of 1.85 would cost a point.
TEST(Score, WebPerformanceFromTheFirstMeasurement) {
  auto web = [](double ttfb, double total, const std::string& error = "") {
    model::HTTPMeasurement m;
    m.URL = "https://a.example/";
    m.TTFBMS = ttfb;
    m.TotalMS = total;
    m.Error = error;
    return m;
  };
  struct Case {
    std::vector<model::HTTPMeasurement> list;
    model::HTTPMeasurement single;
    int64_t want;
  } cases[] = {
      {{web(450, 1500)}, {}, 50},  // 100 - (25 + 25)
      {{web(209, 1019)}, {}, 100},
      {{web(100, 100, "tls: handshake failure")}, {}, 0},
      {{web(100, 100), web(5000, 9000)}, {}, 100},  // first only
      {{}, web(450, 1500), 50},                     // the single record otherwise
      {{}, web(0, 0, "refused"), 0},
      {{web(1300, 3000)}, {}, 0},  // 100 - (110 + 100), clamped
  };
  for (const auto& c : cases) {
    model::Report r;
    r.HTTPMeasurements = c.list;
    // Read only when the list is empty; a failed first entry in the list still wins over this
    // record.
    r.HTTP = c.single;
    EXPECT_EQ(scoreWeb(r), c.want);
  }
}

TEST(Score, OverallIsTheTruncatedMeanOfSevenScores) {
  model::Report r;
  r.PingStats.Received = 10;
  r.PingStats.MedianMS = 25;  // local 80
  r.DNS = {DNS(60)};          // dns 80
  r.LoadedLatency.Idle.Statistics.Received = 10;
  r.LoadedLatency.Idle.Statistics.MedianMS = 120;  // latency 50, stability 100
  r.LoadedLatency.UploadInflationMS = 61;          // loaded 70
  r.Throughput.Download.MedianMbps = 10;           // throughput 100
  auto s = Score(r);
  EXPECT_EQ(s.LocalNetwork, 80);
  EXPECT_EQ(s.Stability, 100);
  // The sum is 580, and integer division gives 82.
  EXPECT_EQ(s.OverallInternetHealth, (80 + 80 + 50 + 100 + 100 + 70 + 100) / 7);
}

// Extreme input must neither overflow nor leave 0 to 100. Count caps each failure number at 10^12
// before they are added, since two INT64_MAX values would overflow. The huge rate over a tiny
// expectation is cut to 100 before it is truncated.
TEST(Score, AbsurdStoredValuesStayWithinRange) {
  model::Report r;
  r.PingStats.MedianMS = 1e308;
  r.DNS = {DNS(1e308), DNS(-1e308)};
  r.LoadedLatency.DownloadInflationMS = -1e308;
  model::RegionalProbeResult p;
  p.Latency.Statistics.Received = 1;
  p.Failures.TransportFailures = INT64_MAX;
  p.Failures.TransferFailures = INT64_MAX;
  r.RegionalProbes.push_back(p);
  r.Config.ExpectedSpeedMode = "fixed";
  r.Config.ExpectedDownloadMbps = 1e-308;
  r.Throughput.Download.MedianMbps = 1e308;
  auto s = Score(r);
  EXPECT_EQ(s.LocalNetwork, 0);
  EXPECT_EQ(s.Stability, 0);
  EXPECT_EQ(s.LoadedLatency, 100);
  EXPECT_EQ(s.Throughput, 100);
  // Only the range is checked, because the median of two such extremes has no meaningful exact
  // score.
  EXPECT_GE(s.DNS, 0);
  EXPECT_LE(s.DNS, 100);
}

}  // namespace
}  // namespace kestrovan::diagnosis
