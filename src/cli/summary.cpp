#include "cli/summary.h"

#include <string>

#include "base/format.h"
#include "consumer/consumer.h"

namespace kestrovan::cli {

void PrintSummary(FILE* out, const model::Report& r) {
  auto line = [out](const std::string& label, const std::string& text) {
    std::fprintf(out, "%-12s %s\n", (label + ":").c_str(), text.c_str());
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
  line("Gateway", p.Sent == 0
                      ? "not measured"
                      : base::Format("%d/%d replies, median %.1f ms, jitter %.1f ms, loss %.1f%%",
                                     p.Received, p.Sent, p.MedianMS, p.JitterMS, p.LossPercent));
  int dns_ok = 0;
  double dns_total = 0;
  for (const auto& d : r.DNS) {
    if (d.Error.empty()) {
      ++dns_ok;
      dns_total += d.DurationMS;
    }
  }
  line("DNS", r.DNS.empty() ? "not measured"
                            : base::Format("%d/%d lookups answered, mean %.1f ms", dns_ok,
                                           static_cast<int64_t>(r.DNS.size()),
                                           dns_ok ? dns_total / dns_ok : 0.0));
  line("Web", r.HTTPMeasurements.empty()
                  ? "not measured"
                  : base::Format("%d HTTPS timings, first: %s first byte %.1f ms",
                                 static_cast<int64_t>(r.HTTPMeasurements.size()), r.HTTP.URL,
                                 r.HTTP.TTFBMS));
  const auto& t = r.Throughput;
  line("Throughput", t.TotalBytes == 0
                         ? "not measured"
                         : base::Format("download %.1f Mbps, upload %.1f Mbps (%d bytes moved)",
                                        t.Download.SustainedMedianMbps,
                                        t.Upload.SustainedMedianMbps, t.TotalBytes));
  if (!r.HealthScores.Version.empty()) {
    line("Score", base::Format("%d/100 overall", r.HealthScores.OverallInternetHealth));
  }
  if (r.Diagnoses.empty()) {
    line("Diagnoses", "none");
  } else {
    for (const auto& d : r.Diagnoses) {
      line("Diagnosis", base::Format("[%s] %s: %s", d.Severity, d.Code, d.Summary));
    }
  }

  // The verdict as the user-facing presentation puts it. Without scores the
  // report was never analysed, and a headline would only mislead.
  if (r.HealthScores.Version.empty()) {
    line("Verdict", "not analysed");
    return;
  }
  auto v = consumer::FromReport(r);
  std::fprintf(out, "\n%s\n", v.Headline.c_str());
  std::fprintf(out, "%-16s %s\n",
               "Score:", base::Format("%d/100 (%s)", v.Score, v.OverallState).c_str());
  std::fprintf(out, "%-16s %s\n", "What happened:", v.Summary.c_str());
  std::fprintf(out, "%-16s %s\n", "What you can do:", v.Recommended.c_str());
  std::fprintf(out, "%-16s %s\n", "Who to contact:", v.Contact.c_str());
}

}  // namespace kestrovan::cli
