/*
 * Turns saved or fresh reports into terminal text and supplies the loading steps that commands
 * share. A report file is read, then decoded, and a failure at either step is printed under the
 * calling command's name. The summary walks a report from status through network, gateway,
 * lookups, web and throughput to the diagnoses, telling apart what was not measured, what failed
 * and what gave figures. It closes with the verdict derived by the consumer code, which appears
 * only for a report that carries scores.
 */
#include "cli/summary.h"

#include <string>

#include "app/app.h"
#include "base/format.h"
#include "cli/args.h"
#include "cli/text.h"
#include "consumer/consumer.h"
#include "desktop/reports.h"
#include "model/model.h"
#include "service/events.h"

namespace kestrovan::cli {

// On false the error is already printed, and neither output has been written; the caller only has
// to choose its exit code. The bytes pointer may be null when the raw file content is not wanted.
bool LoadReport(const std::string& verb, const std::string& path, model::Report* out,
                std::string* bytes) {
  auto data = desktop::ReadReportFile(path);
  if (!data.ok()) {
    PrintError(verb, data.error().message());
    return false;
  }
  auto report = model::DecodeSavedReport(data.value());
  if (!report.ok()) {
    auto u = service::ReportInvalidError(report.error());
    PrintError(verb, Safe(base::Format("%s: %s (%s)", path, u.Message, u.Technical)));
    return false;
  }
  *out = std::move(report).value();
  // Moved out last, because decoding above still reads the same buffer.
  if (bytes) *bytes = std::move(data).value();
  return true;
}

// Builds a short-lived application object and has it take up its files before asking for the
// folder, so the answer comes from the same place as the application's own.
std::string ReportFolder() {
  app::App application;
  application.useFiles(base::Context::Background());
  return application.reportFolder();
}

namespace {

// Why no bytes moved, when a transfer or a probe was tried; empty when
// none was.
std::string ThroughputFailure(const model::Report& r) {
  // The first error found wins, downloads before uploads. An untrusted probe is consulted only
  // when no run recorded an error, as the reason transfers may never have started.
  for (const auto* runs : {&r.Throughput.DownloadRuns, &r.Throughput.UploadRuns}) {
    for (const auto& run : *runs) {
      if (!run.Error.empty()) return run.Error;
    }
  }
  for (const auto& probe : r.RegionalProbes) {
    if (!probe.Validation.Trusted) {
      return base::Format("probe %s was not trusted: %s", probe.DisplayName, probe.Error);
    }
  }
  return "";
}

// "download 93.4 Mbps", or "download not measured: WHY" when no transfer
// gave a capacity sample (a rate of 0.0 would read as a measured dead
// line).
std::string Direction(const char* name, const std::vector<model::ThroughputRun>& runs,
                      const model::ThroughputStats& stats) {
  if (runs.empty()) return base::Format("%s not measured", name);
  if (!stats.NotMeasured.empty()) {
    return base::Format("%s not measured: %s", name, stats.NotMeasured);
  }
  // A report written before the statistics said why.
  bool any_valid = false;
  std::string why;
  for (const auto& run : runs) {
    any_valid = any_valid || run.Valid;
    if (why.empty()) why = run.Error;
  }
  // One valid run is enough to pass this test. With none, the first recorded error explains it:
  // runs failing with "" and then "timeout" give "download failed: timeout".
  if (!any_valid) return base::Format("%s failed: %s", name, why.empty() ? "no data arrived" : why);
  // Both must be zero to count as unmeasured: a median without a sample count is still printed,
  // and so is a zero median backed by qualifying samples.
  if (stats.QualifyingSamples == 0 && stats.SustainedMedianMbps == 0) {
    return base::Format("%s not measured", name);
  }
  return base::Format("%s %.1f Mbps", name, stats.SustainedMedianMbps);
}

}  // namespace

std::string ScoreText(const consumer::Presentation& p) {
  // The score of what could still be measured on a dead line would read
  // as "so-so"; there is nothing to score.
  if (p.Verdict.LineDown) return "not scored: the line does not work";
  return base::Format("%d/100", p.Score);
}

// The code follows the words in brackets, as in "words [CODE]"; without a code no empty brackets
// appear.
std::string BreakText(const consumer::Verdict& v) {
  std::string words = consumer::BreakWords(v);
  return v.BreakCode.empty() ? words : words + " [" + v.BreakCode + "]";
}

// Writes to the stream it is given and leaves it open. Each section tests for missing data before
// it formats figures, so a zero that only means "not measured" is not shown as a result.
void PrintSummary(FILE* out, const model::Report& r) {
  // Almost every line carries texts of the report (names the network
  // handed out, error texts, URLs).
  auto line = [out](const std::string& label, const std::string& text) {
    // The colon is added before padding, so it hugs the label and the texts line up: "Status:" is
    // padded to 12 characters, which "Unavailable:" fills exactly.
    std::fprintf(out, "%-12s %s\n", (label + ":").c_str(), Safe(text).c_str());
  };
  line("Status",
       r.CompletionStatus + (r.IncompleteReason.empty() ? "" : " (" + r.IncompleteReason + ")"));
  line("Profile", r.Config.Profile.empty() ? "QUICK (default)" : r.Config.Profile);
  line("Started", r.StartedAt.RFC3339());

  const auto& n = r.Network;
  if (!n.Error.empty()) {
    line("Network", "discovery failed: " + n.Error);
  } else if (!n.AdapterName.empty()) {
    std::string dns;
    for (const auto& s : n.DNSServers) dns += (dns.empty() ? "" : ", ") + s;
    line("Network",
         base::Format("%s %s, gateway %s, DNS %s", n.AdapterName, n.LocalIPv4,
                      n.Gateway.empty() ? "none" : n.Gateway, dns.empty() ? "none" : dns));
  } else {
    line("Network", "not measured");
  }

  const auto& p = r.PingStats;
  // Nothing sent is ruled out before nothing received, otherwise a ping that never ran would be
  // reported as a gateway that did not answer.
  if (p.Sent == 0 && !p.NotMeasured.empty()) {
    line("Gateway", "not measured: " + p.NotMeasured);
  } else if (p.Sent == 0) {
    line("Gateway", "not measured");
  } else if (p.Received == 0) {
    line("Gateway", base::Format("failed: none of %d echo requests answered", p.Sent));
  } else {
    line("Gateway", base::Format("%d/%d replies, median %.1f ms, jitter %.1f ms, loss %.1f%%",
                                 p.Received, p.Sent, p.MedianMS, p.JitterMS, p.LossPercent));
  }

  int dns_ok = 0;
  double dns_total = 0;
  std::string dns_error;
  for (const auto& d : r.DNS) {
    // A lookup counts only with no error and response code 0. A resolver that replies with code 3
    // (no such name) is therefore a failure, described by its code because it has no error text.
    if (d.Error.empty() && d.RCode == 0) {
      ++dns_ok;
      dns_total += d.DurationMS;
    } else if (dns_error.empty()) {
      dns_error =
          d.Error.empty() ? base::Format("%s: answer code %d", d.Target.Label, d.RCode) : d.Error;
    }
  }
  if (r.DNS.empty()) {
    line("DNS", "not measured");
  } else if (dns_ok == 0) {
    line("DNS", base::Format("failed: no lookup answered (%s)", dns_error));
  } else {
    // The mean covers answered lookups only, and the branch above keeps the divisor from being
    // zero: answers in 10 and 20 ms plus one failure give "2/3 lookups answered, mean 15.0 ms".
    line("DNS", base::Format("%d/%d lookups answered, mean %.1f ms", dns_ok,
                             static_cast<int64_t>(r.DNS.size()), dns_total / dns_ok));
  }

  const model::HTTPMeasurement* first_ok = nullptr;
  int64_t web_ok = 0;
  for (const auto& m : r.HTTPMeasurements) {
    if (!m.Error.empty()) continue;
    ++web_ok;
    if (!first_ok) first_ok = &m;
  }
  if (r.HTTPMeasurements.empty()) {
    line("Web", "not measured");
  } else if (!first_ok) {
    // No measurement was free of errors here, so the first one has a text to show.
    line("Web", "failed: " + r.HTTPMeasurements.front().Error);
  } else {
    line("Web", base::Format("%d/%d HTTPS timings, first: %s first byte %.1f ms", web_ok,
                             static_cast<int64_t>(r.HTTPMeasurements.size()), first_ok->URL,
                             first_ok->TTFBMS));
  }

  // A note on the probe takes the place of the probe line. Without one, the first trusted probe is
  // named, and if none is trusted no line is printed.
  if (!r.ProbeNote.empty()) {
    line("Probe", r.ProbeNote);
  } else {
    for (const auto& probe : r.RegionalProbes) {
      if (!probe.Validation.Trusted) continue;
      line("Probe", base::Format("%s, validated and measured", probe.DisplayName));
      break;
    }
  }

  const auto& t = r.Throughput;
  if (t.TotalBytes > 0) {
    line("Throughput",
         base::Format("%s, %s (%d bytes moved)", Direction("download", t.DownloadRuns, t.Download),
                      Direction("upload", t.UploadRuns, t.Upload), t.TotalBytes));
  } else {
    std::string why = ThroughputFailure(r);
    line("Throughput", why.empty() ? "not measured" : "failed: " + why);
  }
  for (const auto& u : r.UnavailableReasons) {
    line("Unavailable", u.Capability + ": " + u.Reason);
    if (!u.Remedy.empty()) line("Remedy", u.Remedy);
  }
  // An empty score version marks a report that was not analysed; it suppresses both the score line
  // and the closing verdict.
  const bool analysed = !r.HealthScores.Version.empty();
  const consumer::Presentation v = consumer::FromReport(r);
  if (analysed) line("Score", ScoreText(v));
  if (r.Diagnoses.empty()) {
    line("Diagnoses", "none");
  } else {
    for (const auto& d : r.Diagnoses) {
      line("Diagnosis", base::Format("[%s] %s: %s", d.Severity, d.Code, d.Summary));
    }
  }

  // The verdict as the user-facing presentation puts it. Without scores the
  // report was never analysed, and a headline would only mislead.
  if (!analysed) {
    line("Verdict", "not analysed");
    return;
  }
  // This block bypasses the line helper for its wider labels ("What you can do:" takes all 16
  // characters), so each text has to go through Safe here.
  std::fprintf(out, "\n%s\n", Safe(v.Headline).c_str());
  std::fprintf(out, "%-16s %s\n", "Where:", Safe(BreakText(v.Verdict)).c_str());
  std::string score = ScoreText(v);
  // On a dead line the score text already says why there is no score, so the overall state is
  // added only to a real figure, as in "72/100 (state)".
  if (!v.Verdict.LineDown) score += " (" + v.OverallState + ")";
  std::fprintf(out, "%-16s %s\n", "Score:", Safe(score).c_str());
  std::fprintf(out, "%-16s %s\n", "What happened:", Safe(v.Summary).c_str());
  std::fprintf(out, "%-16s %s\n", "What you can do:", Safe(v.Recommended).c_str());
  std::fprintf(out, "%-16s %s\n", "Who to contact:", Safe(v.Contact).c_str());
}

}  // namespace kestrovan::cli
