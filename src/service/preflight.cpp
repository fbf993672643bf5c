// The preflight: a look at the local side before a run.
#include "adaptercounters/counters.h"
#include "localanalysis/contamination.h"
#include "networkinventory/inventory.h"
#include "service/runner.h"

namespace kestrovan::service {

std::pair<PreflightResult, base::Error> Runner::Preflight(const base::Context& ctx) {
  return PreflightWith(ctx, localanalysis::DefaultContaminationThresholds());
}

std::pair<PreflightResult, base::Error> Runner::PreflightWith(
    const base::Context& ctx, const localanalysis::ContaminationThresholds& thresholds) {
  PreflightResult p;
  base::Error first;
  auto [network, err] = Measure.Discover(ctx);
  p.Network = std::move(network);
  if (err) {
    p.Network.Error = err.message();
    first = err;
  }
  // Who else is on the network, also when the network record is partial.
  networkinventory::Refreshed devices =
      networkinventory::Refresh(ctx, Devices.get(), p.Network, Inventory, Now);
  p.Devices = std::move(devices.Devices);
  p.Security = std::move(devices.Security);
  if (devices.DiscoveryErr) {
    base::Error err = base::Errorf("local network discovery: %w", devices.DiscoveryErr);
    p.DevicesError = MapError(err);
    if (!first) first = err;
  }
  if (devices.InventoryErr) p.InventoryError = MapError(devices.InventoryErr);
  // How busy the adapter is right now: other traffic would distort the run.
  if (Usage) {
    auto [sample, serr] = Usage->Sample(ctx, p.Network.AdapterName, base::Seconds(2));
    p.Traffic = std::move(sample);
    if (serr) p.Traffic.Error = serr.message();
  } else {
    p.Traffic.AdapterName = p.Network.AdapterName;
    p.Traffic.Error = "no interface counters on this platform";
  }
  p.Contamination = localanalysis::ContaminationWith(p.Traffic, thresholds);
  return {std::move(p), first};
}

void Runner::startTrafficSnapshot(const base::Context& ctx, RunState& st) {
  if (!Usage) return;
  // Its own Error field carries any failure; the run goes on regardless.
  st.startSnapshot = Usage->Snapshot(ctx, st.report.Network.AdapterName).first;
}

void Runner::accountTraffic(const base::Context& ctx, RunState& st) {
  if (!Usage || !st.startSnapshot) return;
  auto& r = st.report;
  auto end = Usage->Snapshot(ctx, r.Network.AdapterName).first;
  r.DuringTestTraffic = adaptercounters::SampleFromSnapshots(*st.startSnapshot, end);
  r.TestContamination = localanalysis::AccountTraffic(
      *st.startSnapshot, end, r.Throughput.Download.TotalBytes, r.Throughput.Upload.TotalBytes,
      r.TestContamination, localanalysis::ThresholdsOrDefaults(st.options.ContaminationThresholds));
}

}  // namespace kestrovan::service
