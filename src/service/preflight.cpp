// The preflight: a look at the local side before a run.
#include "service/runner.h"

namespace kestrovan::service {

std::pair<PreflightResult, base::Error> Runner::Preflight(const base::Context& ctx) {
  return PreflightWith(ctx, localanalysis::ContaminationThresholds{10, 5, 50, 20});
}

std::pair<PreflightResult, base::Error> Runner::PreflightWith(
    const base::Context& ctx, const localanalysis::ContaminationThresholds&) {
  PreflightResult p;
  base::Error first;
  auto [network, err] = Measure.Discover(ctx);
  p.Network = std::move(network);
  if (err) {
    p.Network.Error = err.message();
    first = err;
  }
  return {std::move(p), first};
}

}  // namespace kestrovan::service
