/*
 * Checks the statistics against small series whose results can be worked out by hand. Ok, Lost and
 * NotPermitted build the three kinds of sample, and FromPings turns mixed series of them into
 * counts and latencies. Percentile and Inflation are also called directly, mainly for their
 * limits: empty lists, p outside 0 to 100 and an idle median of 0.
 */
#include "metrics/metrics.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kestrovan::metrics {
namespace {

model::PingSample Ok(double ms) {
  model::PingSample s;
  s.Success = true;
  s.DurationMS = ms;
  return s;
}

// No ErrorKind is set, so FromPings counts this as sent and lost.
model::PingSample Lost() {
  model::PingSample s;
  s.Error = "ICMP request failed or timed out: timeout";
  return s;
}

TEST(Percentile, InterpolatesBetweenClosestRanksWithoutReorderingInput) {
  std::vector<double> twenty;
  for (int i = 20; i >= 1; --i) twenty.push_back(i);  // descending on purpose
  struct Case {
    std::vector<double> values;
    double p;
    double want;
  } cases[] = {
      {{}, 50, 0},
      {{7}, 0, 7},
      {{7}, 37, 7},
      {{7}, 100, 7},
      {{3, 1, 2}, -5, 1},
      {{3, 1, 2}, 150, 3},
      {{4, 1, 3, 2}, 50, 2.5},  // even count: mean of the middle two
      {twenty, 95, 19.05},      // rank 18.05
      {{10, 30, 20}, 99, 29.8},
  };
  for (const auto& c : cases) {
    // For {10, 30, 20} at p = 99 the rank is 2 * 0.99 = 1.98, giving 20 + 0.98 * 10 = 29.8.
    EXPECT_NEAR(Percentile(c.values, c.p), c.want, 1e-9) << "p=" << c.p;
  }
  EXPECT_EQ(twenty.front(), 20);  // the caller's list stays as it was
}

TEST(FromPings, SkipsFailedSamplesInJitterAndCountsThemAsLoss) {
  auto s = FromPings({Ok(10), Lost(), Ok(30), Ok(20)});
  EXPECT_EQ(s.Sent, 4);
  EXPECT_EQ(s.Received, 3);
  EXPECT_EQ(s.Lost, 1);
  EXPECT_DOUBLE_EQ(s.LossPercent, 25);
  EXPECT_DOUBLE_EQ(s.MinMS, 10);
  EXPECT_DOUBLE_EQ(s.MedianMS, 20);
  EXPECT_DOUBLE_EQ(s.AvgMS, 20);
  EXPECT_DOUBLE_EQ(s.MaxMS, 30);
  // The lost sample leaves no gap: the differences are |30 - 10| = 20 and |20 - 30| = 10, with a
  // mean of 15.
  EXPECT_DOUBLE_EQ(s.JitterMS, 15);
  // The mean is 20, the squared distances are 100, 100 and 0, and the divisor is the count, 3.
  EXPECT_NEAR(s.StdDevMS, std::sqrt(200.0 / 3), 1e-9);
  // On the sorted 10, 20, 30 the rank is 2 * 0.95 = 1.9, so the result is 20 + 0.9 * 10 = 29.
  EXPECT_NEAR(s.P95MS, 29, 1e-9);
  EXPECT_NEAR(s.P99MS, 29.8, 1e-9);
}

TEST(FromPings, EmptyAndAllLostSeriesHaveZeroLatencies) {
  EXPECT_EQ(FromPings({}), model::PingStats{});
  auto s = FromPings({Lost(), Lost()});
  EXPECT_EQ(s.Sent, 2);
  EXPECT_EQ(s.Lost, 2);
  EXPECT_DOUBLE_EQ(s.LossPercent, 100);
  EXPECT_EQ(s.MaxMS, 0);
  EXPECT_EQ(s.JitterMS, 0);
}

model::PingSample NotPermitted() {
  model::PingSample s;
  s.Error = "ICMP initialization failed: ping is not permitted for this user";
  s.ErrorKind = model::kErrorNotPermitted;
  return s;
}

TEST(FromPings, SamplesThatWereNotPermittedAreNeitherSentNorLost) {
  struct Case {
    const char* why;
    std::vector<model::PingSample> samples;
    int64_t sent, received;
    double loss;
    bool not_measured;
  } cases[] = {
      {"only refused attempts: nothing was measured", {NotPermitted()}, 0, 0, 0, true},
      {"a whole refused series", {NotPermitted(), NotPermitted(), NotPermitted()}, 0, 0, 0, true},
      {"a refusal beside real replies is left out of the loss",
       {Ok(10), NotPermitted(), Ok(20), Lost()},
       3,
       2,
       100.0 / 3,
       false},
      {"real loss stays loss", {Lost(), Lost()}, 2, 0, 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto s = FromPings(c.samples);
    EXPECT_EQ(s.Sent, c.sent);
    EXPECT_EQ(s.Received, c.received);
    EXPECT_EQ(s.Lost, c.sent - c.received);
    EXPECT_NEAR(s.LossPercent, c.loss, 1e-9);
    // The reason is given only when nothing at all was sent; a refusal beside real attempts leaves
    // it empty.
    EXPECT_EQ(s.NotMeasured, c.not_measured
                                 ? "ICMP initialization failed: ping is not permitted for this user"
                                 : "");
  }
  // The jitter skips the refused attempt as it skips a lost one.
  EXPECT_DOUBLE_EQ(FromPings({Ok(10), NotPermitted(), Ok(20)}).JitterMS, 10);
}

// A reply counts by its Success flag, not its duration, so 0 ms is a real measurement and can be
// the minimum.
TEST(FromPings, ZeroMillisecondReplyCountsAsReceived) {
  auto s = FromPings({Ok(0), Ok(4)});
  EXPECT_EQ(s.Received, 2);
  EXPECT_DOUBLE_EQ(s.MinMS, 0);
  EXPECT_DOUBLE_EQ(s.JitterMS, 4);
  EXPECT_DOUBLE_EQ(FromPings({Ok(5)}).JitterMS, 0);
}

TEST(Inflation, RatioOnlyWithPositiveIdleMedian) {
  model::PingStats idle, loaded;
  idle.MedianMS = 10;
  loaded.MedianMS = 35;
  auto [d, r] = Inflation(idle, loaded);
  EXPECT_DOUBLE_EQ(d, 25);
  EXPECT_DOUBLE_EQ(r, 3.5);
  // With an idle median of 0 the difference is still reported, while the ratio becomes 0 instead
  // of a division by zero.
  idle.MedianMS = 0;
  auto [d0, r0] = Inflation(idle, loaded);
  EXPECT_DOUBLE_EQ(d0, 35);
  EXPECT_DOUBLE_EQ(r0, 0);
}

}  // namespace
}  // namespace kestrovan::metrics
