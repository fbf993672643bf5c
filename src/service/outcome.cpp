// What became of each target and stage of a run, as its progress events
// say it: read from the measurement records, whose skipped ones carry the
// reason they were not made.
#include <algorithm>

#include "base/format.h"
#include "service/events.h"
#include "service/runner_internal.h"

namespace kestrovan::service {

namespace {

// Matches only at index 0, so the marker further inside a message does not count, and an empty
// error is not skipped.
bool Skipped(const std::string& error) {
  return error.rfind(kNotAttempted, 0) == 0;
}

// A reason as the end of a sentence: no prefix of its own, no full stop.
std::string Reason(std::string error) {
  // The marker includes its trailing space: "not attempted: ping is not permitted" becomes "ping
  // is not permitted".
  if (Skipped(error)) error.erase(0, kNotAttempted.size());
  while (!error.empty() && (error.back() == '.' || error.back() == ' ')) error.pop_back();
  return error;
}

// Empty errors are copied too: outcomeOf reads an empty entry as a measurement that succeeded.
template <class T>
void AddErrors(std::vector<std::string>& out, const std::vector<T>& records) {
  for (const auto& r : records) out.push_back(r.Error);
}

Outcome GatewayOutcome(const model::Report& r) {
  if (r.Network.Gateway.empty()) return {kOutcomeNotAttempted, "no router was found"};
  // A known router without any ping records counts as complete, not as skipped.
  if (r.Pings.empty()) return {};
  bool answered = std::any_of(r.Pings.begin(), r.Pings.end(),
                              [](const model::PingSample& p) { return p.Success; });
  if (answered) return {};
  // Echoes the system did not let this process send were never sent.
  for (const auto& p : r.Pings) {
    // One sample of this kind decides for the whole stage, even when other samples failed
    // differently.
    if (p.ErrorKind == model::kErrorNotPermitted) return {kOutcomeNotAttempted, Reason(p.Error)};
  }
  return {kOutcomeFailed, "the router answered no echo request"};
}

Outcome ProbeOutcome(const RunState& st) {
  const auto& probes = st.report.RegionalProbes;
  if (probes.empty()) {
    return {kOutcomeNotAttempted,
            st.options.ProbeID.empty()
                ? "the targets file enables no controlled probe"
                : base::Format("the targets file does not enable the controlled probe %q",
                               st.options.ProbeID)};
  }
  // One trusted probe completes the stage, whatever happened to the others.
  if (anyTrusted(probes)) return {};
  std::vector<std::string> errors;
  for (const auto& p : probes) {
    // A skipped error goes in unwrapped, since outcomeOf finds the marker only at the start. The
    // wrapped text is never empty, so an untrusted probe without an error text cannot pass for a
    // success.
    errors.push_back(Skipped(p.Error)
                         ? p.Error
                         : base::Format("%s did not pass validation (%s)", p.DisplayName, p.Error));
  }
  return outcomeOf(errors);
}

Outcome LoadOutcome(const RunState& st) {
  const auto& r = st.report;
  // A trusted probe loaded the line; this stage had nothing to do.
  if (anyTrusted(r.RegionalProbes)) return {};
  std::vector<std::string> errors;
  AddErrors(errors, r.Throughput.DownloadRuns);
  AddErrors(errors, r.Throughput.UploadRuns);
  // Must come before outcomeOf, which would report an empty list as complete.
  if (errors.empty()) return {kOutcomeNotAttempted, "the targets file lists no download target"};
  return outcomeOf(errors);
}

}  // namespace

// Success outranks failure, and failure outranks skipping. For example, "not attempted: x"
// followed by "timeout." gives failed with reason "timeout"; adding one empty entry makes the
// whole outcome complete.
Outcome outcomeOf(const std::vector<std::string>& errors) {
  if (errors.empty()) return {};
  if (std::any_of(errors.begin(), errors.end(), [](const std::string& e) { return e.empty(); }))
    return {};
  for (const auto& e : errors) {
    if (!Skipped(e)) return {kOutcomeFailed, Reason(e)};
  }
  // Here the list is not empty and every entry is a skipped one; the first speaks for all.
  return {kOutcomeNotAttempted, Reason(errors.front())};
}

// A stage without a branch here, or the network stage without an error, leaves the list empty and
// so comes out complete.
Outcome stageOutcome(const RunState& st, const std::string& stage) {
  const auto& r = st.report;
  std::vector<std::string> errors;
  if (stage == kStageNetwork) {
    if (!r.Network.Error.empty()) return {kOutcomeFailed, Reason(r.Network.Error)};
  } else if (stage == kStageGateway) {
    return GatewayOutcome(r);
  } else if (stage == kStageDNS) {
    AddErrors(errors, r.DNS);
  } else if (stage == kStagePublicServices) {
    // Both kinds share one list, so a single success in either completes the stage.
    AddErrors(errors, r.TCPMeasurements);
    AddErrors(errors, r.HTTPMeasurements);
  } else if (stage == kStageProbe) {
    return ProbeOutcome(st);
  } else if (stage == kStageFallbackLoad) {
    return LoadOutcome(st);
  } else if (stage == kStageTraceroute) {
    if (r.Traces.empty()) return {kOutcomeNotAttempted, "no target asks for a traceroute"};
    AddErrors(errors, r.Traces);
    const auto& hops = r.Traces.front().Hops;
    bool answered = std::any_of(hops.begin(), hops.end(),
                                [](const model::TraceHop& h) { return !h.IP.empty(); });
    // Both the error and the hops belong to the first trace. Without this check its empty error
    // would read as complete although no hop replied.
    if (errors.front().empty() && !hops.empty() && !answered) {
      return {kOutcomeFailed, "no hop answered"};
    }
  }
  return outcomeOf(errors);
}

std::string stageMessage(const std::string& stage, const Outcome& outcome) {
  static const std::pair<const char*, const char*> subjects[] = {
      {kStageNetwork, "Local environment check"},
      {kStageGateway, "Gateway test"},
      {kStageDNS, "DNS test"},
      {kStagePublicServices, "Public services test"},
      {kStageProbe, "Controlled probe check"},
      {kStageFallbackLoad, "Loaded latency test"},
      {kStageTraceroute, "Traceroute"},
      {kStageAnalysis, "Analysis"},
  };
  // A save that did not succeed goes on below, with the stage's own code as subject because the
  // table has no entry for it.
  if (stage == kStageSave && outcome.code.empty()) return "Report saved";
  std::string subject = stage;
  for (const auto& [code, name] : subjects) {
    if (stage == code) subject = name;
  }
  return outcomeMessage(subject, outcome);
}

// Any other code, the empty default included, reads as complete. A missing router gives "Gateway
// test not attempted: no router was found".
std::string outcomeMessage(const std::string& subject, const Outcome& outcome) {
  if (outcome.code == kOutcomeNotAttempted) return subject + " not attempted: " + outcome.reason;
  if (outcome.code == kOutcomeFailed) return subject + " failed: " + outcome.reason;
  return subject + " complete";
}

}  // namespace kestrovan::service
