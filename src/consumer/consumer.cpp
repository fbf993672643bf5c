#include "consumer/consumer.h"
#include "consumer/consumer_internal.h"

#include <cctype>
#include <limits>

#include "base/format.h"
#include "base/strings.h"

namespace kestrovan::consumer {
namespace {

bool Contains(const std::string& s, const char* part) {
  return s.find(part) != std::string::npos;
}

std::string availability(const model::PingStats& gateway) {
  return gateway.Received > 0 ? "MEASURED" : "MEASUREMENT_UNAVAILABLE";
}

std::string throughputAvailability(const model::Report& r) {
  return r.Throughput.Download.SustainedMedianMbps != 0 ||
                 r.Throughput.Upload.SustainedMedianMbps != 0
             ? "MEASURED"
             : "MEASUREMENT_UNAVAILABLE";
}

std::string webAvailability(const model::Report& r) {
  return !r.HTTPMeasurements.empty() || !r.HTTP.URL.empty() ? "MEASURED"
                                                            : "MEASUREMENT_UNAVAILABLE";
}

bool contaminated(const std::string& state) {
  return state == "POSSIBLY_CONTAMINATED" || state == "CONTAMINATED";
}

bool healthy(const model::RegionalProbeResult& p) {
  return p.TCP.Error.empty() && p.HTTP.Error.empty();
}

// Outages whose advice the general rules below would get wrong.
const char* outageContact(const std::string& code) {
  if (code == "INTERNET_UNREACHABLE") {
    return "Contact your Internet provider and share the Kestrovan report: the connection is "
           "down beyond your router.";
  }
  if (code == "CAPTIVE_PORTAL") {
    return "Sign in on the network's page first. If there is none, ask whoever runs this network "
           "(hotel, venue or office).";
  }
  if (code == "SYSTEM_DNS_FAILURE") {
    return "Change the DNS servers yourself, or ask your Internet provider or IT support to fix "
           "the configured ones.";
  }
  if (code == "GATEWAY_ECHO_BLOCKED") return "No one: this is how your router is set up.";
  return nullptr;
}

// Diagnoses that say something does not work at all, rather than how well.
bool isOutage(const model::Diagnosis& d) {
  static const char* const codes[] = {
      "NO_NETWORK_CONNECTION", "GATEWAY_UNREACHABLE", "INTERNET_UNREACHABLE", "CAPTIVE_PORTAL",
      "DNS_FAILURE",           "SYSTEM_DNS_FAILURE",  "WEBSITE_UNREACHABLE"};
  for (const char* c : codes) {
    if (d.Code == c) return d.Severity == "POOR" || d.Severity == "CRITICAL";
  }
  return false;
}

// Categories that judge the line itself rather than one website or the
// test's own conditions.
bool isLine(const model::Diagnosis& d) {
  static const char* const categories[] = {"LOCAL_NETWORK", "DNS",     "PACKET_LOSS", "LATENCY",
                                           "STABILITY",     "ROUTING", "REGIONAL"};
  for (const char* c : categories) {
    if (d.Category == c) return true;
  }
  return false;
}

std::string whoToContact(const model::Diagnosis& d) {
  if (const char* text = outageContact(d.Code)) return text;
  std::string key = base::AsciiLower(d.Code + " " + d.Category);
  if (Contains(key, "local")) return "Check your Wi-Fi, router or local network first.";
  if (Contains(key, "website") || Contains(key, "web_performance") ||
      Contains(key, "destination")) {
    return "Your connection may be healthy. Contact the website or service provider if only this "
           "service remains slow.";
  }
  if (!Contains(key, "regional") && !Contains(key, "routing") && !Contains(key, "upstream")) {
    return "Repeat the test. If the problem persists, share the report with your Internet "
           "provider or IT support.";
  }
  return "If the problem repeats, contact your Internet provider and share the Kestrovan report.";
}

}  // namespace

std::string State(int64_t score) {
  if (score >= 90) return "EXCELLENT";
  if (score >= 80) return "GOOD";
  if (score >= 65) return "FAIR";
  if (score < 40) return "CRITICAL";
  return "POOR";
}

std::string headline(const std::string& state) {
  if (state == "EXCELLENT" || state == "GOOD") return "YOUR INTERNET LOOKS GOOD";
  if (state == "FAIR") return "YOUR INTERNET NEEDS ATTENTION";
  return "A PROBLEM WAS FOUND";
}

Category category(const std::string& name, int64_t score, const std::string& status) {
  if (status == "MEASUREMENT_UNAVAILABLE" || status == "MEASUREMENT_ERROR") {
    return {name, "UNKNOWN", score, status};
  }
  return {name, State(score), score, "MEASURED"};
}

int64_t average(const std::vector<int64_t>& values) {
  if (values.empty()) return 0;
  // Stored scores are 0..100; a hand-edited report may hold anything, so
  // the sum saturates rather than overflows.
  int64_t sum = 0;
  for (int64_t v : values) {
    if (v > 0 && sum > std::numeric_limits<int64_t>::max() - v) {
      sum = std::numeric_limits<int64_t>::max();
    } else if (v < 0 && sum < std::numeric_limits<int64_t>::min() - v) {
      sum = std::numeric_limits<int64_t>::min();
    } else {
      sum += v;
    }
  }
  return sum / static_cast<int64_t>(values.size());
}

const model::Diagnosis* LineBreak(const std::vector<model::Diagnosis>& diagnoses) {
  for (const auto& d : diagnoses) {
    if (isOutage(d)) return &d;
  }
  for (const auto& d : diagnoses) {
    if (isLine(d) && d.Severity == "CRITICAL") return &d;
  }
  return nullptr;
}

Card DiagnosisCard(const model::Diagnosis& d) {
  Card c;
  c.WhatHappened = d.Summary;
  c.LikelyCause = d.TechnicalExplanation.empty()
                      ? "There is not yet enough evidence to name one cause."
                      : d.TechnicalExplanation;
  for (size_t i = 0; i < d.RecommendedNextChecks.size(); ++i) {
    if (i > 0) c.WhatYouCanDo += ' ';
    c.WhatYouCanDo += d.RecommendedNextChecks[i];
  }
  if (c.WhatYouCanDo.empty()) c.WhatYouCanDo = "Repeat the test while the problem is happening.";
  c.WhoToContact = whoToContact(d);
  c.Proof = d.Evidence;
  return c;
}

bool IsFinding(const model::Diagnosis& d) {
  return d.Code != "LOCAL_NETWORK_HEALTHY" && d.Code != "THROUGHPUT_CONFIDENCE_REDUCED";
}

Proof proof(const model::Report& r) {
  Proof p;
  const auto& g = r.PingStats;
  p.Gateway = base::Format("Local gateway %s: latency %.1f ms, jitter %.1f ms, replies %d/%d",
                           r.Network.Gateway, g.MedianMS, g.JitterMS, g.Received, g.Sent);
  p.Throughput = base::Format("Download %.1f Mbps, upload %.1f Mbps",
                              r.Throughput.Download.SustainedMedianMbps,
                              r.Throughput.Upload.SustainedMedianMbps);
  if (!r.ProbeNote.empty()) {
    p.Probe = r.ProbeNote;
  } else if (!r.RegionalProbes.empty()) {
    const auto& first = r.RegionalProbes.front();
    const auto& s = first.Latency.Statistics;
    p.Probe = base::Format("%s: latency %.1f ms, jitter %.1f ms, transfers %s", first.DisplayName,
                           s.MedianMS, s.JitterMS, healthy(first) ? "healthy" : "needs attention");
  }
  for (const auto& m : r.HTTPMeasurements) {
    p.Websites.push_back(base::Format(
        "%s: DNS %.1f ms, connection %.1f ms, security %.1f ms, first response %.1f ms, total "
        "%.1f ms",
        m.Hostname, m.DNSMS, m.TCPConnectMS, m.TLSHandshakeMS, m.TTFBMS, m.TotalMS));
  }
  return p;
}

Presentation FromReport(const model::Report& r) {
  Presentation out;
  const auto& hs = r.HealthScores;
  out.Score = hs.OverallInternetHealth;
  out.OverallState = State(out.Score);
  out.Headline = headline(out.OverallState);

  out.Categories = {
      category("LOCAL NETWORK", hs.LocalNetwork, availability(r.PingStats)),
      category("INTERNET CONNECTION", average({hs.Latency, hs.Stability, hs.LoadedLatency}),
               hs.StabilityStatus),
      category("SPEED", hs.Throughput, throughputAvailability(r)),
      category("WEBSITES / SERVICES", hs.WebPerformance, webAvailability(r)),
  };

  out.Summary = "Your local network and Internet checks completed.";
  out.Recommended = "If the problem continues, run the test again while it is happening.";
  out.Contact = "No fault report is recommended yet. Repeat the test if the problem continues.";

  if (contaminated(r.TestContamination.State)) {
    Card c;
    c.WhatHappened = "Other Internet activity was detected during this test.";
    c.LikelyCause =
        "Other traffic can make the measured speed look lower than the full capacity of your "
        "connection.";
    c.WhatYouCanDo =
        "Stop large downloads, cloud sync, game updates or video streaming and run the test "
        "again.";
    c.WhoToContact =
        "Do not contact your Internet provider yet. Repeat the test on a quiet network first.";
    c.Proof = r.TestContamination.Evidence;
    out.Summary = c.WhatHappened;
    out.Recommended = c.WhatYouCanDo;
    out.Contact = c.WhoToContact;
    out.Contamination = std::move(c);
  }

  for (const auto& d : r.Diagnoses) {
    if (!IsFinding(d)) continue;
    out.Cards.push_back(DiagnosisCard(d));
    if (!out.Contamination && out.Cards.size() == 1) {
      out.Summary = out.Cards[0].WhatHappened;
      out.Recommended = out.Cards[0].WhatYouCanDo;
      out.Contact = out.Cards[0].WhoToContact;
    }
  }

  // A line that does not work is not "good" because the parts that could
  // not be measured scored full marks; the break speaks first, before
  // any doubt about background traffic.
  if (const model::Diagnosis* d = LineBreak(r.Diagnoses)) {
    std::string worst = d->Severity == "CRITICAL" ? "CRITICAL" : "POOR";
    if (!(out.OverallState == "CRITICAL" && worst == "POOR")) out.OverallState = worst;
    out.Headline = headline(out.OverallState);
    Card c = DiagnosisCard(*d);
    out.Summary = c.WhatHappened;
    out.Recommended = c.WhatYouCanDo;
    out.Contact = c.WhoToContact;
  }
  out.Proof = proof(r);
  return out;
}

}  // namespace kestrovan::consumer
