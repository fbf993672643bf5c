// Latency under load: one host is pinged in three consecutive phases —
// idle, during a download load, during an upload load — and each loaded
// median is compared with the idle one. The loads are the throughput
// measurement as well, so one test yields both records.
//
// Threads: a phase pings on the calling thread and runs its load on one
// thread beside it; the two share only the phase context, and the load's
// runs are read after its thread has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/time.h"
#include "model/records.h"
#include "model/targets.h"
#include "throughput/throughput.h"

namespace kestrovan::loadedlatency {

// Runs a load until it is done or the context ends.
using LoadFunc = std::function<void(const base::Context&)>;
// Told when a phase starts (true) and ends (false): "IDLE_LATENCY",
// "DOWNLOAD_LOADED_LATENCY", "UPLOAD_LOADED_LATENCY".
using PhaseCallback = std::function<void(const std::string& phase, bool started)>;
// The timed ICMP series a phase runs (the system's by default).
using Pinger = std::function<std::vector<model::PingSample>(
    const base::Context&, const std::string& host, base::Duration phase, base::Duration timeout)>;

// One phase: pings `host` for `duration` while `load` (if any) runs.
model::LatencyPhase Phase(const base::Context& ctx, const std::string& state,
                          const std::string& target_id, const std::string& host,
                          base::Duration duration, base::Duration timeout, const LoadFunc& load,
                          const Pinger& pinger = {});

struct Result {
  model::LoadedLatency Latency;
  model::ThroughputResult Throughput;
};

// What one test is asked to do.
struct Plan {
  model::Target Target;    // where the load goes
  std::string PingTarget;  // the host pinged beside it
  base::Duration Baseline{};
  base::Duration Load{};  // each loaded phase
  base::Duration Timeout{};
  int64_t BytesPerRun = 0;
  int64_t MaxTotalBytes = 0;  // per direction
  PhaseCallback Phase;        // told as each phase starts and ends; may be empty
};

// The three phases. A generator that sizes its own series gets the byte
// budget per direction; any other gets transfers of `BytesPerRun` until
// the budget is spent or the phase ends.
Result TestObserved(const base::Context& ctx, throughput::LoadGenerator& g, const Plan& plan,
                    const Pinger& pinger = {});
Result Test(const base::Context& ctx, throughput::LoadGenerator& g, const model::Target& target,
            const std::string& ping_target, base::Duration baseline, base::Duration load_duration,
            base::Duration timeout, int64_t bytes_per_run, int64_t max_total_bytes);

}  // namespace kestrovan::loadedlatency
