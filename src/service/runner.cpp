#include "service/runner.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/platform.h"
#include "base/strings.h"
#include "base/url.h"
#include "diagnosis/diagnosis.h"
#include "model/model.h"
#include "service/runner_internal.h"
#include "targets/targets.h"
#include "throughput/throughput.h"

namespace kestrovan::service {

namespace {

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

model::Target WebsiteTarget(const std::string& address) {
  model::Target t;
  t.ID = "custom-website";
  t.DisplayName = "Custom Website";
  auto u = base::ParseRequestURL(address);
  if (u.ok()) t.Hostname = u->Hostname();
  t.Group = "PUBLIC_SERVICE";
  t.Region = "user-selected";
  t.Tests.TCP = true;
  t.Tests.HTTPS = true;
  t.HTTPSURL = address;
  t.TCPPort = 443;
  t.Enabled = true;
  return t;
}

std::string ReportPath(const Options& o, const base::Time& start, const char* suffix) {
  if (!o.OutputPath.empty()) return o.OutputPath;
  return base::JoinPath(o.ReportFolder.empty() ? "reports" : o.ReportFolder,
                        "kestrovan-" + start.CompactStamp() + suffix + ".json");
}

// Saves at `stem`.json in `dir`, or at `stem`-2.json and so on: the first
// name nothing uses yet, taken in one step, so two runs never share one.
base::Result<std::string> SaveFresh(const std::string& dir, const std::string& stem,
                                    const model::Report& report) {
  std::string data = model::EncodeReport(report);
  for (int i = 1; i <= 100; ++i) {
    std::string name = stem + (i == 1 ? "" : "-" + std::to_string(i)) + ".json";
    std::string path = dir == "." ? name : base::JoinPath(dir, name);
    base::Error err = base::WriteFileNew(path, data, 0644);
    if (!err) return path;
    if (!err.Is(base::ErrExist())) return err;
  }
  return base::Errorf(base::ErrorKind::kIO, "%s: no free name for %s.json", dir, stem);
}

// The file name of `path` without its folder and ".json"; "kestrovan" when
// that leaves no usable name.
std::string Stem(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.size() > 5 && base::AsciiLower(name.substr(name.size() - 5)) == ".json") {
    name.resize(name.size() - 5);
  }
  if (name.empty() || name == "." || name == "..") name = "kestrovan";
  return name;
}

struct Saved {
  std::string path;     // where the report went
  std::string warning;  // why that is not where it was meant to go
  base::Error err;      // nothing could be written; path is the one meant
};

// Saves at `path` (replacing a file there when the user `chose` the path,
// else under the first free name like it), or, when that fails, beside it
// under a fresh name and then in the working directory's reports folder as
// kestrovan-`stamp`: a finished run's measurements are never lost to a bad
// output path.
Saved SaveSomewhere(const std::string& path, bool chose, const model::Report& report,
                    const std::string& stamp) {
  base::Error err;
  if (chose) {
    err = Save(path, report);
    if (!err) return {path, "", base::Error()};
  } else {
    auto fresh = SaveFresh(base::Dir(path), Stem(path), report);
    if (fresh.ok()) return {fresh.value(), "", base::Error()};
    err = fresh.error();
  }
  std::vector<std::pair<std::string, std::string>> elsewhere;
  if (chose) elsewhere.emplace_back(base::Dir(path), Stem(path));
  elsewhere.emplace_back("reports", "kestrovan-" + stamp);
  for (const auto& [dir, stem] : elsewhere) {
    auto other = SaveFresh(dir, stem, report);
    if (!other.ok()) continue;
    return {other.value(),
            base::Format("report could not be saved to %q (%v); saved to %q instead", path, err,
                         other.value()),
            base::Error()};
  }
  return {path, "", err};
}

}  // namespace

base::Result<profile> SelectProfile(const Options& options) {
  std::string name = base::AsciiLower(options.Profile);
  if (name.empty() || name == "quick") {
    return profile{base::Seconds(10),
                   base::Seconds(5),
                   2000000,
                   options.QuickMaxBytes > 0 ? options.QuickMaxBytes : 8000000,
                   3,
                   10};
  }
  if (name == "full") {
    return profile{base::Seconds(15),
                   base::Seconds(15),
                   5000000,
                   options.FullMaxBytes > 0 ? options.FullMaxBytes : 50000000,
                   5,
                   20};
  }
  return base::Errorf(base::ErrorKind::kInvalidInput, "unknown profile %q", options.Profile);
}

base::Error Save(const std::string& path, const model::Report& report) {
  return base::WriteFileAtomic(path, model::EncodeReport(report), 0644);
}

const base::Error& ErrOutputPath() {
  static const base::Error e(base::ErrorKind::kInvalidInput, "report path cannot be written");
  return e;
}

const base::Error& ErrInvalidWebsite() {
  // An address that is not a usable URL, whatever the text says.
  static const base::Error e = base::Error::Wrap("invalid website address", base::ErrInvalidURL());
  return e;
}

Runner NewRunner(EventSink events) {
  Runner r;
  r.Events = std::move(events);
  r.Usage = adaptercounters::NewPlatformProvider();
  r.Devices = networkinventory::NewPlatformDeviceProvider();
  return r;
}

void Runner::emit(const base::Time& start, const EventType& type, const std::string& stage,
                  const std::string& message, const std::string& target_id,
                  const std::string& target, int completed, int total, int64_t bytes,
                  const std::string& outcome) {
  if (!Events) return;
  ProgressEvent e;
  e.Type = type;
  e.Stage = stage;
  e.Message = message;
  e.TargetID = target_id;
  e.Target = target;
  e.Outcome = outcome;
  e.CompletedStages = completed;
  e.TotalStages = total;
  e.Bytes = bytes;
  e.At = Now();
  e.ElapsedMS = e.At.Sub(start).count() / 1000000;
  Events(e);
}

RunResult Runner::cancel(model::Report report, const Options& options, const base::Time& start,
                         int completed, int total, const base::Error& cause) {
  report.FinishedAt = Now();
  report.CompletionStatus = model::kStatusCancelled;
  report.IncompleteReason = cause.message();
  // A run cancelled after its analysis is still not a finished diagnosis.
  report.Diagnoses.clear();
  report.HealthScores = model::HealthScores{};
  // A failed save is not reported: the cancellation itself is what the
  // caller hears about.
  Saved saved = SaveSomewhere(ReportPath(options, start, "-cancelled"), !options.OutputPath.empty(),
                              report, start.CompactStamp() + "-cancelled");
  emit(start, kTestCancelled, "", "Test cancelled", "", "", completed, total,
       report.Throughput.TotalBytes);
  return {std::move(report), saved.path, cause, saved.warning};
}

RunResult Runner::Run(const base::Context& ctx, Options options) {
  const base::Time start = Now();
  emit(start, kTestStarted, "", "Diagnostic started", "", "", 0, kTotalStages, 0);

  auto prof = SelectProfile(options);
  if (!prof.ok()) return {model::Report{}, "", prof.error()};
  if (options.Timeout.count() == 0) options.Timeout = kDefaultTimeout;
  if (options.TargetsFile.empty()) options.TargetsFile = "targets.json";
  auto loaded = targets::Load(options.TargetsFile);
  if (!loaded.ok()) return {model::Report{}, "", loaded.error()};
  // Found out now, not after minutes of measuring.
  if (auto err = CheckOutputPath(ReportPath(options, start, ""))) return {model::Report{}, "", err};

  RunState st;
  st.options = options;
  st.prof = prof.value();
  st.start = start;
  st.targetConfig = std::move(loaded).value();
  st.enabled = targets::Enabled(st.targetConfig);
  if (!options.Website.empty()) st.enabled.push_back(WebsiteTarget(options.Website));

  auto& r = st.report;
  r.SchemaVersion = 3;
  r.MeasurementSchemaVersion = model::kMeasurementSchemaVersion;
  r.DiagnosticAlgorithmVersion = diagnosis::kAlgorithmVersion;
  r.AgentVersion = model::kAgentVersion;
  r.Platform = base::PlatformCode();
  r.ReleaseChannel = "BETA";
  r.CompletionStatus = model::kStatusIncomplete;
  r.AvailableCapabilities = {
      "ICMP", "DNS", "TCP", "TLS", "HTTPS", "TTFB", "THROUGHPUT", "TRACEROUTE", "LOCAL_INVENTORY"};
  r.StartedAt = start;
  r.TargetsUsed = st.enabled;
  r.Config.PingCount = st.prof.gatewayPings;
  r.Config.Timeout = options.Timeout;
  r.Config.DNSName = kBenchmarkName;
  // The profile that ran, also when the caller left the name empty.
  r.Config.Profile = options.Profile.empty() ? "QUICK" : Upper(options.Profile);
  r.Config.TargetsFile = options.TargetsFile;
  r.Config.BaselineDuration = st.prof.baseline;
  r.Config.LoadDuration = st.prof.load;
  r.Config.MaxBytes = st.prof.maxBytes;
  r.Config.ExpectedDownloadMbps = options.ExpectedDownloadMbps;
  r.Config.ExpectedUploadMbps = options.ExpectedUploadMbps;
  r.Config.ExpectedSpeedMode = options.ExpectedSpeedMode;
  r.Config.ThroughputCriteria = throughput::StandardCriteria();

  auto stageStart = [&](const char* stage, const char* message, int completed) {
    emit(start, kStageStarted, stage, message, "", "", completed, kTotalStages, 0);
  };
  auto stageEnd = [&](const char* stage, int completed) {
    Outcome o = stageOutcome(st, stage);
    emit(start, kStageCompleted, stage, stageMessage(stage, o), "", "", completed, kTotalStages, 0,
         o.code);
  };
  auto cancelAt = [&](int completed) {
    return cancel(std::move(st.report), st.options, start, completed, kTotalStages, ctx.Err());
  };

  stageStart(kStageNetwork, "Checking local environment", kPlaceNetwork);
  networkStage(ctx, st);
  stageEnd(kStageNetwork, kPlaceNetwork + 1);
  startTrafficSnapshot(ctx, st);
  if (ctx.Err()) return cancelAt(kPlaceNetwork + 1);

  stageStart(kStageGateway, "Testing gateway", kPlaceGateway);
  gatewayStage(ctx, st);
  stageEnd(kStageGateway, kPlaceGateway + 1);

  stageStart(kStageDNS, "Testing DNS", kPlaceDNS);
  dnsStage(ctx, st);
  reachabilityChecks(ctx, st);
  stageEnd(kStageDNS, kPlaceDNS + 1);
  if (ctx.Err()) return cancelAt(kPlaceDNS + 1);

  stageStart(kStagePublicServices, "Testing public services", kPlacePublicServices);
  publicServicesStage(ctx, st);
  stageEnd(kStagePublicServices, kPlacePublicServices + 1);

  // A configured probe that is disabled or missing does not stop the run:
  // the fallback load measures instead and the report says why.
  st.controlled = targets::ControlledTargets(st.enabled, options.ProbeID);

  stageStart(kStageProbe, "Checking controlled probe", kPlaceProbe);
  probeStage(ctx, st);
  connectivityCheck(ctx, st);
  stageEnd(kStageProbe, kPlaceProbe + 1);

  stageStart(kStageFallbackLoad, "Measuring loaded latency", kPlaceFallbackLoad);
  fallbackLoadStage(ctx, st);
  r.ProbeNote = probeNote(st);
  emit(start, kBytesTransferred, kStageFallbackLoad,
       r.Throughput.TotalBytes > 0 ? "Transfer complete" : "Nothing was transferred", "", "",
       kPlaceFallbackLoad, kTotalStages, r.Throughput.TotalBytes);
  stageEnd(kStageFallbackLoad, kPlaceFallbackLoad + 1);
  if (ctx.Err()) return cancelAt(kPlaceFallbackLoad + 1);

  stageStart(kStageTraceroute, "Running traceroute", kPlaceTraceroute);
  tracerouteStage(ctx, st);
  reachabilityTrace(ctx, st);
  stageEnd(kStageTraceroute, kPlaceTraceroute + 1);
  // A trace cut short by a cancellation is not a finished measurement.
  if (ctx.Err()) return cancelAt(kPlaceTraceroute + 1);
  accountTraffic(ctx, st);

  emit(start, kDiagnosisStarted, kStageAnalysis, "Analysing results", "", "", kPlaceAnalysis,
       kTotalStages, 0);
  analysisStage(st);
  stageEnd(kStageAnalysis, kPlaceAnalysis + 1);
  // The last moment a cancellation can still be honoured: nothing after
  // this point waits on the network.
  if (ctx.Err()) return cancelAt(kPlaceAnalysis + 1);

  stageStart(kStageSave, "Saving report", kPlaceSave);
  r.FinishedAt = Now();
  r.CompletionStatus = model::kStatusComplete;
  Saved saved = SaveSomewhere(ReportPath(options, start, ""), !options.OutputPath.empty(), r,
                              start.CompactStamp());
  if (saved.err) {
    emit(start, kTestFailed, kStageSave, "Report could not be saved", "", "", kPlaceSave,
         kTotalStages, 0);
    return {std::move(st.report), saved.path, saved.err};
  }
  stageEnd(kStageSave, kPlaceSave + 1);
  emit(start, kTestCompleted, "", "Diagnostic complete", "", "", kTotalStages, kTotalStages,
       r.Throughput.TotalBytes);
  return {std::move(st.report), saved.path, base::Error(), saved.warning};
}

RunResult Runner::RunWebsite(const base::Context& ctx, const std::string& raw, Options options) {
  auto u = base::ParseRequestURL(raw);
  if (!u.ok() || u->Scheme != "https" || u->Host.empty() || u->Hostname().empty()) {
    return {model::Report{}, "",
            base::Error::Wrap(std::string("invalid URL: use ") + kExampleURL, ErrInvalidWebsite())};
  }
  options.Website = raw;
  if (options.Profile.empty()) options.Profile = "quick";
  return Run(ctx, std::move(options));
}

}  // namespace kestrovan::service
