#include "service/runner.h"

#include <algorithm>
#include <cctype>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"
#include "model/model.h"
#include "targets/targets.h"

namespace kestrovan::service {

namespace {

constexpr int kTotalStages = 9;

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
  return base::JoinPath("reports", "kestrovan-" + start.CompactStamp() + suffix + ".json");
}

}  // namespace

base::Result<profile> selectProfile(const Options& options) {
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
  return base::Errorf("unknown profile %q", options.Profile);
}

base::Error Save(const std::string& path, const model::Report& report) {
  return base::WriteFileAtomic(path, model::EncodeReport(report), 0644);
}

std::vector<model::Target> controlledTargets(const std::vector<model::Target>& enabled,
                                             const std::string& only) {
  std::vector<model::Target> out;
  for (const auto& t : enabled) {
    if (t.TargetType == "CONTROLLED_PROBE" && (only.empty() || t.ProbeID == only)) out.push_back(t);
  }
  return out;
}

Runner NewRunner(EventSink events) {
  Runner r;
  r.Events = std::move(events);
  r.Usage = networkinventory::NewPlatformProvider();
  return r;
}

void Runner::emit(const base::Time& start, const EventType& type, const std::string& stage,
                  const std::string& message, const std::string& target_id,
                  const std::string& target, int completed, int total, int64_t bytes) {
  if (!Events) return;
  ProgressEvent e;
  e.Type = type;
  e.Stage = stage;
  e.Message = message;
  e.TargetID = target_id;
  e.Target = target;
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
  std::string path = ReportPath(options, start, "-cancelled");
  (void)Save(path, report);  // the cancellation itself is what the caller hears about
  emit(start, kTestCancelled, "", "Test cancelled", "", "", completed, total,
       report.Throughput.TotalBytes);
  return {std::move(report), path, cause};
}

RunResult Runner::Run(const base::Context& ctx, Options options) {
  const base::Time start = Now();
  emit(start, kTestStarted, "", "Diagnostic started", "", "", 0, kTotalStages, 0);

  auto prof = selectProfile(options);
  if (!prof.ok()) return {model::Report{}, "", prof.error()};
  if (options.Timeout.count() == 0) options.Timeout = base::Seconds(3);
  if (options.TargetsFile.empty()) options.TargetsFile = "targets.json";
  auto loaded = targets::Load(options.TargetsFile);
  if (!loaded.ok()) return {model::Report{}, "", loaded.error()};

  RunState st;
  st.options = options;
  st.prof = prof.value();
  st.start = start;
  st.targetConfig = std::move(loaded).value();
  st.enabled = targets::Enabled(st.targetConfig);
  if (!options.Website.empty()) st.enabled.push_back(WebsiteTarget(options.Website));

  auto& r = st.report;
  r.SchemaVersion = 3;
  r.MeasurementSchemaVersion = "0.3.2";
  r.DiagnosticAlgorithmVersion = "0.3.6";
  r.AgentVersion = "0.3.8-beta";
  r.Platform = "WINDOWS";
  r.ReleaseChannel = "BETA";
  r.CompletionStatus = model::kStatusIncomplete;
  r.AvailableCapabilities = {
      "ICMP", "DNS", "TCP", "TLS", "HTTPS", "TTFB", "THROUGHPUT", "TRACEROUTE", "LOCAL_INVENTORY"};
  r.StartedAt = start;
  r.TargetsUsed = st.enabled;
  r.Config.PingCount = st.prof.gatewayPings;
  r.Config.Timeout = options.Timeout;
  r.Config.DNSName = kBenchmarkName;
  r.Config.Profile = Upper(options.Profile);
  r.Config.TargetsFile = options.TargetsFile;
  r.Config.BaselineDuration = st.prof.baseline;
  r.Config.LoadDuration = st.prof.load;
  r.Config.MaxBytes = st.prof.maxBytes;
  r.Config.ExpectedDownloadMbps = options.ExpectedDownloadMbps;
  r.Config.ExpectedUploadMbps = options.ExpectedUploadMbps;
  r.Config.ExpectedSpeedMode = options.ExpectedSpeedMode;
  r.Config.ThroughputCriteria = {5000000, 1000, 1000000};

  auto stageStart = [&](const char* stage, const char* message, int completed) {
    emit(start, kStageStarted, stage, message, "", "", completed, kTotalStages, 0);
  };
  auto stageEnd = [&](const char* stage, int completed) {
    emit(start, kStageCompleted, stage, "Completed", "", "", completed, kTotalStages, 0);
  };
  auto cancelAt = [&](int completed) {
    return cancel(std::move(st.report), st.options, start, completed, kTotalStages, ctx.Err());
  };

  stageStart(kStageNetwork, "Checking local environment", 0);
  networkStage(ctx, st);
  stageEnd(kStageNetwork, 1);
  startTrafficSnapshot(ctx, st);
  if (ctx.Err()) return cancelAt(1);

  stageStart(kStageGateway, "Testing gateway", 1);
  gatewayStage(ctx, st);
  stageEnd(kStageGateway, 2);

  stageStart(kStageDNS, "Testing DNS", 2);
  dnsStage(ctx, st);
  stageEnd(kStageDNS, 3);
  if (ctx.Err()) return cancelAt(3);

  stageStart(kStagePublicServices, "Testing public services", 3);
  publicServicesStage(ctx, st);
  stageEnd(kStagePublicServices, 4);

  st.controlled = controlledTargets(st.enabled, options.ProbeID);
  if (!options.ProbeID.empty() && st.controlled.empty()) {
    return {std::move(st.report), "",
            base::Errorf("configured probe %q not found", options.ProbeID)};
  }

  stageStart(kStageProbe, "Checking controlled probe", 4);
  probeStage(ctx, st);
  stageEnd(kStageProbe, 5);

  stageStart(kStageFallbackLoad, "Measuring loaded latency", 5);
  fallbackLoadStage(ctx, st);
  emit(start, kBytesTransferred, kStageFallbackLoad, "Transfer complete", "", "", 5, kTotalStages,
       r.Throughput.TotalBytes);
  stageEnd(kStageFallbackLoad, 6);
  if (ctx.Err()) return cancelAt(6);

  stageStart(kStageTraceroute, "Running traceroute", 6);
  tracerouteStage(ctx, st);
  stageEnd(kStageTraceroute, 7);
  accountTraffic(ctx, st);

  emit(start, kDiagnosisStarted, kStageAnalysis, "Analysing results", "", "", 7, kTotalStages, 0);
  analysisStage(st);
  stageEnd(kStageAnalysis, 8);

  stageStart(kStageSave, "Saving report", 8);
  r.FinishedAt = Now();
  r.CompletionStatus = model::kStatusComplete;
  std::string path = ReportPath(options, start, "");
  if (auto err = Save(path, r)) {
    emit(start, kTestFailed, kStageSave, "Report could not be saved", "", "", 8, kTotalStages, 0);
    return {std::move(st.report), path, err};
  }
  stageEnd(kStageSave, 9);
  emit(start, kTestCompleted, "", "Diagnostic complete", "", "", 9, kTotalStages,
       r.Throughput.TotalBytes);
  return {std::move(st.report), path, base::Error()};
}

RunResult Runner::RunWebsite(const base::Context& ctx, const std::string& raw, Options options) {
  auto u = base::ParseRequestURL(raw);
  if (!u.ok() || u->Scheme != "https" || u->Host.empty() || u->Hostname().empty()) {
    return {model::Report{}, "", base::Error(std::string("invalid URL: use ") + kExampleURL)};
  }
  options.Website = raw;
  if (options.Profile.empty()) options.Profile = "quick";
  return Run(ctx, std::move(options));
}

RunResult Runner::RunQuick(const base::Context& ctx, Options options) {
  options.Profile = "quick";
  return Run(ctx, std::move(options));
}

RunResult Runner::RunFull(const base::Context& ctx, Options options) {
  options.Profile = "full";
  return Run(ctx, std::move(options));
}

}  // namespace kestrovan::service
