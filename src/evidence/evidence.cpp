/*
 * Turns a decoded report into one HTML evidence document. Render hashes the raw file bytes once,
 * then passes a single html::Writer through the section functions in reading order; each opens and
 * closes its own section element, and the writer's text is taken at the end. The report is only
 * read, and what it lacks is mostly put into words instead of being left blank. The verdict's
 * wording comes from the consumer namespace and the formatting of times, rates and counts from the
 * text namespace. The helpers after the anonymous namespace find targets, name servers and phrase
 * the reasons for missing measurements.
 */
#include "evidence/evidence.h"

#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "consumer/consumer.h"
#include "evidence/sections.h"
#include "evidence/text.h"
#include "model/model.h"

namespace kestrovan::evidence {
namespace {

using Facts = std::vector<std::pair<std::string, std::string>>;

// The class names here are a contract with the section functions, which pass them as plain
// strings: a renamed class loses its look without any error. The break rules keep headings with
// what follows and tables whole on paper, and print-color-adjust keeps the coloured verdict
// backgrounds that browsers tend to drop when printing.
constexpr const char* kStyle = R"css(
@page { size: A4; margin: 14mm; }
body { font-family: "Segoe UI", system-ui, -apple-system, Roboto, Arial, sans-serif;
  color: #1d2430; font-size: 14px; line-height: 1.45; max-width: 820px;
  margin: 24px auto; padding: 0 16px; }
header { border-bottom: 3px solid #1b3f66; margin-bottom: 8px; }
header .brand { text-transform: uppercase; letter-spacing: .08em; color: #1b3f66;
  font-weight: 600; margin: 0; }
h1 { font-size: 26px; margin: 2px 0 4px; }
header p { margin: 2px 0 8px; color: #444; }
h2 { font-size: 19px; border-bottom: 1px solid #c8ced8; padding-bottom: 3px;
  margin: 26px 0 8px; }
h3 { font-size: 15px; margin: 18px 0 6px; }
h4 { font-size: 14px; margin: 12px 0 4px; }
h2, h3, h4 { break-after: avoid; page-break-after: avoid; }
table { border-collapse: collapse; width: 100%; margin: 6px 0 10px; font-size: 12.5px; }
th, td { border: 1px solid #d5d9e0; padding: 3px 6px; text-align: left; vertical-align: top; }
thead th { background: #eef2f7; }
td.num { text-align: right; white-space: nowrap; font-variant-numeric: tabular-nums; }
table.facts th { width: 32%; background: #f6f8fb; font-weight: 600; }
table, figure, .verdict, .finding { break-inside: avoid; page-break-inside: avoid; }
tr { break-inside: avoid; page-break-inside: avoid; }
figure { margin: 10px 0 16px; }
figcaption { font-size: 12px; color: #444; margin-top: 4px; }
svg { max-width: 100%; height: auto; }
ul { margin: 4px 0 10px; padding-left: 22px; }
.verdict { border: 2px solid #1b3f66; border-radius: 6px; padding: 8px 14px; margin: 8px 0; }
.verdict .headline { font-size: 20px; font-weight: 700; margin: 2px 0; }
.verdict p { margin: 4px 0; }
.state-good { border-color: #2e7d32; background: #f2f8f2; }
.state-attention { border-color: #b26a00; background: #fdf6ec; }
.state-problem { border-color: #c0392b; background: #fbf0ef; }
.finding { font-size: 16px; font-weight: 600; margin: 6px 0; }
.missing { color: #8a4b00; font-style: italic; }
.bad, .jump { color: #c0392b; font-weight: 600; }
.note { color: #444; }
table.urls td:first-child { font-family: Consolas, "DejaVu Sans Mono", monospace;
  word-break: break-all; }
table.facts td { overflow-wrap: anywhere; }
@media print {
  body { margin: 0; max-width: none; font-size: 11.5px; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
}
)css";

// A failed digest yields a phrase in place of the hex text, so the document is still produced and
// says so wherever the hash would stand. On success the result is 64 lower-case characters, two
// for each of the 32 bytes.
std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return "not computed (the crypto library failed)";
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte goes first: 0xA7 gives "a" from the shift and "7" from the mask,
    // the same order and letter case that sha256sum prints.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string OrNotRecorded(const std::string& s) {
  return s.empty() ? "not recorded" : s;
}

// The diagnosis the verdict leads with: the break it names, else the
// first finding.
const model::Diagnosis* Leading(const model::Report& r, const consumer::Verdict& v) {
  if (const auto* d = consumer::BreakDiagnosis(r, v)) return d;
  for (const auto& d : r.Diagnoses) {
    // The pointer refers into the report's own list, so it is valid only as long as the report is
    // and the list is unchanged.
    if (consumer::IsFinding(d)) return &d;
  }
  // Null covers both an empty list and a list without findings; Verdict tells the two apart by
  // looking at the list again.
  return nullptr;
}

// The section has three parts: the verdict box, the leading diagnosis with its evidence, and a
// table of all diagnoses. Only the box depends on the report having been analysed; the other parts
// follow from whatever diagnoses the report holds.
void Verdict(html::Writer& w, const model::Report& r) {
  w.Open("section", "", "verdict");
  w.Element("h2", "Verdict");
  auto p = consumer::FromReport(r);
  // An empty score version is the mark of a report that was never analysed. Showing its level and
  // score would present default values as a judgement, so the box says there is no verdict.
  if (r.HealthScores.Version.empty()) {
    w.Open("div", "verdict state-attention");
    w.Element("p", "NOT ANALYSED", "headline");
    w.Element("p", "This report was never analysed, so it carries no verdict.");
    w.Close("div");
  } else {
    const std::string& level = p.Verdict.Level;
    // A level that is neither GOOD nor PROBLEM takes the attention tone, so an unfamiliar level is
    // never painted as good.
    const char* tone = level == "GOOD"      ? "state-good"
                       : level == "PROBLEM" ? "state-problem"
                                            : "state-attention";
    w.Open("div", std::string("verdict ") + tone);
    w.Element("p", p.Headline, "headline");
    // The score of what could still be measured on a dead line would
    // read as "so-so".
    std::string score =
        p.Verdict.LineDown
            ? std::string("Overall: not scored, because the line does not work.")
            : "Overall: " + p.OverallState + ", score " + std::to_string(p.Score) + "/100";
    w.Element("p", score);
    // The break line appears only when the verdict carries a code, since BreakWords has nothing to
    // describe otherwise.
    if (!p.Verdict.BreakCode.empty()) {
      w.Element("p", "Where the line breaks: " + consumer::BreakWords(p.Verdict) + ".");
    }
    w.Element("p", "Who to contact: " + p.Contact);
    w.Close("div");
    // The warning stands after the closed box, so it qualifies the verdict without taking on its
    // colours. Its last words point to the section written by Quality, which therefore has to come
    // later in the document.
    if (p.Contamination) {
      w.Element("p",
                "Test quality: " + p.Contamination->WhatHappened + " " +
                    p.Contamination->LikelyCause + " See Test quality below.",
                "bad");
    }
  }

  w.Element("h3", "Where the break is");
  // There are three outcomes: a leading diagnosis is shown in full, an empty list is reported as
  // missing, and a list in which nothing is a finding is reported as naming no fault. The last is
  // a result, so it is styled as one and not as a gap.
  if (const model::Diagnosis* d = Leading(r, p.Verdict)) {
    w.Element("p", d->Summary, "finding");
    auto card = consumer::DiagnosisCard(*d);
    Facts facts = {{"Diagnosis", d->Code + (d->Category.empty() ? "" : " (" + d->Category + ")")},
                   {"Severity", OrNotRecorded(d->Severity)},
                   {"Confidence", OrNotRecorded(d->Confidence)},
                   {"Explanation", card.LikelyCause}};
    // Causes are joined with newlines into a single fact, and the row is left out when there are
    // none.
    if (!d->ProbableCauses.empty()) {
      facts.push_back({"Probable causes", base::Join(d->ProbableCauses, "\n")});
    }
    w.Facts(facts);
    w.Element("h4", "The evidence for it");
    if (d->Evidence.empty()) {
      w.Element("p", "The diagnosis lists no evidence lines.", "missing");
    } else {
      w.List(d->Evidence);
    }
  } else if (r.Diagnoses.empty()) {
    w.Element("p", "The report holds no diagnosis.", "missing");
  } else {
    w.Element("p", "No diagnosis in this report names a fault.", "finding");
    w.Element("p", p.Summary);
  }

  // This table repeats the leading diagnosis and also includes entries that are not findings, so a
  // reader can see everything the choice above was made from.
  if (!r.Diagnoses.empty()) {
    w.Element("h3", "All diagnoses, in the report's order");
    std::vector<html::Row> rows;
    for (const auto& d : r.Diagnoses) {
      rows.push_back({d.Code, d.Severity, d.Confidence, d.Summary, base::Join(d.Evidence, "\n")});
    }
    w.Table({"Code", "Severity", "Confidence", "Summary", "Evidence"}, rows);
  }
  w.Close("section");
}

void WhenWhere(html::Writer& w, const model::Report& r) {
  w.Open("section", "", "when-where");
  w.Element("h2", "When and where");
  const auto& n = r.Network;
  Facts facts = {{"Started", text::When(r.StartedAt)}, {"Finished", text::When(r.FinishedAt)}};
  // A length needs both ends. With one time unset the difference would be a meaningless span, so
  // the row is left out.
  if (!r.StartedAt.IsZero() && !r.FinishedAt.IsZero()) {
    facts.push_back(
        {"Length of the test", text::Seconds(text::SecondsBetween(r.StartedAt, r.FinishedAt))});
  }
  facts.push_back({"Platform", OrNotRecorded(r.Platform)});
  if (!r.ConnectionType.empty()) facts.push_back({"Connection type", r.ConnectionType});
  std::string adapter = OrNotRecorded(n.AdapterName);
  // An index of 0 counts as unknown and is not shown, nor is an index without an adapter name to
  // attach it to.
  if (!n.AdapterName.empty() && n.AdapterIndex != 0) {
    adapter += " (index " + std::to_string(n.AdapterIndex) + ")";
  }
  facts.push_back({"Network adapter", adapter});
  facts.push_back({"Local address", OrNotRecorded(n.LocalIPv4)});
  // The gateway and the DNS servers say "none found" where other fields say "not recorded",
  // because an empty value here is presented as the outcome of looking for them.
  facts.push_back({"Default gateway", n.Gateway.empty() ? "none found" : n.Gateway});
  facts.push_back(
      {"DNS servers", n.DNSServers.empty() ? "none found" : base::Join(n.DNSServers, ", ")});
  // This row is fixed text that depends on no field of the report; it tells the reader that the
  // address was not simply forgotten.
  facts.push_back({"Public address", "not recorded by the agent"});
  if (!n.Error.empty()) facts.push_back({"Network discovery failed", n.Error});
  w.Facts(facts);
  w.Close("section");
}

// Builds the steps from what the report holds, so a measurement without data mostly leaves no step
// behind. The profile, the network step and the closing sentence are always present, which means
// the list is never empty.
void Method(html::Writer& w, const model::Report& r) {
  w.Open("section", "", "method");
  w.Element("h2", "How it was measured");
  const auto& c = r.Config;
  std::vector<std::string> steps;
  std::string profile = "Profile " + OrNotRecorded(c.Profile) + ".";
  if (c.Timeout.count() > 0) {
    profile +=
        " Each operation had a time limit of " + text::Seconds(base::ToSeconds(c.Timeout)) + ".";
  }
  steps.push_back(profile);
  steps.push_back(
      "Network: the adapter, default gateway and DNS servers this computer was configured with.");
  // Sent pings are described as a step; otherwise a recorded reason produces the explanation of
  // what was used instead. With neither, the gateway is not mentioned here at all.
  if (r.PingStats.Sent > 0) {
    steps.push_back(
        "Gateway: " + std::to_string(r.PingStats.Sent) +
        " echo requests (ping) to the default gateway, for the local part of the line.");
  } else if (!r.PingStats.NotMeasured.empty()) {
    steps.push_back(
        "Gateway: no echo request (ping) could be sent, as this program was not permitted to; "
        "the router was judged by the traffic that went through it, its answers to name lookups "
        "and the traceroute instead.");
  }
  if (!r.DNS.empty()) {
    std::vector<std::string> names;
    std::map<std::string, int> counts;
    for (const auto& d : r.DNS) {
      // A resolver labelled with its own server text is named once; otherwise the server follows
      // the label in brackets. The key also separates two servers that share a label.
      std::string key = d.Target.Label == d.Target.Server
                            ? d.Target.Label
                            : d.Target.Label + " (" + d.Target.Server + ")";
      // The old count is 0 only at the first sight of a key, so names keeps the order of the
      // report, which the sorted map would lose. Lookups through B, A, B give the names B, A with
      // counts 2 and 1.
      if (counts[key]++ == 0) names.push_back(key);
    }
    std::vector<std::string> each;
    for (const auto& name : names) each.push_back(name + ": " + std::to_string(counts[name]));
    steps.push_back("DNS: timed lookups of " + OrNotRecorded(c.DNSName) +
                    " through each resolver (" + base::Join(each, "; ") + ").");
  }
  // The list of measurements wins when it has entries. Otherwise the single record counts as 1 if
  // its URL is filled and 0 if not, by converting the bool to a number; the TCP count works the
  // same way. Adding both would count a run twice.
  size_t https = r.HTTPMeasurements.empty() ? !r.HTTP.URL.empty() : r.HTTPMeasurements.size();
  size_t tcp = r.TCPMeasurements.empty() ? !r.TCP.Target.empty() : r.TCPMeasurements.size();
  if (https + tcp > 0) {
    steps.push_back("Websites: " + std::to_string(tcp) + " timed TCP connects and " +
                    std::to_string(https) +
                    " HTTPS requests, each split into name lookup, connect, TLS handshake, first "
                    "byte and total.");
  }
  if (!r.RegionalProbes.empty()) {
    steps.push_back(
        "Measurement server: before any transfer, each controlled server's API (health, metadata, "
        "capabilities) is checked against the identity configured for it; only a trusted server "
        "is measured.");
  }
  const auto& l = r.LoadedLatency;
  // One positive duration is enough for the step. LoadDuration is printed twice because it applies
  // to the download and the upload separately.
  if (c.BaselineDuration.count() > 0 || c.LoadDuration.count() > 0) {
    std::string target = l.Idle.Target.empty() ? "the measurement server" : l.Idle.Target;
    steps.push_back("Latency under load: pings to " + target + " for " +
                    text::Seconds(base::ToSeconds(c.BaselineDuration)) +
                    " with the line idle, then " + text::Seconds(base::ToSeconds(c.LoadDuration)) +
                    " during a download and " + text::Seconds(base::ToSeconds(c.LoadDuration)) +
                    " during an upload.");
  }
  if (!r.Throughput.DownloadRuns.empty() || !r.Throughput.UploadRuns.empty()) {
    const auto& k = c.ThroughputCriteria;
    // A budget of 0 or less is treated as none, and the sentence is left out instead of stating a
    // limit of zero.
    std::string budget =
        c.MaxBytes > 0 ? " The byte budget was " + text::Bytes(c.MaxBytes) + " per direction." : "";
    // The limits are read from the report's configuration, so the text follows the criteria stored
    // with the run. The wording carries the logic: the hard minimum is always required, and on top
    // of it either the payload or the duration must be reached.
    steps.push_back(
        "Throughput: the transfers of those download and upload loads, in growing sizes; the first "
        "small ones only calibrate. A transfer counts toward the sustained figures when it moved "
        "at least " +
        text::Count(k.HardMinimumBytes) + " bytes and either at least " +
        text::Count(k.MinimumPayloadBytes) + " bytes or for at least " +
        text::Fixed(k.MinimumDurationMS, 0) +
        " ms. The sustained median is the median rate of the counted transfers; the sustained "
        "weighted rate is their bytes over their time." +
        budget);
  }
  size_t traces = r.Traces.empty() ? !r.Trace.Target.empty() : r.Traces.size();
  // A probe's own traceroute is kept apart from the general ones and adds 1 when it has a target,
  // so two general traces and one probe trace are stated as 3.
  for (const auto& p : r.RegionalProbes) traces += !p.Traceroute.Target.empty();
  if (traces > 0) {
    steps.push_back("Path: " + std::to_string(traces) +
                    " traceroute(s), with the latency jumps between hops the agent recorded.");
  }
  steps.push_back("A step that could not run says so, and why, under Measurements.");
  w.List(steps);
  // This note names the values that the document computes itself. It must be extended whenever a
  // section starts to derive another figure, or the claim that the rest is quoted stops being
  // true.
  w.Element("p",
            "Every figure is quoted from the report and rounded for reading; the JSON report holds "
            "them in full. Computed for this document only: a traceroute hop's median (the median "
            "of its reply times), the seconds on the latency chart (counted from the first ping of "
            "the latency phases), the length of the test and of each phase, and the share of the "
            "plan speed (the sustained median divided by the plan speed).",
            "note");
  w.Close("section");
}

// The validation checks a trusted server passed, with the values checked.
std::vector<std::string> ChecksPassed(const model::Report& r, const model::RegionalProbeResult& p) {
  // Nothing is tested again here: the sentences state the outcome of a validation that already
  // succeeded, so the function may be called only for a probe whose Validation.Trusted is set, as
  // Server does.
  const auto& v = p.Validation;
  const auto& id = v.Meta.Identity;
  std::vector<std::string> checks = {
      "The health endpoint answered status \"" + v.Health.Status + "\".",
      "API version " + v.Meta.APIVersion + " on health, metadata and capabilities, as expected.",
      "Probe identity \"" + id.ProbeID + "\" in health and metadata matches the configured probe.",
      "The server's identity is enabled."};
  // Expectations live in the configured target, not in the probe's result. If the target is not
  // found, the list ends with the general checks above; an expectation left empty was not
  // configured, so it is not claimed as passed.
  if (const model::Target* t = FindTarget(r, p.TargetID)) {
    if (!t->ExpectedRegion.empty()) checks.push_back("Region " + id.Region + " as configured.");
    if (!t->ExpectedCountry.empty()) checks.push_back("Country " + id.Country + " as configured.");
    if (!t->ExpectedHostname.empty()) {
      checks.push_back("Public host name " + id.PublicHostname + " as configured.");
    }
    if (!t->ExpectedCapabilities.empty()) {
      checks.push_back("Offers the configured tests: " + base::Join(t->ExpectedCapabilities, ", ") +
                       ".");
    }
  }
  return checks;
}

void Server(html::Writer& w, const model::Report& r) {
  w.Open("section", "", "probe");
  w.Element("h2", "Measurement server");
  // Without probes the section ends early, after closing its element, so that the next section
  // does not end up nested inside this one.
  if (r.RegionalProbes.empty()) {
    // The run's own account (a configured probe disabled or missing, and
    // what carried the load instead) says more than "none configured".
    if (r.ProbeNote.empty()) {
      NotMeasured(w, NoServerReason(r));
    } else {
      w.Element("p", r.ProbeNote, "missing");
    }
    w.Close("section");
    return;
  }
  // Remembers across the loop whether at least one server passed, which decides whether the
  // closing remark is needed.
  bool trusted = false;
  for (const auto& p : r.RegionalProbes) {
    const auto& v = p.Validation;
    const auto& id = v.Meta.Identity;
    w.Element("h3", ServerName(p));
    if (v.Trusted) {
      trusted = true;
      w.Element("p", "Trusted: every validation check passed at " + text::When(v.CheckedAt) + ".");
      std::string provider = id.Provider;
      if (!id.ProviderRegion.empty()) provider += " (" + id.ProviderRegion + ")";
      w.Facts({{"Probe id", id.ProbeID},
               {"Name", id.DisplayName},
               {"City", OrNotRecorded(id.City)},
               {"Region", id.Region},
               {"Country", id.Country},
               {"Operated by", OrNotRecorded(provider)},
               {"Host", id.PublicHostname},
               {"API version", v.Meta.APIVersion},
               {"Server software", OrNotRecorded(id.SoftwareVersion)},
               {"Tests offered", base::Join(v.Capabilities.Tests, ", ")}});
      w.Element("h4", "Checks passed");
      w.List(ChecksPassed(r, p));
    } else {
      // An untrusted server is described by how it was configured, not by the identity it
      // reported, since that identity did not pass the checks.
      w.Element("p", "Not trusted: no figure in this document comes from this server.", "bad");
      Facts facts = {{"Configured as", p.TargetID + (p.Region.empty() ? "" : ", " + p.Region) +
                                           (p.Country.empty() ? "" : ", " + p.Country)}};
      if (!v.Warnings.empty())
        facts.push_back({"Checks that failed", base::Join(v.Warnings, "\n")});
      // The error is often one of the warnings already; it gets its own row only when no warning
      // has exactly the same text.
      if (!p.Error.empty() &&
          std::find(v.Warnings.begin(), v.Warnings.end(), p.Error) == v.Warnings.end())
        facts.push_back({"Error", p.Error});
      w.Facts(facts);
    }
  }
  if (!trusted) {
    w.Element("p",
              r.ProbeNote.empty() ? "No measurement server was trusted in this run." : r.ProbeNote,
              "missing");
  }
  w.Close("section");
}

// Compares only against a plan speed that the user marked as fixed and gave for at least one
// direction. Otherwise the section still appears, with the reason why there is no comparison.
void Plan(html::Writer& w, const model::Report& r) {
  w.Open("section", "", "plan");
  w.Element("h2", "Compared with the plan speed");
  const auto& c = r.Config;
  bool fixed = c.ExpectedSpeedMode == "fixed";
  if (!fixed || (c.ExpectedDownloadMbps <= 0 && c.ExpectedUploadMbps <= 0)) {
    // The order of the tests matters: a variable plan is named first, then a fixed one without a
    // figure, and what remains is a plan speed that was never set.
    std::string why = !fixed && c.ExpectedSpeedMode == "variable"
                          ? "the user described the plan's speed as variable"
                      : fixed ? "the plan speed was set as fixed, but without a figure"
                              : "the user has not set the plan's speed";
    w.Element("p", "No comparison: " + why + ".", "missing");
    w.Close("section");
    return;
  }
  w.Element("p", "The user set a fixed plan speed.");
  std::vector<html::Row> rows;
  // Handles one direction and appends one row in each case, so both directions show up even if
  // only one was set. Leaving early on a plan of 0 or less also keeps the division below from
  // dividing by zero.
  auto row = [&](const char* name, double plan, const model::ThroughputStats& s) {
    if (plan <= 0) {
      rows.push_back({name, "not set", "", ""});
      return;
    }
    // Without qualifying transfers there is no median to compare, and a share of 0 percent would
    // read as a dead line, so the cell says "not measured".
    if (s.QualifyingSamples == 0) {
      rows.push_back({name, {text::Mbps(plan), "num"}, {"not measured", "missing"}, ""});
      return;
    }
    // With a plan of 200 and a sustained median of 150 the share is 150 / 200 * 100 = 75 percent.
    // A line faster than its plan gives more than 100; the value is not capped.
    rows.push_back({name,
                    {text::Mbps(plan), "num"},
                    {text::Mbps(s.SustainedMedianMbps), "num"},
                    {text::Percent(s.SustainedMedianMbps / plan * 100), "num"}});
  };
  row("Download", c.ExpectedDownloadMbps, r.Throughput.Download);
  row("Upload", c.ExpectedUploadMbps, r.Throughput.Upload);
  w.Table({"Direction", "Plan", "Measured (sustained median)", "Share of plan"}, rows);
  w.Close("section");
}

void Quality(html::Writer& w, const model::Report& r) {
  w.Open("section", "", "quality");
  w.Element("h2", "Test quality");
  const auto& t = r.TestContamination;
  Facts facts = {{"Other traffic on this computer", OrNotRecorded(t.State)},
                 {"Confidence", OrNotRecorded(t.Confidence)}};
  if (!t.Reasons.empty()) facts.push_back({"Why", base::Join(t.Reasons, "\n")});
  if (!t.Evidence.empty()) facts.push_back({"Evidence", base::Join(t.Evidence, "\n")});
  const auto& pre = r.PreTestTraffic;
  // An error takes precedence over any figures. Without an error, an unset start time means that
  // no sample was taken, and the row is left out.
  if (!pre.Error.empty()) {
    facts.push_back({"Traffic before the test", "not measured: " + pre.Error});
  } else if (!pre.StartedAt.IsZero()) {
    facts.push_back({"Traffic before the test",
                     "receive " + text::Mbps(pre.ReceiveMbps) + ", transmit " +
                         text::Mbps(pre.TransmitMbps) + " over " +
                         text::Seconds(text::SecondsBetween(pre.StartedAt, pre.FinishedAt)) +
                         " on " + OrNotRecorded(pre.AdapterName)});
  }
  std::string status = OrNotRecorded(r.CompletionStatus);
  if (!r.IncompleteReason.empty()) status += " (" + r.IncompleteReason + ")";
  facts.push_back({"Completion", status});
  if (!r.UnavailableCapabilities.empty()) {
    facts.push_back(
        {"Measurements this computer could not make", base::Join(r.UnavailableCapabilities, ", ")});
  }
  w.Facts(facts);

  w.Element("h3", "Traffic accounting");
  // Accounting may be absent, and it is dereferenced only in the other branch. The section goes on
  // either way, so its closing call stays shared.
  if (!t.Accounting) {
    NotMeasured(w, "the report holds no count of the adapter's bytes during the test");
  } else {
    const auto& a = *t.Accounting;
    w.Element("p", "The adapter's byte counters over " + text::Seconds(a.IntervalMS / 1000) +
                       " of the test, against the bytes the test itself moved.");
    w.Table({"Direction", "Adapter counted", "The test's own", "Unattributed", "Unattributed rate"},
            {{"Receive",
              {text::Count(a.ObservedReceiveBytes), "num"},
              {text::Count(a.KestrovanExpectedReceiveBytes), "num"},
              {text::Count(a.UnattributedReceiveBytes), "num"},
              {text::Mbps(a.UnattributedReceiveMbps), "num"}},
             {"Transmit",
              {text::Count(a.ObservedTransmitBytes), "num"},
              {text::Count(a.KestrovanExpectedTransmitBytes), "num"},
              {text::Count(a.UnattributedTransmitBytes), "num"},
              {text::Mbps(a.UnattributedTransmitMbps), "num"}}});
    Facts notes = {{"Confidence", OrNotRecorded(a.Confidence)}};
    if (!a.Caveat.empty()) notes.push_back({"Caveat", a.Caveat});
    w.Facts(notes);
  }
  w.Close("section");
}

// Takes the hash as text instead of computing it again, so the value here and the one in the page
// header are the same string.
void Identity(html::Writer& w, const model::Report& r, std::string_view bytes,
              const std::string& sha) {
  w.Open("section", "", "identity");
  w.Element("h2", "Report identity");
  // Two versions can differ here: "Measured by" comes from the report, while "This document made
  // by" is the version of the running program, which may be rendering a report saved by another
  // one.
  w.Facts({{"Report SHA-256", sha},
           {"Report size", text::Count(static_cast<uint64_t>(bytes.size())) + " bytes"},
           {"Measured by", "Kestrovan " + OrNotRecorded(r.AgentVersion)},
           {"Measurement records", OrNotRecorded(r.MeasurementSchemaVersion)},
           {"Diagnostic rules", OrNotRecorded(r.DiagnosticAlgorithmVersion)},
           {"Report format", std::to_string(r.SchemaVersion)},
           {"This document made by", std::string("Kestrovan ") + model::kAgentVersion}});
  w.Element("p",
            "The JSON report the user sends with this document is the same measurement when its "
            "SHA-256 equals the value above (sha256sum FILE on Linux, certutil -hashfile FILE "
            "SHA256 on Windows).",
            "note");
  w.Close("section");
}

}  // namespace

// Callers pass a phrase without a final full stop, because the stop is added here: "no target was
// set" becomes "Not measured: no target was set."
void NotMeasured(html::Writer& w, const std::string& why) {
  w.Element("p", "Not measured: " + why + ".", "missing");
}

// An empty id finds nothing, even if a target has an empty ID itself. The first match wins, and
// the pointer refers into the report, so it must not outlive it.
const model::Target* FindTarget(const model::Report& r, const std::string& id) {
  if (id.empty()) return nullptr;
  for (const auto& t : r.TargetsUsed) {
    if (t.ID == id) return &t;
  }
  return nullptr;
}

// Falls back from the display name to the target id and then to fixed words, so the result is
// never empty and can serve as a heading.
std::string ServerName(const model::RegionalProbeResult& p) {
  if (!p.DisplayName.empty()) return p.DisplayName;
  return p.TargetID.empty() ? "unnamed server" : p.TargetID;
}

// An empty result means that the report records no obstacle to ping, so callers must test for it
// before using the text in a sentence.
std::string PingNotPermitted(const model::Report& r) {
  std::string reason, remedy;
  for (const auto& u : r.UnavailableReasons) {
    // Only the first ICMP entry is used, with its reason and remedy taken together.
    if (u.Capability == "ICMP") {
      reason = u.Reason;
      remedy = u.Remedy;
      break;
    }
  }
  if (reason.empty()) {
    // Without a stated reason, the ping statistics are asked: the gateway's first, then those of
    // the idle phase. The first one that is not empty is kept.
    for (const auto* s : {&r.PingStats, &r.LoadedLatency.Idle.Statistics}) {
      if (reason.empty()) reason = s->NotMeasured;
    }
  }
  if (reason.empty()) return "";
  // A reason "no rights" with the remedy "run as root" gives "ping was not permitted for this
  // program (no rights); to allow it: run as root". There is no final stop, which suits
  // NotMeasured.
  return "ping was not permitted for this program (" + reason + ")" +
         (remedy.empty() ? "" : "; to allow it: " + remedy);
}

// Returns an empty text as soon as one probe is trusted, since there is then nothing to explain;
// one good server outweighs any number of failed ones.
std::string NoServerReason(const model::Report& r) {
  if (r.RegionalProbes.empty()) return "no controlled measurement server was configured";
  for (const auto& p : r.RegionalProbes) {
    if (p.Validation.Trusted) return "";
  }
  // Only the first probe is named, even if several failed. Its error is preferred, then its first
  // warning; with neither, the sentence ends after "not trusted".
  const auto& p = r.RegionalProbes.front();
  std::string why = p.Error;
  if (why.empty() && !p.Validation.Warnings.empty()) why = p.Validation.Warnings.front();
  return "the measurement server " + ServerName(p) + " was not trusted" +
         (why.empty() ? "" : ": " + why);
}

// The caller must pass the bytes that the report was decoded from. They are not compared with it
// here, and a mismatch would give a hash that does not belong to the figures shown.
std::string Render(const model::Report& r, std::string_view report_file_bytes) {
  std::string sha = Sha256Hex(report_file_bytes);
  html::Writer w;
  // Raw is used in this function for fixed markup only; text taken from the report goes through
  // Element or the section functions. The policy allows inline styles because kStyle is embedded
  // below, and data images for embedded pictures.
  w.Raw(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
      "'unsafe-inline'; img-src data:\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
  w.Element("title", "Internet line evidence, " + text::When(r.StartedAt));
  w.Raw(std::string("<style>") + kStyle + "</style>\n</head>\n<body>\n");

  w.Open("header");
  w.Element("p", "Kestrovan", "brand");
  w.Element("h1", "Internet line evidence");
  w.Element("p", "Measured " + text::When(r.StartedAt) + " by Kestrovan " +
                     OrNotRecorded(r.AgentVersion) + ". Report SHA-256 " + sha + ".");
  w.Close("header");

  // The verdict leads and the proof follows. Moving Quality ahead of Verdict would break the
  // reference to "Test quality below".
  Verdict(w, r);
  WhenWhere(w, r);
  Method(w, r);
  Server(w, r);
  Measurements(w, r);
  Plan(w, r);
  Quality(w, r);
  Identity(w, r, report_file_bytes, sha);
  w.Raw("</body>\n</html>\n");
  return w.Take();
}

std::string DefaultPath(const std::string& report_path) {
  constexpr std::string_view kEnding = ".json";
  size_t n = report_path.size();
  // The ending must follow a name, not stand alone after a separator.
  if (n > kEnding.size() && base::AsciiEqualFold(report_path.substr(n - kEnding.size()), kEnding)) {
    // The length test above is strict, so a character before the ending exists. For "report.json"
    // n is 11 and the index is 5, the "t", which gives "report-evidence.html"; for "dir/.json" it
    // is the slash, so the whole path is kept and the suffix appended.
    char before = report_path[n - kEnding.size() - 1];
    if (before != '/' && before != '\\') {
      return report_path.substr(0, n - kEnding.size()) + "-evidence.html";
    }
  }
  return report_path + "-evidence.html";
}

}  // namespace kestrovan::evidence
