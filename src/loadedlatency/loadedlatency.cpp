/*
 * Measures ping latency on an idle line, then under download and upload load, and derives
 * throughput from the same transfers. TestObserved takes the phases in turn through Phase, which
 * pings on the calling thread while a function built by MakeLoad runs on a second one. Both get
 * the same context, which expires with the phase. The load appends its runs to vectors in the
 * result, and Phase joins the thread before it returns, so the statistics computed afterwards read
 * finished data without a lock.
 */
#include "loadedlatency/loadedlatency.h"

#include <thread>
#include <tuple>
#include <vector>

#include "loadedlatency/loadedlatency_internal.h"
#include "metrics/metrics.h"
#include "ping/ping.h"

namespace kestrovan::loadedlatency {

namespace {

// Runs whose transfer the phase's end cut off are marked as such, so that
// they are not taken for failures of the line.
void MarkCutOff(std::vector<model::ThroughputRun>& runs, size_t from, const base::Context& phase) {
  // A phase context that is still open can't have cut anything off, so the errors stay as they
  // are.
  if (!phase.Err()) return;
  for (size_t i = from; i < runs.size(); ++i) {
    auto& r = runs[i];
    // A run keeps its error as text and a generator may put its own words in front, so the phase's
    // message is searched for, not compared.
    if (!r.Error.empty() && r.Error.find(phase.Err().message()) != std::string::npos) {
      r.Error = throughput::kPhaseEndedError;
    }
  }
}

LoadFunc MakeLoad(throughput::LoadGenerator& g, const std::string& direction,
                  const model::Target& target, base::Duration timeout, int64_t bytes_per_run,
                  int64_t max_total_bytes, std::vector<model::ThroughputRun>* runs) {
  // The generator and target are held by reference and runs by pointer, so they must outlive the
  // returned function. direction is copied because callers pass a temporary.
  return [&g, direction, &target, timeout, bytes_per_run, max_total_bytes,
          runs](const base::Context& ctx) {
    size_t first = runs->size();
    if (auto* series = dynamic_cast<throughput::SeriesGenerator*>(&g)) {
      auto got = series->RunSeries(ctx, direction, target, max_total_bytes, timeout);
      runs->insert(runs->end(), got.begin(), got.end());
    } else {
      int64_t total = 0;
      while (!ctx.Err() && total < max_total_bytes) {
        // The last transfer shrinks to fit: a budget of 8 MB in runs of 3 MB asks for 3, 3 and 2
        // if all complete.
        int64_t n = min64(bytes_per_run, max_total_bytes - total);
        auto run = direction == "DOWNLOAD" ? g.Download(ctx, target, n, timeout)
                                           : g.Upload(ctx, target, n, timeout);
        int64_t moved = run.BytesTransferred;
        runs->push_back(std::move(run));
        total += moved;
        // Without progress total would never reach the budget, and a failing target would be
        // retried in a tight loop until the phase ended. The failed run is already recorded.
        if (moved == 0) break;
      }
    }
    MarkCutOff(*runs, first, ctx);
  };
}

}  // namespace

int64_t min64(int64_t a, int64_t b) {
  return a < b ? a : b;
}

model::LatencyPhase Phase(const base::Context& ctx, const std::string& state,
                          const std::string& target_id, const std::string& host,
                          base::Duration duration, base::Duration timeout, const LoadFunc& load,
                          const Pinger& pinger) {
  model::LatencyPhase p;
  p.State = state;
  p.TargetID = target_id;
  p.Target = host;
  p.StartedAt = base::Time::Now();
  auto [phase_ctx, end_phase] = base::WithTimeout(ctx, duration);
  std::thread loader;
  // load is taken by reference, which holds because the join below comes before the return; the
  // context is copied.
  if (load) loader = std::thread([&load, c = phase_ctx] { load(c); });
  p.Samples = pinger ? pinger(phase_ctx, host, duration, timeout)
                     : ping::RunFor(phase_ctx, host, duration, timeout);
  end_phase();  // the load stops with the pinging
  // Without a load, as in the idle phase, no thread was started and join would throw.
  if (loader.joinable()) loader.join();
  p.FinishedAt = base::Time::Now();
  p.Statistics = metrics::FromPings(p.Samples);
  return p;
}

Result TestObserved(const base::Context& ctx, throughput::LoadGenerator& g, const Plan& plan,
                    const Pinger& pinger) {
  auto notify = [&](const char* name, bool started) {
    if (plan.Phase) plan.Phase(name, started);
  };
  const model::Target& target = plan.Target;
  const std::string& ping_target = plan.PingTarget;
  const base::Duration timeout = plan.Timeout;
  Result res;
  auto& ll = res.Latency;
  auto& tp = res.Throughput;

  notify("IDLE_LATENCY", true);
  ll.Idle = Phase(ctx, "IDLE", target.ID, ping_target, plan.Baseline, timeout, nullptr, pinger);
  notify("IDLE_LATENCY", false);

  notify("DOWNLOAD_LOADED_LATENCY", true);
  ll.Download = Phase(ctx, "DOWNLOAD_LOAD", target.ID, ping_target, plan.Load, timeout,
                      MakeLoad(g, "DOWNLOAD", target, timeout, plan.BytesPerRun, plan.MaxTotalBytes,
                               &tp.DownloadRuns),
                      pinger);
  notify("DOWNLOAD_LOADED_LATENCY", false);

  notify("UPLOAD_LOADED_LATENCY", true);
  ll.Upload = Phase(
      ctx, "UPLOAD_LOAD", target.ID, ping_target, plan.Load, timeout,
      MakeLoad(g, "UPLOAD", target, timeout, plan.BytesPerRun, plan.MaxTotalBytes, &tp.UploadRuns),
      pinger);
  notify("UPLOAD_LOADED_LATENCY", false);

  // Idle goes first as the reference: 20 ms idle and 65 ms loaded give an inflation of 45 and a
  // ratio of 3.25.
  std::tie(ll.DownloadInflationMS, ll.DownloadRatio) =
      metrics::Inflation(ll.Idle.Statistics, ll.Download.Statistics);
  std::tie(ll.UploadInflationMS, ll.UploadRatio) =
      metrics::Inflation(ll.Idle.Statistics, ll.Upload.Statistics);

  tp.Download = throughput::Calculate(tp.DownloadRuns);
  tp.Upload = throughput::Calculate(tp.UploadRuns);
  tp.TotalBytes = tp.Download.TotalBytes + tp.Upload.TotalBytes;
  return res;
}

Result Test(const base::Context& ctx, throughput::LoadGenerator& g, const model::Target& target,
            const std::string& ping_target, base::Duration baseline, base::Duration load_duration,
            base::Duration timeout, int64_t bytes_per_run, int64_t max_total_bytes) {
  return TestObserved(ctx, g,
                      Plan{target, ping_target, baseline, load_duration, timeout, bytes_per_run,
                           max_total_bytes, nullptr});
}

}  // namespace kestrovan::loadedlatency
