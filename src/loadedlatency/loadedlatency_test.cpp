/*
 * Checks the three-phase test with simulated pings and loads, so that the expected figures are
 * exact, and once with real echoes to loopback. The phase callback and FixedPinger share a string:
 * the callback sets it when a phase starts, and the pinger reads it to pick the round-trip time.
 * Both run on the calling thread, so the string needs no lock. QuickSeries ends its load at once
 * and EndlessTransfers only when the context does, which covers a load that finishes before the
 * pinging and one that would outlast it.
 */
#include "loadedlatency/loadedlatency.h"

#include <atomic>
#include <map>

#include <gtest/gtest.h>

#include "loadedlatency/loadedlatency_internal.h"

namespace kestrovan::loadedlatency {
namespace {

// Answers every echo with the phase's round-trip time, one echo per 10 ms,
// until the phase context ends.
Pinger FixedPinger(std::map<std::string, double> rtt_by_state, std::string* state) {
  return [rtt_by_state, state](const base::Context& ctx, const std::string& host, base::Duration,
                               base::Duration) {
    std::vector<model::PingSample> out;
    // Wait serves as both the pacing and the exit test: it returns true once the context has
    // ended.
    for (int i = 1; !ctx.Wait(base::Milliseconds(10)); ++i) {
      model::PingSample s;
      s.Sequence = i;
      s.Address = host;
      // A time of 0 stands for a lost echo. at() throws on a state the map lacks, so a test must
      // list those its phases reach.
      s.Success = rtt_by_state.at(*state) > 0;
      s.DurationMS = rtt_by_state.at(*state);
      out.push_back(s);
    }
    return out;
  };
}

// A series that spends its budget at once.
class QuickSeries : public throughput::SeriesGenerator {
 public:
  // Atomic because RunSeries counts on the load thread and the test reads on its own.
  std::atomic<int> series{0};
  model::ThroughputRun Download(const base::Context&, const model::Target&, int64_t,
                                base::Duration) override {
    return {};
  }
  model::ThroughputRun Upload(const base::Context&, const model::Target&, int64_t,
                              base::Duration) override {
    return {};
  }
  std::vector<model::ThroughputRun> RunSeries(const base::Context&, const std::string& direction,
                                              const model::Target& t, int64_t budget,
                                              base::Duration) override {
    ++series;
    model::ThroughputRun r;
    r.Direction = direction;
    r.TargetID = t.ID;
    // Reports the whole budget as moved, which lets a test predict the byte totals.
    r.BytesTransferred = r.IntendedBytes = budget;
    r.Mbps = 100;
    r.CapacityDurationMS = 1000;
    r.Valid = true;
    return {r};
  }
};

// A transfer that never finishes on its own: it ends when its context does.
class EndlessTransfers : public throughput::LoadGenerator {
 public:
  model::ThroughputRun Download(const base::Context& ctx, const model::Target&, int64_t n,
                                base::Duration) override {
    // Blocks the load thread until the phase is over, whatever timeout was passed.
    ctx.WaitDone();
    model::ThroughputRun r;
    r.IntendedBytes = n;
    r.Error = "GET https://probe.test/v1/download/1m: " + ctx.Err().message();
    return r;
  }
  model::ThroughputRun Upload(const base::Context& ctx, const model::Target& t, int64_t n,
                              base::Duration d) override {
    return Download(ctx, t, n, d);
  }
};

TEST(LoadedLatency, InflationAndRatiosPerPhase) {
  std::string state = "idle";
  // Download gives 65 - 20 = 45 and 65 / 20 = 3.25; upload gives 18 - 20 = -2 and 18 / 20 = 0.9.
  // An inflation below zero is kept, not clamped.
  auto pinger = FixedPinger({{"idle", 20}, {"down", 65}, {"up", 18}}, &state);
  QuickSeries g;
  std::vector<std::string> seen;
  model::Target t;
  t.ID = "probe";
  auto res =
      TestObserved(base::Context::Background(), g,
                   {t, "10.0.0.9", base::Milliseconds(100), base::Milliseconds(100),
                    base::Seconds(1), 2000000, 8000000,
                    [&](const std::string& phase, bool started) {
                      seen.push_back(phase + (started ? "+" : "-"));
                      // The start notice comes before the phase's first ping, so no echo uses the
                      // previous phase's time. End notices leave the state alone.
                      if (started)
                        state = phase == "IDLE_LATENCY" ? "idle" : phase[0] == 'D' ? "down" : "up";
                    }},
                   pinger);
  std::vector<std::string> want = {"IDLE_LATENCY+",
                                   "IDLE_LATENCY-",
                                   "DOWNLOAD_LOADED_LATENCY+",
                                   "DOWNLOAD_LOADED_LATENCY-",
                                   "UPLOAD_LOADED_LATENCY+",
                                   "UPLOAD_LOADED_LATENCY-"};
  EXPECT_EQ(seen, want);
  const auto& ll = res.Latency;
  EXPECT_EQ(ll.Idle.State, "IDLE");
  EXPECT_EQ(ll.Download.State, "DOWNLOAD_LOAD");
  EXPECT_EQ(ll.Upload.State, "UPLOAD_LOAD");
  EXPECT_EQ(ll.Idle.TargetID, "probe");
  EXPECT_EQ(ll.Idle.Target, "10.0.0.9");
  EXPECT_DOUBLE_EQ(ll.DownloadInflationMS, 45);
  EXPECT_DOUBLE_EQ(ll.DownloadRatio, 3.25);
  EXPECT_DOUBLE_EQ(ll.UploadInflationMS, -2);
  EXPECT_DOUBLE_EQ(ll.UploadRatio, 0.9);
  // The series spent its budget at once; pinging still filled the phase.
  EXPECT_EQ(g.series.load(), 2);
  EXPECT_GE(ll.Download.FinishedAt.Sub(ll.Download.StartedAt), base::Milliseconds(100));
  // About ten echoes fit in 100 ms; asking for five leaves room for a slow machine.
  EXPECT_GE(ll.Download.Samples.size(), 5u);
  ASSERT_EQ(res.Throughput.DownloadRuns.size(), 1u);
  EXPECT_EQ(res.Throughput.DownloadRuns[0].SampleClass, "CAPACITY_MEASUREMENT");
  EXPECT_EQ(res.Throughput.Download.SustainedMedianMbps, 100);
  // The budget of 8,000,000 bytes applies per direction, so the total is twice that.
  EXPECT_EQ(res.Throughput.TotalBytes, 16000000);
}

TEST(LoadedLatency, FailedIdlePhaseGivesZeroRatios) {
  std::string state = "idle";
  // With 0 for idle, all idle echoes count as lost and there is no median to divide by. The ratios
  // then come out as 0, while the inflation is the loaded time minus 0.
  auto pinger = FixedPinger({{"idle", 0}, {"down", 40}, {"up", 30}}, &state);
  QuickSeries g;
  auto res =
      TestObserved(base::Context::Background(), g,
                   {{},
                    "h",
                    base::Milliseconds(50),
                    base::Milliseconds(50),
                    base::Seconds(1),
                    1,
                    1,
                    [&](const std::string& phase, bool started) {
                      if (started)
                        state = phase == "IDLE_LATENCY" ? "idle" : phase[0] == 'D' ? "down" : "up";
                    }},
                   pinger);
  EXPECT_EQ(res.Latency.DownloadRatio, 0);
  EXPECT_EQ(res.Latency.UploadRatio, 0);
  EXPECT_EQ(res.Latency.DownloadInflationMS, 40);
  EXPECT_EQ(res.Latency.UploadInflationMS, 30);
}

TEST(LoadedLatency, TransferCutOffByThePhaseEndIsMarkedAndTheLoadStops) {
  std::string state = "idle";
  // Only idle is listed: no callback is given below, so the state never changes.
  auto pinger = FixedPinger({{"idle", 5}}, &state);
  EndlessTransfers g;
  auto start = base::MonoNow();
  auto res = TestObserved(base::Context::Background(), g,
                          {{},
                           "h",
                           base::Milliseconds(20),
                           base::Milliseconds(150),
                           base::Seconds(30),
                           1000000,
                           8000000,
                           nullptr},
                          pinger);
  // Each loaded phase ends on time although its transfer would run forever.
  EXPECT_LT(base::MonoNow() - start, std::chrono::seconds(10));
  // The context has ended by the time the first transfer returns, so MakeLoad starts no second
  // one.
  ASSERT_EQ(res.Throughput.DownloadRuns.size(), 1u);
  const auto& cut = res.Throughput.DownloadRuns[0];
  EXPECT_EQ(cut.Error, throughput::kPhaseEndedError);
  EXPECT_EQ(cut.SampleClass, "INVALID");  // no capacity sample
  EXPECT_EQ(res.Throughput.Download.InvalidSamples, 1);
}

TEST(LoadedLatency, FallbackWithoutUploadAddressPingsOn) {
  std::string state = "idle";
  auto pinger = FixedPinger({{"idle", 5}}, &state);
  throughput::HTTPGenerator g;
  model::Target t;
  t.ID = "public";
  auto res = TestObserved(base::Context::Background(), g,
                          {t, "h", base::Milliseconds(20), base::Milliseconds(120),
                           base::Seconds(1), 1000000, 2000000, nullptr},
                          pinger);
  ASSERT_EQ(res.Throughput.UploadRuns.size(), 1u);
  // This error doesn't contain the context's message, so MarkCutOff leaves it standing as a real
  // failure.
  EXPECT_EQ(res.Throughput.UploadRuns[0].Error, "target has no UPLOAD URL");
  EXPECT_GE(res.Latency.Upload.Samples.size(), 6u);
  EXPECT_GE(res.Latency.Upload.FinishedAt.Sub(res.Latency.Upload.StartedAt),
            base::Milliseconds(120));
}

TEST(LoadedLatency, RealEchoesToLoopback) {
  QuickSeries g;
  // Qualified because inside a TEST body the bare name Test means the gtest base class. This entry
  // point takes no pinger, so Phase falls back to ping::RunFor and real echoes are sent.
  auto res =
      loadedlatency::Test(base::Context::Background(), g, {}, "127.0.0.1", base::Milliseconds(600),
                          base::Milliseconds(300), base::Seconds(1), 1, 1);
  EXPECT_GE(res.Latency.Idle.Statistics.Sent, 2);
  EXPECT_EQ(res.Latency.Idle.Statistics.Lost, 0);
}

TEST(LoadedLatency, Min64) {
  EXPECT_EQ(min64(3, 5), 3);
  EXPECT_EQ(min64(-1, 0), -1);
}

}  // namespace
}  // namespace kestrovan::loadedlatency
