// The diagnostic run: one call of Runner::Run measures the line in nine
// fixed stages, analyses the measurements, saves one report and returns it.
// This is the frame (options, profiles, targets, report header, stage
// order with its events, cancellation checkpoints, saving); the stage
// bodies live beside it in stages_*.cpp and read and write the run state.
//
// A run executes on its caller's thread; events are delivered synchronously
// on that thread in order. Cancellation comes from another thread through
// the context and takes effect at the checkpoints after the NETWORK, DNS,
// FALLBACK_LOAD, TRACEROUTE and ANALYSIS stages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adaptercounters/counters.h"
#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "httpclient/httpclient.h"
#include "httpmeasure/http.h"
#include "loadedlatency/loadedlatency.h"
#include "localanalysis/contamination.h"
#include "model/report.h"
#include "networkinventory/devices.h"
#include "probeclient/probeclient.h"
#include "service/events.h"

namespace kestrovan::service {

// The local-side picture a preflight makes, handed to the next run.
struct PreflightResult {
  model::NetworkInfo Network;
  std::vector<model::LocalDevice> Devices;
  model::LocalTrafficSample Traffic;
  model::ContaminationAssessment Contamination;
  model::LocalSecurityReport Security;
  // Why the devices could not be listed, and why the device inventory
  // could not be read or saved: the devices page shows them as errors.
  std::optional<UserError> DevicesError;
  std::optional<UserError> InventoryError;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("network", &PreflightResult::Network),
                           F("devices", &PreflightResult::Devices),
                           F("traffic", &PreflightResult::Traffic),
                           F("contamination", &PreflightResult::Contamination),
                           F("security", &PreflightResult::Security),
                           F("devicesError", &PreflightResult::DevicesError, kOmitEmpty),
                           F("inventoryError", &PreflightResult::InventoryError, kOmitEmpty));
  }
  bool operator==(const PreflightResult&) const = default;
};

// How long one measurement of a run may take unless the options say.
inline constexpr base::Duration kDefaultTimeout = base::Seconds(3);

struct Options {
  std::string Profile;       // "quick" or "full" in any case; empty = quick
  std::string Website;       // an https address tested as one extra target
  std::string ProbeID;       // measure only this controlled probe
  std::string TargetsFile;   // empty = "targets.json"
  std::string OutputPath;    // empty = <ReportFolder>/kestrovan-<start>.json
  std::string ReportFolder;  // where a run without OutputPath saves; empty = "reports"
  base::Duration Timeout{};  // per measurement; 0 = kDefaultTimeout
  int64_t QuickMaxBytes = 0;
  int64_t FullMaxBytes = 0;
  double ExpectedDownloadMbps = 0;
  double ExpectedUploadMbps = 0;
  std::string ExpectedSpeedMode;
  std::optional<PreflightResult> Preflight;
  localanalysis::ContaminationThresholds ContaminationThresholds;
};

// The resolved measurement profile.
struct profile {
  base::Duration baseline{};
  base::Duration load{};
  int64_t bytesPerRun = 0;
  int64_t maxBytes = 0;
  int dnsRuns = 0;
  int gatewayPings = 0;
};

base::Result<profile> SelectProfile(const Options& options);

// Hops a traceroute may take.
inline constexpr int kTraceMaxHops = 20;

// The name every DNS-stage lookup resolves: in the reserved example domain,
// and one that exists, so resolvers answer it rather than fail it.
inline const char* const kBenchmarkName = "www.example.com";

struct RunResult {
  RunResult() = default;
  RunResult(model::Report report, std::string path, base::Error err, std::string warning = "")
      : Report(std::move(report)),
        Path(std::move(path)),
        Err(std::move(err)),
        Warning(std::move(warning)) {}

  model::Report Report;
  std::string Path;
  base::Error Err;
  // Set when the report could not be written where it was meant to go and
  // was saved elsewhere (Path) instead: says where and why.
  std::string Warning;
};

// Writes the report file: folders as needed (0755), the file via a
// temporary file (0644) renamed over the path.
base::Error Save(const std::string& path, const model::Report& report);

// The cause of every CheckOutputPath error.
const base::Error& ErrOutputPath();
// The cause of RunWebsite's refusal of an address that is no https URL.
const base::Error& ErrInvalidWebsite();
// Why a report could not be written at `path`, found before a run measures
// anything: a folder or other non-file in its place, or a folder part that
// is not a folder or cannot be created or written. Empty when it can.
base::Error CheckOutputPath(const std::string& path);

// The state the stage bodies share with the frame.
struct RunState {
  Options options;  // after defaults
  profile prof;
  base::Time start;
  model::TargetConfig targetConfig;
  std::vector<model::Target> enabled;  // website target last
  std::vector<model::Target> controlled;
  model::Report report;
  // The adapter's counters after the NETWORK stage, when a provider read them.
  std::optional<model::InterfaceCounterSnapshot> startSnapshot;
  // No lookup through the system resolver succeeded in the DNS stage: every
  // later measurement of a host name would only wait out its timeout.
  bool namesDown = false;
};

// The measurement operations the stage bodies call. The system's own by
// default; tests put fakes here to check the stages without a network.
struct Measurements {
  std::function<std::pair<model::NetworkInfo, base::Error>(const base::Context&)> Discover;
  std::function<std::vector<model::PingSample>(const base::Context&, const std::string& host,
                                               int count, base::Duration timeout)>
      Ping;
  std::function<model::DNSMeasurement(const base::Context&, const model::DNSTarget&,
                                      base::Duration timeout, const std::string& name)>
      DNS;
  std::function<model::TCPMeasurement(const base::Context&, const std::string& target,
                                      base::Duration timeout)>
      TCP;
  std::function<model::HTTPMeasurement(const base::Context&, const std::string& url,
                                       base::Duration timeout)>
      HTTP;
  std::function<model::TraceResult(const base::Context&, const std::string& host, int max_hops,
                                   base::Duration timeout)>
      Trace;
  // The certificate an https server presents, read without verifying it.
  std::function<base::Result<httpclient::PeerCertificate>(
      const base::Context&, const std::string& url, base::Duration timeout)>
      Certificate;
  std::function<probemodel::Validation(const base::Context&, const probeclient::Client&,
                                       const model::Target&)>
      Validate;
  // One plain GET that follows nothing (connectivity checks).
  std::function<httpmeasure::PlainAnswer(const base::Context&, const std::string& url,
                                         base::Duration timeout)>
      PlainGet;
  // The loaded-latency test with the given load generator.
  std::function<loadedlatency::Result(const base::Context&, throughput::LoadGenerator&,
                                      const loadedlatency::Plan&)>
      LoadTest;
};

Measurements SystemMeasurements();

class Runner {
 public:
  EventSink Events;
  std::function<base::Time()> Now = [] { return base::Time::Now(); };
  std::shared_ptr<adaptercounters::LocalTrafficProvider> Usage;
  // Device discovery for the preflight; none: no devices are listed.
  std::shared_ptr<networkinventory::DeviceProvider> Devices;
  // The device inventory file the preflight's discovery is merged into;
  // empty: none (the devices are listed as discovered).
  std::string Inventory;
  Measurements Measure = SystemMeasurements();

  RunResult Run(const base::Context& ctx, Options options);
  RunResult RunWebsite(const base::Context& ctx, const std::string& raw, Options options);

  // The local side before a run: network discovery first, then one
  // refresh of the devices (and of Inventory, when set). The error is the
  // first failure of the discoveries; the result is filled as far as
  // possible either way (preflight.cpp).
  std::pair<PreflightResult, base::Error> Preflight(const base::Context& ctx);
  std::pair<PreflightResult, base::Error> PreflightWith(
      const base::Context& ctx, const localanalysis::ContaminationThresholds& thresholds);

  // Re-computes the throughput statistics, diagnoses and scores of a saved
  // report with the current rules, without measuring (rediagnose.cpp).
  model::Report DiagnoseExisting(model::Report report);

  // Saves and returns a report ended at a cancellation checkpoint.
  RunResult cancel(model::Report report, const Options& options, const base::Time& start,
                   int completed, int total, const base::Error& cause);

  void emit(const base::Time& start, const EventType& type, const std::string& stage,
            const std::string& message, const std::string& target_id, const std::string& target,
            int completed, int total, int64_t bytes, const std::string& outcome = "");

 private:
  // Stage bodies (stages_*.cpp). None emits its stage's start and end events.
  void networkStage(const base::Context& ctx, RunState& st);
  void gatewayStage(const base::Context& ctx, RunState& st);
  void dnsStage(const base::Context& ctx, RunState& st);
  void publicServicesStage(const base::Context& ctx, RunState& st);
  void probeStage(const base::Context& ctx, RunState& st);
  void fallbackLoadStage(const base::Context& ctx, RunState& st);
  void tracerouteStage(const base::Context& ctx, RunState& st);
  void analysisStage(RunState& st);
  // Asked by the run itself, not by the targets file (reach.cpp): once
  // names stopped resolving, the resolvers' addresses by echo and on port
  // 53 (DNS stage) and traced (TRACEROUTE stage); when something failed,
  // a plain web request with a known answer (PROBE stage).
  void reachabilityChecks(const base::Context& ctx, RunState& st);
  void reachabilityTrace(const base::Context& ctx, RunState& st);
  void connectivityCheck(const base::Context& ctx, RunState& st);
  // Counter snapshots around the measurements and the accounting of what
  // they moved against what the tests themselves moved.
  void startTrafficSnapshot(const base::Context& ctx, RunState& st);
  void accountTraffic(const base::Context& ctx, RunState& st);

  model::RegionalProbeResult measureControlled(const base::Context& ctx, const base::Time& start,
                                               int completed, int total,
                                               const probeclient::Client& client,
                                               const model::Target& target,
                                               const probemodel::Validation& validation,
                                               const profile& prof, base::Duration timeout);
};

// A runner with the given sink, the system clock, the platform's traffic
// counters and the system's measurements.
Runner NewRunner(EventSink events);

}  // namespace kestrovan::service
