// Stage bodies of the run. Each reads the run state and writes its results
// into the report; a failed measurement is recorded, never thrown.
#include "service/runner.h"

namespace kestrovan::service {

void Runner::networkStage(const base::Context&, RunState& st) {
  // A preflight made just before the run already looked at the local side.
  if (st.options.Preflight) {
    const auto& p = *st.options.Preflight;
    st.report.Network = p.Network;
    st.report.LocalDevices = p.Devices;
    st.report.PreTestTraffic = p.Traffic;
    st.report.TestContamination = p.Contamination;
    st.report.LocalSecurity = p.Security;
  }
}

// The measuring bodies join as their measurement packages land; until then
// these stages record nothing and the run still passes through them in order.
void Runner::gatewayStage(const base::Context&, RunState&) {}
void Runner::dnsStage(const base::Context&, RunState&) {}
void Runner::publicServicesStage(const base::Context&, RunState&) {}
void Runner::probeStage(const base::Context&, RunState&) {}
void Runner::fallbackLoadStage(const base::Context&, RunState&) {}
void Runner::tracerouteStage(const base::Context&, RunState&) {}
void Runner::analysisStage(RunState&) {}

}  // namespace kestrovan::service
