// The rule engine. Texts are shown to users verbatim; the order of the
// steps in EvaluateWith is the order of the result.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>

#include "base/format.h"
#include "base/strings.h"
#include "diagnosis/diagnosis.h"
#include "diagnosis/diagnosis_internal.h"
#include "metrics/metrics.h"

namespace kestrovan::diagnosis {
namespace {

using Strings = std::vector<std::string>;

bool Contaminated(const std::string& state) {
  return state == "POSSIBLY_CONTAMINATED" || state == "CONTAMINATED";
}

// Shared by the healthy and the poor local diagnosis. It makes a single evidence line, so diag
// gives both MEDIUM confidence.
std::string GatewayEvidence(const model::PingStats& g) {
  return base::Format("Gateway median %.1f ms, jitter %.1f ms, loss %.1f%%", g.MedianMS, g.JitterMS,
                      g.LossPercent);
}

// The echo series that measures loss beyond the router: the first
// trusted probe's latency series when it was measured, else the idle
// series of the load test.
struct ExternalSeries {
  // Points into the report passed to externalSeries, so that report must outlive this value.
  const model::PingStats* stats;
  std::string where;
};

// Probes are tried in list order, and one that is untrusted or sent no echoes is passed over for
// the next. The idle series is the last resort and is returned even when it sent nothing, so
// callers must check Sent before quoting counts.
ExternalSeries externalSeries(const model::Report& r) {
  for (const auto& p : r.RegionalProbes) {
    const auto& s = p.Latency.Statistics;
    if (!p.Validation.Trusted || s.Sent == 0) continue;
    std::string where = p.Latency.Target.empty()
                            ? base::Format("probe %s", p.DisplayName)
                            : base::Format("probe %s (%s)", p.DisplayName, p.Latency.Target);
    return {&s, std::move(where)};
  }
  const auto& idle = r.LoadedLatency.Idle;
  return {&idle.Statistics, idle.Target.empty() ? std::string("the load target") : idle.Target};
}

// Decides on the loss percentage alone whether to speak, then uses the gateway series and the
// throughput runs to say where the loss lies and how severe it is. A true local_poor takes away
// the claim that the loss lies beyond the router.
std::optional<model::Diagnosis> externalLossRule(const model::Report& r, const Thresholds& t,
                                                 bool local_poor) {
  auto [s, where] = externalSeries(r);
  // Loss at the threshold fires: with the built-in 2, a loss of 2.0% is reported and 1.9% is not.
  if (s->LossPercent < t.ExternalLossWarningPercent) return std::nullopt;
  const auto& g = r.PingStats;
  const auto& tp = r.Throughput;
  // Without a reply from the router nothing shows its side to be sound. That is also the state
  // after EvaluateWith has blanked the gateway echoes, and then neither sentence about the router
  // is added below.
  const bool router_clean = g.Received > 0 && !local_poor;
  // Loss that kept every larger transfer from finishing has cost the line
  // its speed, which is worse than the loss figure alone says.
  const bool cut_down = cutShort(tp.DownloadRuns, tp.Download);
  const bool cut_up = cutShort(tp.UploadRuns, tp.Upload);
  const bool cut = cut_down || cut_up;

  Strings evidence = {base::Format("External idle loss %.1f%%", s->LossPercent)};
  if (s->Sent > 0) {
    evidence.push_back(
        base::Format("Measured toward %s: %d of %d echoes unanswered", where, s->Lost, s->Sent));
  }
  if (g.Received > 0) {
    std::string router = r.Network.Gateway.empty() ? "Router" : "Router " + r.Network.Gateway;
    evidence.push_back(
        base::Format("%s: loss %.1f%% over %d echoes", router, g.LossPercent, g.Sent));
  }
  for (const auto& [name, stats] : {std::pair{"Download", &tp.Download}, {"Upload", &tp.Upload}}) {
    if (!stats->NotMeasured.empty()) {
      evidence.push_back(base::Format("%s not measured: %s", name, stats->NotMeasured));
    }
  }

  std::string technical = "Loss was observed toward the external latency target.";
  if (local_poor) {
    technical +=
        " Gateway measurements are also poor, so the external result cannot be isolated from "
        "the local network.";
  } else if (router_clean) {
    technical +=
        " The router's own echoes came back without such loss, so the loss lies beyond it: on "
        "the Internet provider's side or further along the path.";
  }
  if (cut) {
    technical += cut_down && cut_up
                     ? " Transfers over the line stayed too slow to finish within the test, so "
                       "its speed could not be measured."
                     : " Transfers over the line stayed too slow to finish within the test, so "
                       "its speed could not be measured in one direction.";
  }
  Strings checks = {"Repeat against another external target", "Compare with a wired gateway test"};
  if (router_clean) {
    checks.push_back(
        "If the loss persists, report it to your Internet provider with this report: the "
        "router's own link measured clean");
  }
  // Loss of 10% or a cut-off direction raises the severity, so 3% loss with unfinished downloads
  // and no qualifying sample is POOR, while 3% alone is WARNING. The optional evidence lines above
  // can lift the confidence to HIGH, since diag counts them.
  return diag("EXTERNAL_PACKET_LOSS", "PACKET_LOSS",
              s->LossPercent >= 10 || cut ? "POOR" : "WARNING",
              "Persistent external packet loss was measured.", technical, std::move(evidence),
              {"Local access instability", "Upstream congestion or path impairment",
               "ICMP rate limiting at the target"},
              std::move(checks));
}

}  // namespace

// True when a direction has no qualifying sample and at least one run reports itself unfinished;
// an empty list of runs gives false. The regional rules use it as well, to tell loss that held up
// transfers from ICMP loss alone.
bool cutShort(const std::vector<model::ThroughputRun>& runs, const model::ThroughputStats& stats) {
  if (stats.QualifyingSamples > 0) return false;
  return std::any_of(runs.begin(), runs.end(),
                     [](const model::ThroughputRun& run) { return run.Unfinished(); });
}

// The rules treat the boundary differently from value to value. Gateway loss of exactly 1% is
// already poor, while a gateway median of exactly 20 ms or a jitter of exactly 10 ms is still
// healthy.
Thresholds DefaultThresholds() {
  Thresholds t;
  t.GatewayLatencyWarningMS = 20;
  t.GatewayJitterWarningMS = 10;
  t.LocalLossWarningPercent = 1;
  t.ExternalLossWarningPercent = 2;
  t.HighLatencyMS = 150;
  t.HighJitterMS = 30;
  t.DNSRatioWarning = 2;
  t.DNSDifferenceWarningMS = 30;
  t.LoadedInflationWarningMS = 50;
  t.LoadedInflationPoorMS = 150;
  t.LoadedRatioWarning = 2;
  t.ServerDelayWarningMS = 500;
  t.TraceIncreaseMS = 50;
  // The values are jitter in ms, loss in percent and minimum download in Mbps. LOCAL has a minimum
  // of 0, so no speed is too low there; DEFAULT serves unknown groups and those whose three limits
  // are zero.
  t.Regional = {
      {"LOCAL", {10, 1, 0}},
      {"SOUTH_AFRICA", {15, 2, 5}},
      {"INTERNATIONAL_EUROPE", {40, 3, 3}},
      {"INTERNATIONAL_USA", {45, 3, 3}},
      {"DEFAULT", {30, 3, 3}},
  };
  return t;
}

// Drops the fraction toward zero, so 6.8 becomes 6 and -6.8 becomes -6. Converting NaN or a value
// outside the range of int64_t is undefined behaviour in C++, so those are settled before the
// cast.
int64_t truncate(double x) {
  // Any real penalty term is far below this; past it the scores are 0 or
  // 100 whatever the exact value, and sums of a few terms cannot overflow.
  constexpr double kLimit = 1e15;
  if (std::isnan(x)) return 0;
  if (x > kLimit) return static_cast<int64_t>(kLimit);
  if (x < -kLimit) return -static_cast<int64_t>(kLimit);
  return static_cast<int64_t>(x);
}

int64_t clamp(int64_t n) {
  return std::clamp<int64_t>(n, 0, 100);
}

// Penalties are truncated one by one before adding: loss 2.5%, jitter 3.4 ms and median 12.7 ms
// give 10 + 6 + 12 = 28 and a score of 72, where truncating the sum of 29.5 would give 71. Loss of
// 25% alone brings the score to 0.
int64_t localScore(const model::PingStats& g) {
  return clamp(100 -
               (truncate(4 * g.LossPercent) + truncate(2 * g.JitterMS) + truncate(g.MedianMS)));
}

// Lower scores are worse: 39 is CRITICAL, 40 is POOR and 70 is WARNING. There is no healthy
// result, so callers must have found a problem first; a gateway median of 21 ms alone scores 79
// and gives WARNING.
std::string severity(int64_t score) {
  if (score < 40) return "CRITICAL";
  if (score < 70) return "POOR";
  return "WARNING";
}

model::Diagnosis diag(std::string code, std::string category, std::string severity,
                      std::string summary, std::string technical, Strings evidence, Strings causes,
                      Strings checks) {
  model::Diagnosis d;
  d.Code = std::move(code);
  d.Category = std::move(category);
  d.Severity = std::move(severity);
  // Confidence follows from the number of evidence lines, so it must be read before evidence is
  // moved away below. A caller with a better source overwrites it afterwards, as the
  // contaminated-throughput rule does.
  d.Confidence = evidence.size() >= 2 ? "HIGH" : "MEDIUM";
  d.Summary = std::move(summary);
  d.TechnicalExplanation = std::move(technical);
  // The record writes empty lists as [] itself; nothing to convert here.
  d.Evidence = std::move(evidence);
  d.ProbableCauses = std::move(causes);
  d.RecommendedNextChecks = std::move(checks);
  return d;
}

// Compares the median of the system resolver with the best median among the other labels. A group
// needs two successful answers to take part, so a single lucky or slow query cannot decide.
std::optional<model::Diagnosis> dnsRule(const model::Report& r, const Thresholds& t) {
  std::map<std::string, std::vector<double>> groups;
  for (const auto& m : r.DNS) {
    // Failed queries stay out of the medians. Lower-casing lets "System" and "system" share a
    // group and match the lookup below.
    if (m.Error.empty()) groups[base::AsciiLower(m.Target.Label)].push_back(m.DurationMS);
  }
  auto system = groups.find("system");
  if (system == groups.end() || system->second.size() < 2) return std::nullopt;
  double sm = metrics::Percentile(system->second, 50);
  // Stays empty until another resolver qualifies, which keeps a missing competitor apart from a
  // median of 0.
  std::optional<double> best;
  for (const auto& [label, values] : groups) {
    if (label == "system" || values.size() < 2) continue;
    double median = metrics::Percentile(values, 50);
    if (!best || median < *best) best = median;
  }
  if (!best) return std::nullopt;
  // Both tests must hold. With the built-in limits, 60 ms against 25 ms fires, with a gap of 35
  // and 60 >= 50; 20 against 5 has the ratio but a gap of 15, and 100 against 60 has the gap but
  // not the ratio. Because the test is a negation, a NaN median gives no diagnosis.
  if (!(sm - *best >= t.DNSDifferenceWarningMS && sm >= t.DNSRatioWarning * *best)) {
    return std::nullopt;
  }
  return diag("SLOW_SYSTEM_DNS", "DNS", "WARNING",
              "Configured DNS is consistently slower than tested public resolvers.",
              "Multiple system-resolver queries had a materially higher median. This indicates "
              "slower resolution, not proof that the resolver is faulty.",
              {base::Format("System median %.1f ms; best public median %.1f ms", sm, *best)},
              {"Resolver load", "Longer resolver path", "Cold cache differences"},
              {"Repeat with several domain names", "Review configured DNS servers"});
}

// One of the four figures reaching its threshold is enough. With the built-in limits, a ratio of
// 2.5 over 10 ms of inflation gives WARNING, and 160 ms in one direction gives POOR.
std::optional<model::Diagnosis> loadedRule(const model::Report& r, const Thresholds& t) {
  const auto& l = r.LoadedLatency;
  double down = l.DownloadInflationMS, up = l.UploadInflationMS;
  double dr = l.DownloadRatio, ur = l.UploadRatio;
  if (!(down >= t.LoadedInflationWarningMS || up >= t.LoadedInflationWarningMS ||
        dr >= t.LoadedRatioWarning || ur >= t.LoadedRatioWarning)) {
    return std::nullopt;
  }
  // Only the inflations raise the severity; a large ratio over a tiny idle
  // median is not a severe delay by itself.
  bool poor = down >= t.LoadedInflationPoorMS || up >= t.LoadedInflationPoorMS;
  return diag(
      "LATENCY_UNDER_LOAD", "LOADED_LATENCY", poor ? "POOR" : "WARNING",
      up > down ? "Severe latency inflation occurs during upload traffic."
                : "Latency rises substantially while traffic is loaded.",
      "The measurements are consistent with queue congestion or bufferbloat while the "
      "connection is busy.",
      {base::Format("Download inflation +%.1f ms (%.2fx); upload inflation +%.1f ms (%.2fx)", down,
                    dr, up, ur)},
      {"Queueing in the router or access link", "Traffic shaping without active queue management"},
      {"Repeat over Ethernet", "Enable modern queue management if supported",
       "Reduce concurrent upload traffic"});
}

// Compares the quickest South African connect time with the slowest distant one. 45 ms against 100
// ms gives 55, above the built-in 50, and fires; 45 against 90 does not.
bool routingRule(const model::Report& r, const Thresholds& t) {
  // Local loss would distort connect times, so no routing claim is made on top of it.
  if (r.PingStats.LossPercent >= t.LocalLossWarningPercent) return false;
  std::map<std::string, std::string> group_of;
  for (const auto& target : r.TargetsUsed) group_of[target.ID] = target.Group;
  // Starts at the maximum so that the first regional time replaces it. The distant time starts at
  // 0, so a run without distant targets gives a difference that cannot exceed a positive
  // threshold.
  double regional = std::numeric_limits<double>::max();
  bool seen_regional = false;
  double distant = 0;
  for (const auto& m : r.TCPMeasurements) {
    if (!m.Error.empty()) continue;
    auto it = group_of.find(m.TargetID);
    std::string group = it == group_of.end() ? "" : it->second;
    if (group == "SOUTH_AFRICA") {
      seen_regional = true;
      regional = std::min(regional, m.DurationMS);
    } else if (group.rfind("INTERNATIONAL_", 0) == 0) {
      distant = std::max(distant, m.DurationMS);
    }
  }
  return seen_regional && distant - regional > t.TraceIncreaseMS;
}

// The list takes precedence over the single HTTP record, so the two are not mixed and nothing is
// judged twice. The result is a copy, empty when the list is empty and the single record has no
// URL.
std::vector<model::HTTPMeasurement> allHTTP(const model::Report& r) {
  if (!r.HTTPMeasurements.empty()) return r.HTTPMeasurements;
  if (!r.HTTP.URL.empty()) return {r.HTTP};
  return {};
}

std::string webTargetID(const model::HTTPMeasurement& m) {
  return m.TargetID.empty() ? "legacy-unidentified-target" : m.TargetID;
}

// EvaluateWith uses the result in two ways: under local loss it asks just whether it is empty,
// otherwise it turns the entries into diagnoses.
SlowFirstBytes slowFirstBytes(const model::Report& r, const Thresholds& t) {
  SlowFirstBytes out;
  const auto& idle = r.LoadedLatency.Idle.Statistics;
  for (const auto& m : allHTTP(r)) {
    // The setup phases are taken off the first-byte time: 900 ms less 50 for DNS, 60 for TCP and
    // 90 for TLS leaves 700, above the built-in 500.
    double delay = m.TTFBMS - m.DNSMS - m.TCPConnectMS - m.TLSHandshakeMS;
    // A high idle latency could explain the wait by itself, so nothing is reported once the idle
    // median reaches HighLatencyMS.
    if (m.Error.empty() && delay > t.ServerDelayWarningMS && idle.MedianMS < t.HighLatencyMS) {
      out.emplace_back(m, delay);
    }
  }
  return out;
}

namespace {

// "Download: 2 of 2 transfers failed; first error: ..." when every run of the
// direction failed; empty otherwise (also when none was tried).
std::string failedDirection(const char* name, const std::vector<model::ThroughputRun>& runs) {
  // Counts failures alone: a valid run returns at once, which is why tried can fill both numbers
  // of "2 of 2".
  int64_t tried = 0;
  std::string first;
  for (const auto& run : runs) {
    if (run.Valid) return "";
    // Runs that were not attempted are no failures. If nothing else remains, tried stays 0 and the
    // result is empty.
    if (NotAttempted(run.Error)) continue;
    ++tried;
    if (first.empty()) first = run.Error;
  }
  if (tried == 0) return "";
  return base::Format("%s: %d of %d transfers failed; first error: %s", name, tried, tried,
                      first.empty() ? "none recorded" : first);
}

// An empty string from failedDirection covers both a direction with a valid run and one that was
// not tried, so neither is reported as failed.
std::optional<model::Diagnosis> unmeasuredThroughput(const model::Report& r) {
  std::string down = failedDirection("Download", r.Throughput.DownloadRuns);
  std::string up = failedDirection("Upload", r.Throughput.UploadRuns);
  if (down.empty() && up.empty()) return std::nullopt;
  const char* what = down.empty() ? "upload speed"
                     : up.empty() ? "download speed"
                                  : "download and upload speeds";
  Strings evidence;
  for (auto* line : {&down, &up}) {
    if (!line->empty()) evidence.push_back(*line);
  }
  return diag("THROUGHPUT_NOT_MEASURED", "THROUGHPUT", "WARNING",
              base::Format("The %s could not be measured.", what),
              "Every transfer in that direction failed, so no speed is reported for it. The "
              "failures concern the measurement and do not by themselves show a fault in the "
              "connection.",
              std::move(evidence),
              {"A measurement server that misbehaved",
               "A proxy or firewall interfering with large transfers"},
              {"Repeat the test",
               "If it fails again, send the saved report to the measurement server's operator"});
}

// The echo series that measured nothing because pinging was not
// permitted, named for a reader.
Strings unmeasuredSeries(const model::Report& r) {
  Strings out;
  if (!r.PingStats.NotMeasured.empty()) {
    out.push_back(base::Format("the router's delay and loss (%s)", r.Network.Gateway));
  }
  const auto& l = r.LoadedLatency;
  // The three series of the load test make one entry, named by the idle target, even if just one
  // of them was refused.
  if (!l.Idle.Statistics.NotMeasured.empty() || !l.Download.Statistics.NotMeasured.empty() ||
      !l.Upload.Statistics.NotMeasured.empty()) {
    out.push_back(
        base::Format("latency to %s idle and under load",
                     l.Idle.Target.empty() ? std::string("the load target") : l.Idle.Target));
  }
  for (const auto& p : r.RegionalProbes) {
    // A probe aimed at the idle series' target is left out, so that the same place is not listed
    // twice.
    if (!p.Latency.Statistics.NotMeasured.empty() && p.Latency.Target != l.Idle.Target) {
      out.push_back(base::Format("latency to %s", p.DisplayName));
    }
  }
  return out;
}

}  // namespace

// Gives the reason with its remedy, or nothing when neither source records a reason. The run's
// note is preferred because it can carry a remedy; the series know the reason alone.
std::optional<Unmeasured> icmpUnmeasured(const model::Report& r) {
  for (const auto& u : r.UnavailableReasons) {
    if (u.Capability == "ICMP") return Unmeasured{u.Reason, u.Remedy};
  }
  // A report without the run's own note still says so in its series.
  std::vector<const model::PingStats*> stats = {&r.PingStats, &r.LoadedLatency.Idle.Statistics,
                                                &r.LoadedLatency.Download.Statistics,
                                                &r.LoadedLatency.Upload.Statistics};
  for (const auto& p : r.RegionalProbes) stats.push_back(&p.Latency.Statistics);
  for (const auto* s : stats) {
    // The router comes first in the list, then the load test, then the probes, and the first
    // reason found is taken.
    if (!s->NotMeasured.empty()) return Unmeasured{s->NotMeasured, ""};
  }
  return std::nullopt;
}

// Silent unless icmpUnmeasured finds a reason, which then opens the evidence. A nonempty
// router_evidence names what the router was judged by in place of echoes.
std::optional<model::Diagnosis> icmpNotPermitted(const model::Report& r,
                                                 const std::string& router_evidence) {
  auto why = icmpUnmeasured(r);
  if (!why) return std::nullopt;
  Strings evidence = {why->reason};
  Strings series = unmeasuredSeries(r);
  if (!series.empty()) {
    std::string list;
    for (const auto& s : series) list += (list.empty() ? "" : "; ") + s;
    evidence.push_back("Not measured: " + list);
  }
  if (!router_evidence.empty()) {
    evidence.push_back("The router was judged by other evidence instead: " + router_evidence);
  }
  Strings checks;
  // The remedy goes ahead of the advice to run again, which makes sense only once it has been
  // applied.
  if (!why->remedy.empty()) checks.push_back(why->remedy);
  checks.push_back("Run the test again afterwards to measure the router's delay and loss");
  return diag("ICMP_NOT_PERMITTED", "GENERAL", "INFO",
              "Ping was not permitted for this program, so some delays were not measured.",
              "The operating system did not let Kestrovan send ICMP echo requests (ping) from "
              "this user account. The router's delay and loss and the latency series are "
              "recorded as not measured, not as lost, and no verdict rests on them: the router "
              "was judged by the other traffic of the test.",
              std::move(evidence),
              {"Ping (ICMP echo) is not allowed for this user account on this computer"},
              std::move(checks));
}

std::vector<model::Diagnosis> Evaluate(const model::Report& report) {
  return EvaluateWith(report, DefaultThresholds());
}

// Runs the rules on one report in a fixed order. The outage flags and local_poor steer the later
// rules, so that a local fault or a dead line is not blamed on something further away. Both exits
// go through finish, which adds the ping note.
std::vector<model::Diagnosis> EvaluateWith(const model::Report& report, const Thresholds& t) {
  // Where the line breaks comes first; the quality rules follow. What could
  // not be measured at all is said last.
  Outage outage = outageDiagnoses(report, t);
  // Just the list is moved out; the flags and RouterEvidence of outage are still read below.
  std::vector<model::Diagnosis> out = std::move(outage.Diagnoses);
  // Moves out away, so it may run just once, as the last act in a return statement. The explicit
  // move matters because out is captured by reference and would otherwise be copied.
  auto finish = [&] {
    // Looks at the original report: the copy used by the rules may have lost the router's
    // NotMeasured reason along with its echoes.
    if (auto d = icmpNotPermitted(report, outage.RouterEvidence)) out.push_back(std::move(*d));
    return std::move(out);
  };
  // A gateway that ignores echoes has no measured delay or loss: the rules
  // judge the rest as if no gateway echoes had been recorded, instead of
  // calling a working network critical.
  std::optional<model::Report> without_echoes;
  if (outage.EchoBlocked) {
    without_echoes = report;
    // Must happen before r and g are bound below. Blank statistics cannot make the local network
    // poor, and without a received echo the healthy diagnosis is withheld too.
    without_echoes->PingStats = {};
  }
  const model::Report& r = without_echoes ? *without_echoes : report;
  const auto& g = r.PingStats;
  const auto& idle = r.LoadedLatency.Idle.Statistics;
  // Steps 4, 5 and 9 apply when there are no controlled probes; with probes, step 10 makes the
  // comparison instead.
  const bool no_regional = r.RegionalProbes.empty();

  // 1. Local network.
  const bool local_poor = !outage.GatewayDown && (g.LossPercent >= t.LocalLossWarningPercent ||
                                                  g.MedianMS > t.GatewayLatencyWarningMS ||
                                                  g.JitterMS > t.GatewayJitterWarningMS);
  // Retransmissions after local loss stretch every first byte; a slow
  // first byte then says nothing about the website.
  const bool local_loss = local_poor && g.LossPercent >= t.LocalLossWarningPercent;
  if (local_poor) {
    std::string technical =
        "Gateway latency, loss, or jitter is outside the configured healthy range. "
        "Downstream Internet conclusions may be contaminated by this local condition.";
    // Said just when there were slow first bytes to hold back. Step 8 skips them under the same
    // local_loss, so they are explained here instead of vanishing.
    if (local_loss && !slowFirstBytes(r, t).empty()) {
      technical +=
          " Web timings were disturbed by this local loss, so slow first responses are not "
          "attributed to the websites.";
    }
    out.push_back(
        diag("LOCAL_NETWORK_PROBLEM", "LOCAL_NETWORK", severity(localScore(g)),
             "Evidence suggests a local network problem.", technical, {GatewayEvidence(g)},
             {"Wi-Fi interference or weak signal", "Local link congestion",
              "Router or cabling instability"},
             {"Repeat while connected by Ethernet", "Check gateway load and local cabling"}));
  } else if (g.Received > 0 && !outage.GatewayDown) {
    // With no reply and no measured loss, neither local diagnosis is given.
    out.push_back(diag("LOCAL_NETWORK_HEALTHY", "LOCAL_NETWORK", "GOOD",
                       "Local network appears healthy.",
                       "Gateway measurements are within the configured v0.3 thresholds.",
                       {GatewayEvidence(g)}, {}, {}));
  }
  // With the line down beyond that, the quality of what lies beyond is
  // not measurable: loss, delay and speed toward nothing mean nothing.
  if (outage.LineDown) return finish();

  // 2. DNS.
  if (auto d = dnsRule(r, t); d && !outage.NamesDown) out.push_back(std::move(*d));

  // 3. Loss beyond the router, toward the probe when one was measured.
  if (auto d = externalLossRule(r, t, local_poor)) out.push_back(std::move(*d));
  // 4-5. External latency; with controlled probes the regional rules judge it.
  if (no_regional && idle.MedianMS > t.HighLatencyMS) {
    out.push_back(diag("HIGH_LATENCY", "LATENCY", "WARNING", "External latency is high.",
                       "The idle median exceeds the configured high-latency threshold.",
                       {base::Format("Idle median %.1f ms", idle.MedianMS)},
                       {"Geographic distance", "Path selection", "Access-link delay"},
                       {"Compare regional and international targets"}));
  }
  if (no_regional && idle.JitterMS > t.HighJitterMS) {
    // Judged apart from the median, so one report can carry both HIGH_LATENCY and HIGH_JITTER.
    out.push_back(
        diag("HIGH_JITTER", "STABILITY", "WARNING", "External latency is unstable.",
             "Jitter is elevated independently of throughput load.",
             {base::Format("Idle jitter %.1f ms", idle.JitterMS)},
             {"Variable queueing", "Wireless interference", "Intermittent path congestion"},
             {"Repeat on Ethernet", "Compare at a quieter time"}));
  }

  // 6. Loaded latency.
  if (auto d = loadedRule(r, t)) out.push_back(std::move(*d));

  // 7. Throughput measured while other traffic was present.
  const auto& c = r.TestContamination;
  if (Contaminated(c.State)) {
    const auto& dl = r.Throughput.Download;
    // The sustained median is preferred; 0 there counts as absent and falls back to the plain
    // median. If that is 0 too, there is no figure to qualify and the rule stays silent.
    double rate = dl.SustainedMedianMbps == 0 ? dl.MedianMbps : dl.SustainedMedianMbps;
    if (rate > 0) {
      Strings evidence = {base::Format(
          "Measured available download throughput %.1f Mbps; test quality %s", rate, c.State)};
      evidence.insert(evidence.end(), c.Evidence.begin(), c.Evidence.end());
      auto d =
          diag("THROUGHPUT_CONFIDENCE_REDUCED", "THROUGHPUT", "WARNING",
               base::Format("Kestrovan measured approximately %.1f Mbps of available "
                            "throughput, but background traffic was present.",
                            rate),
               "This measurement may not represent the full connection capacity. Gateway "
               "latency, TLS timing, and destination TTFB remain separately measured "
               "evidence.",
               std::move(evidence), {"Traffic generated by another application on this computer"},
               {"Wait for local traffic to settle and repeat the capacity test"});
      // Replaces the confidence that diag derived from the evidence count with the one recorded
      // for the contamination itself.
      d.Confidence = c.Confidence;
      out.push_back(std::move(d));
    }
  }

  // A direction whose every transfer failed has no speed: saying nothing
  // would read as a line whose speed was fine.
  if (auto d = unmeasuredThroughput(r)) out.push_back(std::move(*d));

  // 8. Destination delay: slow first byte after a normal connection setup,
  // unless local loss explains it (said in the local diagnosis instead).
  for (const auto& [m, delay] : local_loss ? SlowFirstBytes{} : slowFirstBytes(r, t)) {
    std::string id = webTargetID(m);
    // One diagnosis per slow measurement, so several slow targets give several entries, in the
    // order of allHTTP.
    out.push_back(diag(
        "DESTINATION_SERVER_DELAY", "WEB_PERFORMANCE", "POOR",
        base::Format("Target %s (%s) measured TTFB %.1f ms.", id, m.URL, m.TTFBMS),
        base::Format("For target %s, network establishment completed normally but estimated "
                     "post-establishment delay was %.1f ms. Evidence suggests destination or "
                     "application-side delay; this does not identify the access provider as the "
                     "cause.",
                     id, delay),
        {base::Format("targetId=%s URL=%s DNS=%.1f ms TCP=%.1f ms TLS=%.1f ms TTFB=%.1f ms "
                      "total=%.1f ms",
                      id, m.URL, m.DNSMS, m.TCPConnectMS, m.TLSHandshakeMS, m.TTFBMS, m.TotalMS)},
        {"Destination server processing", "Application dependency delay", "Remote service load"},
        {"Test another website", "Repeat the destination test later"}));
  }

  // 9. Routing, from connect times to regional and distant public targets.
  if (no_regional && routingRule(r, t)) {
    out.push_back(diag("POSSIBLE_UPSTREAM_ROUTE_DEGRADATION", "ROUTING", "WARNING",
                       "Measurements are consistent with possible upstream or "
                       "international-route degradation.",
                       "The local gateway and regional measurements are healthy while distant "
                       "target establishment is substantially slower. This evidence does not "
                       "prove which carrier or network owns the affected segment.",
                       {"Healthy local/regional measurements with degraded distant targets"},
                       {"International path congestion", "Suboptimal route selection",
                        "Remote-region degradation"},
                       {"Repeat against multiple regional and international targets",
                        "Compare results at another time"}));
  }

  // 10. Controlled probes compared by region.
  for (auto& d : regionalDiagnoses(r, t, local_poor)) out.push_back(std::move(d));

  // 11. Nothing fired.
  if (out.empty()) {
    // Tested before finish adds the ping note, so a run in which ping was refused can carry both
    // this and ICMP_NOT_PERMITTED. A LOCAL_NETWORK_HEALTHY entry already fills the list, so a run
    // with healthy gateway replies does not get here.
    out.push_back(diag("NO_OBVIOUS_FAULT", "GENERAL", "INFO", "No obvious fault was detected.",
                       "Available measurements did not cross the versioned v0.3 diagnostic "
                       "thresholds.",
                       {}, {}, {}));
  }
  return finish();
}

}  // namespace kestrovan::diagnosis
