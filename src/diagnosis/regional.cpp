// Comparison of controlled-probe paths by region group: healthy domestic
// paths beside degraded distant ones point past the border, degradation on
// both points at the access line or the domestic network.
#include <map>

#include "base/format.h"
#include "diagnosis/diagnosis.h"
#include "diagnosis/diagnosis_internal.h"

namespace kestrovan::diagnosis {
namespace {

// Limits count as set when at least one of the three is nonzero; a missing group or one with three
// zeros falls through to DEFAULT. Fields are not merged one by one: LOCAL with jitter 10, loss 1
// and download 0 comes back as it is, its zero included.
RegionThreshold LimitsFor(const Thresholds& t, const std::string& group) {
  auto it = t.Regional.find(group);
  if (it != t.Regional.end()) {
    const auto& th = it->second;
    if (th.MaxJitterMS != 0 || th.MaxLossPercent != 0 || th.MinDownloadMbps != 0) return th;
  }
  auto fallback = t.Regional.find("DEFAULT");
  return fallback == t.Regional.end() ? RegionThreshold{} : fallback->second;
}

}  // namespace

// Judges the trusted probes by the limits of their group, tallies the South African and the
// distant ones, and draws at most one verdict from the tallies. ICMP notes are pushed inside the
// loop, so they stand before the verdict in the result.
std::vector<model::Diagnosis> regionalDiagnoses(const model::Report& r, const Thresholds& t,
                                                bool local_poor) {
  std::vector<model::Diagnosis> out;
  // Tested before local_poor, so a run without probes gives no warning about reduced confidence.
  if (r.RegionalProbes.empty()) return out;
  if (local_poor) {
    // A degraded gateway colours every probe path; comparing them would
    // blame the route for a local fault.
    out.push_back(diag("REGIONAL_CONFIDENCE_REDUCED", "REGIONAL", "WARNING",
                       "Regional comparisons have reduced diagnostic confidence.",
                       "The gateway is already degraded, so controlled-probe results may include "
                       "contamination from the local network.",
                       {"Local gateway thresholds were exceeded"}, {},
                       {"Repeat regional tests after resolving the local network condition"}));
    return out;
  }

  std::map<std::string, std::string> group_of;  // a later duplicate ID wins
  for (const auto& target : r.TargetsUsed) group_of[target.ID] = target.Group;

  int64_t domestic_good = 0, domestic_poor = 0, international_poor = 0;
  std::vector<std::string> ev;
  for (const auto& p : r.RegionalProbes) {
    if (!p.Validation.Trusted) continue;
    auto it = group_of.find(p.TargetID);
    // A probe whose ID has no target gets an empty group: it is measured against DEFAULT and can
    // still add evidence, but it enters neither tally.
    std::string group = it == group_of.end() ? "" : it->second;
    RegionThreshold th = LimitsFor(t, group);
    const auto& s = p.Latency.Statistics;
    const auto& f = p.Failures;
    // Zero means that no download was measured, which is why the test below asks for download > 0
    // first. With a minimum of 5, a rate of 4.9 Mbps is poor and 0 is not.
    double download = p.Throughput.Download.MedianMbps;

    // ICMP loss alone never makes a path poor: probes may rate-limit echo.
    bool poor = s.JitterMS > th.MaxJitterMS || (download > 0 && download < th.MinDownloadMbps) ||
                f.TransportFailures > 0 || f.TransferFailures > 0;
    // Transfers that never reached a measurable rate did not succeed, even
    // when none failed: the echo loss is then no ICMP-only matter.
    const auto& tp = p.Throughput;
    bool transfers_cut =
        cutShort(tp.DownloadRuns, tp.Download) || cutShort(tp.UploadRuns, tp.Upload);
    // The comparison is strict: against a limit of 2, a loss of 2.0% says nothing and 2.5% does.
    // The note claims that transfers succeeded, so a failure or a cut-off direction suppresses it.
    if (f.ICMPLossPercent > th.MaxLossPercent && f.TransportFailures == 0 &&
        f.TransferFailures == 0 && !transfers_cut) {
      out.push_back(
          diag("ICMP_ONLY_ANOMALY", "STABILITY", "INFO",
               base::Format("%s showed %.1f%% ICMP loss while transport and transfers succeeded.",
                            p.DisplayName, f.ICMPLossPercent),
               "Isolated ICMP timeouts are an observation, not confirmed TCP, HTTPS, or "
               "application-transfer loss. ICMP may be deprioritized independently of forwarded "
               "traffic.",
               {base::Format("ICMP timeouts %d/%d; transport failures %d; transfer failures %d",
                             f.ICMPTimeouts, f.ICMPSent, f.TransportFailures, f.TransferFailures)},
               {"ICMP rate limiting", "Transient path variation"},
               {"Repeat the latency stream", "Compare TCP/HTTPS failures before escalating"}));
    }
    // Healthy probes leave a line too, so the verdict shows both sides of the comparison.
    ev.push_back(base::Format(
        "%s: median %.1f ms, jitter %.1f ms, ICMP loss %.1f%%, transport failures %d, transfer "
        "failures %d, download %.1f Mbps",
        p.DisplayName, s.MedianMS, s.JitterMS, f.ICMPLossPercent, f.TransportFailures,
        f.TransferFailures, download));
    // Other groups, such as LOCAL, are left out of the count. A healthy distant path is not
    // tallied because neither verdict asks for it.
    if (group == "SOUTH_AFRICA") {
      ++(poor ? domestic_poor : domestic_good);
    } else if (group.rfind("INTERNATIONAL_", 0) == 0 && poor) {
      ++international_poor;
    }
  }

  // The order settles mixed results: with one healthy and two poor domestic paths beside two poor
  // distant ones, both conditions hold and the healthy path makes it a distant problem. One poor
  // domestic path without a healthy one meets neither condition, so no verdict is given.
  if (domestic_good > 0 && international_poor >= 2) {
    out.push_back(diag("DISTANT_ROUTE_DEGRADATION", "REGIONAL", "POOR",
                       "Controlled regional paths are healthy while multiple distant paths are "
                       "degraded.",
                       "Evidence suggests the local connection and tested South African paths are "
                       "functioning normally while geographically distant routes show abnormal "
                       "transport failures, jitter, or throughput. Exact carrier ownership cannot "
                       "be determined from these measurements alone.",
                       ev, {"International path congestion", "Remote-region degradation"},
                       {"Repeat against the same controlled probes later"}));
  } else if (domestic_poor >= 2 && international_poor >= 1) {
    out.push_back(diag("EARLY_OR_DOMESTIC_DEGRADATION", "REGIONAL", "POOR",
                       "Degradation is present on both South African and distant controlled "
                       "paths.",
                       "The measurements are consistent with degradation beginning before or "
                       "within the tested South African network path. Exact ownership cannot be "
                       "determined from these measurements alone.",
                       ev, {"Access or regional path degradation", "Shared upstream congestion"},
                       {"Compare from another local access network",
                        "Review traceroutes without assigning ownership from hop names alone"}));
  }
  return out;
}

}  // namespace kestrovan::diagnosis
