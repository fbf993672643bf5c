// The controlled-probe stages: validate each selected probe and, when it is
// trusted, measure it fully; when none is trusted, load the line against an
// ordinary download target instead.
#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"
#include "measurevalidate/measurevalidate.h"
#include "probeclient/generator.h"
#include "service/runner.h"
#include "service/runner_internal.h"
#include "targets/targets.h"

namespace kestrovan::service {

namespace {

// The separator goes in only once out holds text, so {"a", "b"} with "; " gives "a; b" and an
// empty list gives "". Empty parts at the front leave no separator behind, but one in the middle
// does: {"a", "", "b"} gives "a; ; b".
std::string Join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : sep) + p;
  return out;
}

// The sentences that open and close a loaded-latency phase.
std::string PhaseMessage(const std::string& phase, bool started) {
  if (phase == "IDLE_LATENCY") return started ? "Measuring idle latency" : "Idle latency measured";
  if (phase == "DOWNLOAD_LOADED_LATENCY")
    return started ? "Download test and loaded latency"
                   : "Download test and loaded latency complete";
  if (phase == "UPLOAD_LOADED_LATENCY")
    return started ? "Upload test and loaded latency" : "Upload test and loaded latency complete";
  // An unknown phase gives an empty message; the observer in measureControlled still emits its
  // progress event, with the phase name intact.
  return "";
}

}  // namespace

// An empty list counts as untrusted. A run with no controlled probe at all therefore takes the
// same fallback path as one whose probes all failed validation.
bool anyTrusted(const std::vector<model::RegionalProbeResult>& results) {
  for (const auto& r : results) {
    if (r.Validation.Trusted) return true;
  }
  return false;
}

// Zero means the target names no port. Other values pass through unchecked.
int64_t portOr443(int64_t port) {
  return port == 0 ? 443 : port;
}

// The returned result carries the target's identity and validation even when nothing was measured.
// Trust comes from the validation passed in, not from what is measured here, so a trusted probe
// whose requests fail still counts as trusted in anyTrusted and keeps the fallback load from
// running.
model::RegionalProbeResult Runner::measureControlled(const base::Context& ctx,
                                                     const base::Time& start, int completed,
                                                     int total, const probeclient::Client& client,
                                                     const model::Target& target,
                                                     const probemodel::Validation& validation,
                                                     const profile& prof, base::Duration timeout) {
  model::RegionalProbeResult r;
  r.TargetID = target.ID;
  r.ProbeID = target.ProbeID;
  r.DisplayName = target.DisplayName;
  r.Region = target.ExpectedRegion;
  r.Country = target.ExpectedCountry;
  r.StartedAt = Now();
  r.Validation = validation;
  // An untrusted probe leaves before the first event and the first request: listeners see no start
  // or completion for it, and its warnings, joined, become the error that probeNote later quotes.
  if (!validation.Trusted) {
    r.Error = Join(validation.Warnings, "; ");
    r.ErrorKind = base::ErrorKindCode(validation.FailureKind);
    r.FinishedAt = Now();
    return r;
  }
  emit(start, kTargetStarted, kStageProbe, "Measuring " + target.DisplayName, target.ID,
       target.DisplayName, completed, total, 0);
  // The connect and the ping prefer different addresses. The connect uses a host name, configured
  // before expected, while ping, load test and trace prefer the IP and fall back to that name. A
  // target with only an IP is therefore pinged but gets no TCP measurement.
  const std::string host = !target.Hostname.empty() ? target.Hostname : target.ExpectedHostname;
  const std::string ping_target = !target.IP.empty() ? target.IP : host;
  if (!host.empty()) {
    r.TCP = Measure.TCP(ctx, host + ":" + std::to_string(portOr443(target.TCPPort)), timeout);
  }
  r.TCP.TargetID = target.ID;
  r.HTTP = Measure.HTTP(ctx, base::TrimTrailing(target.BaseURL, '/') + "/v1/health", timeout);
  r.HTTP.TargetID = target.ID;
  if (!ping_target.empty()) {
    auto gen = probeclient::NewGenerator(client, validation);
    // The observer holds references to locals of this function, r among them, so it may be called
    // only while this function is still running.
    auto observer = [&](const std::string& phase, bool started) {
      std::string message = PhaseMessage(phase, started);
      emit(start, kStageProgress, phase, message, target.ID, target.DisplayName, completed, total,
           r.Throughput.TotalBytes);
    };
    auto res = Measure.LoadTest(ctx, gen,
                                {target, ping_target, prof.baseline, prof.load, timeout,
                                 prof.bytesPerRun, prof.maxBytes, observer});
    // res.Latency is moved from here, so the idle figures two lines down must be read from
    // r.LoadedLatency, not from res.
    r.LoadedLatency = std::move(res.Latency);
    r.Throughput = std::move(res.Throughput);
    r.Latency = r.LoadedLatency.Idle;
  }
  if (target.Tests.Traceroute && !ping_target.empty()) {
    r.Traceroute = Measure.Trace(ctx, ping_target, kTraceMaxHops, timeout);
    r.Traceroute.TargetID = target.ID;
  }
  r.TotalBytes = r.Throughput.TotalBytes;
  // Regional judges r as filled in so far. A measurement added below this line would be missing
  // from the failures.
  r.Failures = measurevalidate::Regional(r);
  r.FinishedAt = Now();
  emit(start, kBytesTransferred, kStageProbe, "Probe transfers complete", target.ID,
       target.DisplayName, completed, total, r.TotalBytes);
  // A probe that answered neither its connect nor its health request
  // measured nothing it can be judged by.
  std::vector<std::string> errors;
  // Without a host no connect was tried. Its untouched error is left out so that outcomeOf does
  // not count it as an attempt, and the health request alone decides.
  if (!host.empty()) errors.push_back(r.TCP.Error);
  errors.push_back(r.HTTP.Error);
  Outcome o = outcomeOf(errors);
  emit(start, kTargetCompleted, kStageProbe, outcomeMessage(target.DisplayName, o), target.ID,
       target.DisplayName, completed, total, r.TotalBytes, o.code);
  return r;
}

// Fills report.RegionalProbes with one result per controlled target, skipped ones included, then
// copies one probe's figures to the top of the report. It has to run before probeNote and
// fallbackLoadStage, which both read those results.
void Runner::probeStage(const base::Context& ctx, RunState& st) {
  auto& r = st.report;
  const probeclient::Client client = probeclient::New();
  const bool quick = base::AsciiLower(st.options.Profile) == "quick";
  for (const auto& target : st.controlled) {
    auto u = base::ParseRequestURL(target.BaseURL);
    probemodel::Validation validation;
    // A skipped target is never contacted. Its reason is stored as the single warning of a fresh
    // Validation, which measureControlled turns into the result's error; this relies on a new
    // Validation being untrusted.
    if (auto why = skipReason(st, u.ok() ? u->Hostname() : "", target.ID); !why.empty()) {
      validation.CheckedAt = Now();
      validation.Warnings = {why};
    } else {
      validation = Measure.Validate(ctx, client, target);
    }
    r.RegionalProbes.push_back(measureControlled(ctx, st.start, kPlaceProbe, kTotalStages, client,
                                                 target, validation, st.prof, st.options.Timeout));
    // The quick profile stops after the first target whatever its outcome, so an untrusted first
    // probe is not followed by a second one.
    if (quick) break;
  }
  // The first trusted probe in target order supplies the report's own figures; later ones stay in
  // RegionalProbes only. With none trusted these fields are left alone for fallbackLoadStage to
  // fill.
  for (const auto& p : r.RegionalProbes) {
    if (!p.Validation.Trusted) continue;
    r.LoadedLatency = p.LoadedLatency;
    r.Baseline = p.Latency;
    r.Throughput = p.Throughput;
    break;
  }
}

// Builds one sentence from two halves, why no probe was used and what was done instead, or returns
// "" when a probe was trusted.
std::string probeNote(const RunState& st) {
  const auto& r = st.report;
  if (anyTrusted(r.RegionalProbes)) return "";
  std::string why;
  if (!r.RegionalProbes.empty()) {
    // Only the first probe is named, even when several failed.
    const auto& p = r.RegionalProbes.front();
    why = base::Format("%s did not pass validation", p.DisplayName);
    if (!p.Error.empty()) why += " (" + p.Error + ")";
  } else if (!st.options.ProbeID.empty()) {
    // No results although a probe was configured: its id is either listed but disabled, or not
    // listed. The search tells the two apart so that the user knows what to change in the targets
    // file.
    auto ids = targets::ProbeIDs(st.targetConfig);
    bool listed = std::find(ids.begin(), ids.end(), st.options.ProbeID) != ids.end();
    why = base::Format(listed ? "the configured probe %q is disabled in the targets file %s"
                              : "the configured probe %q is not in the targets file %s",
                       st.options.ProbeID, st.options.TargetsFile);
  } else {
    why = base::Format("the targets file %s lists no enabled controlled probe",
                       st.options.TargetsFile);
  }
  model::Target load;
  std::string instead;
  // These three cases mirror the decisions of fallbackLoadStage: same target lookup, same choice
  // of IP before host name, same skipReason. A change to one must be made in the other, or the
  // note will describe a load that did not happen.
  if (!targets::FirstFor(st.targetConfig, "download", &load)) {
    instead = "no download target is listed either, so speed was not measured";
  } else if (std::string skip = skipReason(st, load.IP.empty() ? load.Hostname : load.IP, load.ID);
             !skip.empty()) {
    instead = base::Format("the download target %s was %s", load.DisplayName, skip);
  } else {
    instead = base::Format("speed and latency under load were measured against %s instead",
                           load.DisplayName);
  }
  return "No controlled probe was used: " + why + "; " + instead + ".";
}

// Does nothing when a probe was trusted, since probeStage has already set the figures that would
// be overwritten here.
void Runner::fallbackLoadStage(const base::Context& ctx, RunState& st) {
  auto& r = st.report;
  model::Target target;
  if (anyTrusted(r.RegionalProbes) || !targets::FirstFor(st.targetConfig, "download", &target))
    return;
  const std::string host = target.IP.empty() ? target.Hostname : target.IP;
  if (std::string why = skipReason(st, host, target.ID); !why.empty()) {
    // Pinging and loading an unreachable target would take the whole
    // phase time and measure nothing; the run says why instead.
    model::ThroughputRun run;
    run.Direction = "DOWNLOAD";
    run.TargetID = target.ID;
    run.URL = target.DownloadURL;
    run.StartedAt = Now();
    run.Error = why;
    r.Throughput.DownloadRuns.push_back(std::move(run));
    // The summary is calculated from the runs including the failed one just added, so the reason
    // reaches the report as a run and not as missing data.
    r.Throughput.Download = throughput::Calculate(r.Throughput.DownloadRuns);
    return;
  }
  throughput::HTTPGenerator gen;
  // The null observer means that this load test reports no phase progress, unlike the one in
  // measureControlled.
  auto res = Measure.LoadTest(ctx, gen,
                              {target, host, st.prof.baseline, st.prof.load, st.options.Timeout,
                               st.prof.bytesPerRun, st.prof.maxBytes, nullptr});
  r.LoadedLatency = std::move(res.Latency);
  r.Throughput = std::move(res.Throughput);
  r.Baseline = r.LoadedLatency.Idle;
}

}  // namespace kestrovan::service
