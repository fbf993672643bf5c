/*
 * Turns a report into what a reader without technical knowledge is shown: a verdict, a headline,
 * category states, cards of advice and lines of proof. FromReport drives it: Judge picks the one
 * diagnosis that matters most, or falls back on the score, and the state, headline and advice
 * follow from that verdict. The small predicates at the top sort diagnoses into line, website and
 * outage, and Judge depends on them. Everything is computed from the report passed in, which is
 * not changed. Codes and categories are matched as exact strings for the most part, so a new code
 * needs a look at each table and list here.
 */
#include "consumer/consumer.h"
#include "consumer/consumer_internal.h"

#include <cctype>
#include <limits>
#include <optional>
#include <utility>

#include "base/format.h"
#include "base/strings.h"

namespace kestrovan::consumer {
namespace {

// Case-sensitive; whoToContact lower-cases its text before searching.
bool Contains(const std::string& s, const char* part) {
  return s.find(part) != std::string::npos;
}

// A gateway that could not be pinged at all (NotMeasured) is unavailable
// like one that was never pinged, whatever its zeros would score.
std::string availability(const model::PingStats& gateway) {
  return gateway.Received > 0 && gateway.NotMeasured.empty() ? "MEASURED"
                                                             : "MEASUREMENT_UNAVAILABLE";
}

// One direction with a nonzero sustained median is enough, so a run that measured only the
// download counts as measured.
std::string throughputAvailability(const model::Report& r) {
  return r.Throughput.Download.SustainedMedianMbps != 0 ||
                 r.Throughput.Upload.SustainedMedianMbps != 0
             ? "MEASURED"
             : "MEASUREMENT_UNAVAILABLE";
}

// A request the run skipped, because an earlier measurement showed it
// could not work, measured nothing.
bool attempted(const model::HTTPMeasurement& m) {
  // rfind from position 0 tests the start of the text only, so the same words later in an error do
  // not count.
  return m.Error.rfind("not attempted:", 0) != 0;
}

// The single HTTP measurement counts only when the list is empty and it has an address. A request
// that was made and failed still counts as measured: the failure is a result.
std::string webAvailability(const model::Report& r) {
  bool any = r.HTTPMeasurements.empty() && !r.HTTP.URL.empty() && attempted(r.HTTP);
  for (const auto& m : r.HTTPMeasurements) any = any || attempted(m);
  return any ? "MEASURED" : "MEASUREMENT_UNAVAILABLE";
}

bool contaminated(const std::string& state) {
  return state == "POSSIBLY_CONTAMINATED" || state == "CONTAMINATED";
}

// Looks at errors only; a slow probe without errors is still healthy.
bool healthy(const model::RegionalProbeResult& p) {
  return p.TCP.Error.empty() && p.HTTP.Error.empty();
}

// Whom to contact, as a code and in words.
struct Contact {
  const char* code;
  std::string text;
};

// Outages whose advice the general rules below would get wrong.
std::optional<Contact> outageContact(const std::string& code) {
  // These codes are matched exactly and before any other rule, so their advice holds whatever
  // severity or category the diagnosis carries.
  if (code == "INTERNET_UNREACHABLE") {
    return Contact{"PROVIDER",
                   "Contact your Internet provider and share the Kestrovan report: the connection "
                   "is down beyond your router."};
  }
  if (code == "CAPTIVE_PORTAL") {
    return Contact{"NETWORK_OWNER",
                   "Sign in on the network's page first. If there is none, ask whoever runs this "
                   "network (hotel, venue or office)."};
  }
  if (code == "SYSTEM_DNS_FAILURE") {
    return Contact{"IT_SUPPORT",
                   "Change the DNS servers yourself, or ask your Internet provider or IT support "
                   "to fix the configured ones."};
  }
  if (code == "GATEWAY_ECHO_BLOCKED")
    return Contact{"NONE", "No one: this is how your router is set up."};
  if (code == "ICMP_NOT_PERMITTED") {
    return Contact{"NONE",
                   "No one about your connection: whoever looks after this computer can allow "
                   "ping for Kestrovan."};
  }
  // Loss beyond the router is on the provider's side of the line.
  if (code == "EXTERNAL_PACKET_LOSS") {
    return Contact{"PROVIDER",
                   "If the problem repeats, contact your Internet provider and share the "
                   "Kestrovan report."};
  }
  return std::nullopt;
}

// Rules run from the most specific to the most general, and the first match wins. Code and
// category are searched together, so either can decide: category ROUTING leads to the provider
// unless an earlier rule matched, while a DNS finding that matches none of the words gets the
// advice to repeat the test.
Contact whoToContact(const model::Diagnosis& d) {
  if (auto c = outageContact(d.Code)) return *c;
  if (d.Severity == "GOOD") return {"NONE", "No one: this part of your connection works."};
  std::string key = base::AsciiLower(d.Code + " " + d.Category);
  // Comes before the website and provider rules, so a finding that mentions both the local network
  // and something further out sends the user to their own equipment first.
  if (Contains(key, "local")) return {"LOCAL", "Check your Wi-Fi, router or local network first."};
  if (Contains(key, "website") || Contains(key, "web_performance") ||
      Contains(key, "destination")) {
    return {"WEBSITE",
            "Your connection may be healthy. Contact the website or service provider if only "
            "this service remains slow."};
  }
  // The provider is named only for these three words; anything unrecognised ends here with the
  // cautious advice.
  if (!Contains(key, "regional") && !Contains(key, "routing") && !Contains(key, "upstream")) {
    return {"REPEAT",
            "Repeat the test. If the problem persists, share the report with your Internet "
            "provider or IT support."};
  }
  return {"PROVIDER",
          "If the problem repeats, contact your Internet provider and share the Kestrovan "
          "report."};
}

bool severe(const model::Diagnosis& d) {
  return d.Severity == "POOR" || d.Severity == "CRITICAL";
}

// Diagnoses that say something does not work at all, rather than how well.
bool isLineOutage(const model::Diagnosis& d) {
  // The code alone is not enough: an outage code with a severity milder than POOR is not treated
  // as an outage.
  for (const char* c : kLineOutages) {
    if (d.Code == c) return severe(d);
  }
  return false;
}

// Findings about one website rather than the line.
bool isWebsite(const model::Diagnosis& d) {
  // The outage code counts whatever its category, and the category counts whatever the code.
  return d.Code == kWebsiteOutage || d.Category == "WEB_PERFORMANCE";
}

// Findings about the line itself: not one website, not the test's own
// conditions (background traffic), not this program's permissions.
bool isLine(const model::Diagnosis& d) {
  return !isWebsite(d) && d.Category != "GENERAL" && d.Code != "THROUGHPUT_CONFIDENCE_REDUCED" &&
         d.Code != "ICMP_NOT_PERMITTED";
}

// Where a diagnosis places the break.
const char* placeOf(const model::Diagnosis& d) {
  // Codes with a fixed place are tested before the category table, which might put them elsewhere.
  if (d.Code == "NO_NETWORK_CONNECTION") return "THIS_COMPUTER";
  if (d.Code == "GATEWAY_UNREACHABLE") return "ROUTER";
  if (d.Code == "CAPTIVE_PORTAL") return "SIGN_IN_PAGE";
  if (isWebsite(d)) return "WEBSITE";
  static const std::pair<const char*, const char*> byCategory[] = {
      {"LOCAL_NETWORK", "LOCAL_NETWORK"},
      {"GATEWAY", "ROUTER"},
      {"DNS", "DNS"},
      {"PACKET_LOSS", "INTERNET"},
      {"LATENCY", "INTERNET"},
      {"STABILITY", "INTERNET"},
      {"ROUTING", "INTERNET"},
      {"REGIONAL", "INTERNET"},
      {"THROUGHPUT", "CAPACITY"},
      {"LOADED_LATENCY", "LOADED_LATENCY"}};
  for (const auto& [category, place] : byCategory) {
    if (d.Category == category) return place;
  }
  // A category missing from the table has no place, and PlaceWords then says that no break was
  // found.
  return "NONE";
}

// The furthest traceroute hop that answered, or empty.
std::string lastAnsweringHop(const model::Report& r) {
  // Starts at 0, so only hops numbered from 1 can win. The search spans all traces: answers at
  // hops 3 and 7 in one and at hop 5 in another give the address of hop 7. On a tie the first one
  // found stays.
  int64_t best = 0;
  std::string ip;
  for (const auto& t : r.Traces) {
    for (const auto& h : t.Hops) {
      if (!h.IP.empty() && !h.TimedOut && h.Hop > best) {
        best = h.Hop;
        ip = h.IP;
      }
    }
  }
  return ip;
}

// The website a website finding is about: the one asked for, else the
// first that failed, else the slowest to answer.
std::string websiteOf(const model::Report& r) {
  const model::HTTPMeasurement* pick = nullptr;
  // A pass of its own, so that the website the user asked for wins even when another one earlier
  // in the list failed.
  for (const auto& m : r.HTTPMeasurements) {
    if (m.TargetID == "custom-website") return m.Hostname;
  }
  for (const auto& m : r.HTTPMeasurements) {
    if (!m.Error.empty()) return m.Hostname;
    // Only measurements without an error get here, since a failed one returns above. The strict
    // comparison keeps the earlier of two equally slow websites.
    if (!pick || m.TTFBMS > pick->TTFBMS) pick = &m;
  }
  return pick ? pick->Hostname : "";
}

// What a break concerns: only what the diagnosis itself points at (the
// last hop of a route that stops, not of one that is merely slow; the
// configured resolver when it alone fails, not when every one does).
std::string subjectOf(const model::Report& r, const model::Diagnosis& d, const std::string& place) {
  // All three places share the gateway address as their subject; it is empty when no gateway was
  // found.
  if (place == "THIS_COMPUTER" || place == "LOCAL_NETWORK" || place == "ROUTER") {
    return r.Network.Gateway;
  }
  // Tested by code rather than place, because other diagnoses are also placed at INTERNET and must
  // not name a hop.
  if (d.Code == "INTERNET_UNREACHABLE") return lastAnsweringHop(r);
  if (place == "WEBSITE") return websiteOf(r);
  if (d.Code == "SYSTEM_DNS_FAILURE" && !r.Network.DNSServers.empty()) {
    return r.Network.DNSServers.front();
  }
  return "";
}

// The level a score alone gives.
std::string scoreLevel(int64_t score) {
  // Five states become three levels: 85 gives GOOD, 70 gives NEEDS_ATTENTION, and 64 or less gives
  // PROBLEM.
  std::string state = State(score);
  if (state == "EXCELLENT" || state == "GOOD") return "GOOD";
  if (state == "FAIR") return "NEEDS_ATTENTION";
  return "PROBLEM";
}

// Full stops end each step, so joined steps read as sentences.
std::string sentence(const std::string& text) {
  std::string s = text;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  // A blank text stays empty instead of becoming a lone full stop, and back() below must not be
  // called on an empty string. DiagnosisCard drops such steps.
  if (s.empty()) return s;
  char last = s.back();
  // \"Restart the router \" becomes \"Restart the router.\", while a text that already ends in one
  // of these marks is kept.
  if (last != '.' && last != '!' && last != '?' && last != ':') s += '.';
  return s;
}

// Samples sent without any reply do not count as a measurement.
bool measuredPhase(const model::LatencyPhase& phase) {
  return phase.Statistics.Received > 0;
}

std::string status(bool measured) {
  return measured ? "MEASURED" : "MEASUREMENT_UNAVAILABLE";
}

}  // namespace

// Each limit belongs to the better state: 65 is FAIR and 64 is POOR, 40 is POOR and 39 is
// CRITICAL. Scores outside 0 to 100 fall into the outer states.
std::string State(int64_t score) {
  if (score >= 90) return "EXCELLENT";
  if (score >= 80) return "GOOD";
  if (score >= 65) return "FAIR";
  if (score < 40) return "CRITICAL";
  return "POOR";
}

std::string PlaceWords(const std::string& place) {
  static const std::pair<const char*, const char*> words[] = {
      {"THIS_COMPUTER", "the connection of this computer to the network"},
      {"LOCAL_NETWORK", "the Wi-Fi/LAN"},
      {"ROUTER", "the router"},
      {"DNS", "name lookups (DNS)"},
      {"INTERNET", "the Internet connection beyond the router"},
      {"SIGN_IN_PAGE", "a sign-in page of the network"},
      {"WEBSITE", "one website"},
      {"CAPACITY", "the capacity of the line"},
      {"LOADED_LATENCY", "the delay while the line is busy"},
  };
  // The stored places are character pointers, but comparing them with a std::string compares the
  // text, not the address.
  for (const auto& [code, text] : words) {
    if (place == code) return text;
  }
  return "no break found";
}

// An empty code means that no diagnosis was named, so the place is ignored. Otherwise the subject,
// if there is one, follows in brackets.
std::string BreakWords(const Verdict& v) {
  if (v.BreakCode.empty()) return PlaceWords("NONE");
  std::string words = PlaceWords(v.BreakPlace);
  if (v.Subject.empty()) return words;
  // Here the subject is the last hop that answered, which subjectOf supplies for
  // INTERNET_UNREACHABLE, so the break lies after it and not at it.
  if (v.BreakPlace == "INTERNET") return words + " (nothing answered past " + v.Subject + ")";
  if (v.BreakPlace == "DNS") return words + " (resolver " + v.Subject + ")";
  return words + " (" + v.Subject + ")";
}

std::string Headline(const std::string& level) {
  if (level == "GOOD") return "YOUR INTERNET LOOKS GOOD";
  if (level == "NEEDS_ATTENTION") return "YOUR INTERNET NEEDS ATTENTION";
  if (level == "WEBSITE") return "YOUR INTERNET WORKS; A WEBSITE HAS A PROBLEM";
  // Any level not listed above also reads as a problem.
  return "A PROBLEM WAS FOUND";
}

// Only the two statuses tested make the state UNKNOWN, and the score is still passed along with
// them. Any other status, an empty one included, is replaced by MEASURED.
Category category(const std::string& name, int64_t score, const std::string& status) {
  if (status == "MEASUREMENT_UNAVAILABLE" || status == "MEASUREMENT_ERROR") {
    return {name, "UNKNOWN", score, status};
  }
  return {name, State(score), score, "MEASURED"};
}

int64_t average(const std::vector<int64_t>& values) {
  // Guards the division below; an empty list averages to 0.
  if (values.empty()) return 0;
  // Stored scores are 0..100; a hand-edited report may hold anything, so
  // the sum saturates rather than overflows.
  int64_t sum = 0;
  for (int64_t v : values) {
    // The room left is checked before adding, because signed overflow is undefined behaviour in
    // C++ and cannot be tested afterwards.
    if (v > 0 && sum > std::numeric_limits<int64_t>::max() - v) {
      sum = std::numeric_limits<int64_t>::max();
    } else if (v < 0 && sum < std::numeric_limits<int64_t>::min() - v) {
      sum = std::numeric_limits<int64_t>::min();
    } else {
      sum += v;
    }
  }
  // Integer division drops the fraction: 90, 85 and 81 add up to 256 and average 85.
  return sum / static_cast<int64_t>(values.size());
}

namespace {

// Builds the verdict for one diagnosis. The place must be set before the subject, which is chosen
// by it. LineDown is left for Judge, since only its first pass sets it.
Verdict named(const model::Report& r, const model::Diagnosis& d, std::string level) {
  Verdict v;
  v.Level = std::move(level);
  v.BreakCode = d.Code;
  v.BreakPlace = placeOf(d);
  v.BreakSeverity = d.Severity;
  v.Subject = subjectOf(r, d, v.BreakPlace);
  v.Contact = whoToContact(d).code;
  return v;
}

}  // namespace

// Goes through the diagnoses once per rule, in falling priority: outage, critical line finding,
// poor line finding, severe website finding, and last the score alone. Within a pass the first
// match in report order wins. One combined loop would let an early poor finding hide a later
// outage.
Verdict Judge(const model::Report& r) {
  const auto& ds = r.Diagnoses;
  for (const auto& d : ds) {
    if (!isLineOutage(d)) continue;
    Verdict v = named(r, d, "PROBLEM");
    v.LineDown = true;
    return v;
  }
  for (const auto& d : ds) {
    if (isLine(d) && d.Severity == "CRITICAL") return named(r, d, "PROBLEM");
  }
  std::string byScore = scoreLevel(r.HealthScores.OverallInternetHealth);
  for (const auto& d : ds) {
    if (isLine(d) && d.Severity == "POOR") {
      // A poor finding alone does not make a problem; the score must agree. With a score of 85 the
      // level is NEEDS_ATTENTION, with 55 it is PROBLEM.
      return named(r, d, byScore == "PROBLEM" ? "PROBLEM" : "NEEDS_ATTENTION");
    }
  }
  for (const auto& d : ds) {
    // Reached only when no line finding was severe, so even a critical website finding leaves the
    // line itself described as working.
    if (isWebsite(d) && severe(d)) return named(r, d, "WEBSITE");
  }
  // No diagnosis is named here, so BreakCode stays empty, which BreakWords and BreakDiagnosis take
  // as \"no break\". The level can still be PROBLEM, from a score of 60 for example; the advice is
  // then to repeat the test.
  Verdict v;
  v.Level = byScore;
  v.BreakPlace = "NONE";
  v.Contact = v.Level == "GOOD" ? "NONE" : "REPEAT";
  return v;
}

// Finds the first diagnosis with the verdict's code. The pointer leads into the report's own list,
// so it is valid only while that report lives and the list is unchanged. Null means the verdict
// named nothing or the report does not hold its code.
const model::Diagnosis* BreakDiagnosis(const model::Report& r, const Verdict& v) {
  if (v.BreakCode.empty()) return nullptr;
  for (const auto& d : r.Diagnoses) {
    if (d.Code == v.BreakCode) return &d;
  }
  return nullptr;
}

Card DiagnosisCard(const model::Diagnosis& d) {
  Card c;
  c.WhatHappened = d.Summary;
  c.LikelyCause = d.TechnicalExplanation.empty()
                      ? "There is not yet enough evidence to name one cause."
                      : d.TechnicalExplanation;
  // Checks that are blank are dropped, and the fallback below fills in when none remain, so a card
  // has at least one step. WhatYouCanDo is those same steps joined by spaces.
  for (const auto& check : d.RecommendedNextChecks) {
    std::string step = sentence(check);
    if (!step.empty()) c.Steps.push_back(std::move(step));
  }
  if (c.Steps.empty()) c.Steps.push_back("Repeat the test while the problem is happening.");
  c.WhatYouCanDo = base::Join(c.Steps, " ");
  c.WhoToContact = whoToContact(d).text;
  c.Proof = d.Evidence;
  c.Code = d.Code;
  c.Severity = d.Severity;
  return c;
}

// The two codes excluded still get a card in AllCards, but not in Cards, and they cannot supply
// the summary as first finding.
bool IsFinding(const model::Diagnosis& d) {
  return d.Code != "LOCAL_NETWORK_HEALTHY" && d.Code != "THROUGHPUT_CONFIDENCE_REDUCED";
}

namespace {

std::string gatewayLine(const model::Report& r) {
  const auto& g = r.PingStats;
  const std::string& gw = r.Network.Gateway;
  if (gw.empty()) return "Local gateway: none was found.";
  // The reason for not measuring is shown only if nothing was sent. Once requests went out, their
  // result is reported instead: 10 sent and none answered reads \"no reply to 10 echo requests\".
  if (g.Sent == 0 && !g.NotMeasured.empty()) {
    return base::Format("Local gateway %s: not measured: %s", gw, g.NotMeasured);
  }
  if (g.Sent == 0) return base::Format("Local gateway %s: not measured", gw);
  if (g.Received == 0) {
    return base::Format("Local gateway %s: no reply to %d echo requests", gw, g.Sent);
  }
  return base::Format("Local gateway %s: latency %.1f ms, jitter %.1f ms, replies %d/%d", gw,
                      g.MedianMS, g.JitterMS, g.Received, g.Sent);
}

std::string direction(const char* name, const model::ThroughputStats& s) {
  // A measured speed takes precedence over any recorded reason, and the reason over the bare \"not
  // measured\".
  if (s.SustainedMedianMbps > 0) return base::Format("%s %.1f Mbps", name, s.SustainedMedianMbps);
  if (!s.NotMeasured.empty()) return std::string(name) + " not measured (" + s.NotMeasured + ")";
  return std::string(name) + " not measured";
}

std::string websiteLine(const model::HTTPMeasurement& m) {
  const std::string& host = m.Hostname.empty() ? m.URL : m.Hostname;
  // The error of a skipped request already begins with \"not attempted:\", so it is printed as it
  // is, without being called a failure.
  if (!attempted(m)) return base::Format("%s: %s", host, m.Error);
  if (!m.Error.empty()) return base::Format("%s: failed: %s", host, m.Error);
  return base::Format(
      "%s: DNS %.1f ms, connection %.1f ms, security %.1f ms, first response %.1f ms, total "
      "%.1f ms",
      host, m.DNSMS, m.TCPConnectMS, m.TLSHandshakeMS, m.TTFBMS, m.TotalMS);
}

// The seven sub-scores, each with whether anything behind it was measured.
std::vector<Category> subScores(const model::Report& r) {
  const auto& hs = r.HealthScores;
  const auto& ll = r.LoadedLatency;
  // An empty status is read as measured; any other text is handed to category, which decides
  // whether the state is UNKNOWN.
  std::string stability = hs.StabilityStatus.empty() || hs.StabilityStatus == "MEASURED"
                              ? "MEASURED"
                              : hs.StabilityStatus;
  return {
      category("LOCAL_NETWORK", hs.LocalNetwork, availability(r.PingStats)),
      category("DNS", hs.DNS, status(!r.DNS.empty())),
      category("LATENCY", hs.Latency, status(measuredPhase(ll.Idle))),
      category("STABILITY", hs.Stability, stability),
      category("THROUGHPUT", hs.Throughput, throughputAvailability(r)),
      category("LOADED_LATENCY", hs.LoadedLatency,
               status(measuredPhase(ll.Download) || measuredPhase(ll.Upload))),
      category("WEB_PERFORMANCE", hs.WebPerformance, webAvailability(r)),
  };
}

}  // namespace

Proof proof(const model::Report& r) {
  Proof p;
  p.Gateway = gatewayLine(r);
  std::string down = direction("Download", r.Throughput.Download);
  std::string up = direction("upload", r.Throughput.Upload);
  p.Throughput = down + ", " + up;
  // A note about the probe replaces its figures. With neither a note nor a probe result the text
  // stays empty.
  if (!r.ProbeNote.empty()) {
    p.Probe = r.ProbeNote;
  } else if (!r.RegionalProbes.empty()) {
    // Only the first regional probe is described, however many the report holds.
    const auto& first = r.RegionalProbes.front();
    const auto& s = first.Latency.Statistics;
    const char* transfers = healthy(first) ? "healthy" : "needs attention";
    // Trust is checked before the sample count, so an untrusted probe is reported with its reason
    // and not as one that merely lacks latency.
    if (!first.Validation.Trusted) {
      // A probe that was offline or not the one expected measured nothing.
      p.Probe = base::Format("%s: not measured: %s", first.DisplayName,
                             first.Error.empty() ? "the probe was not trusted" : first.Error);
    } else if (s.Received == 0) {
      p.Probe =
          base::Format("%s: latency not measured, transfers %s", first.DisplayName, transfers);
    } else {
      p.Probe = base::Format("%s: latency %.1f ms, jitter %.1f ms, transfers %s", first.DisplayName,
                             s.MedianMS, s.JitterMS, transfers);
    }
  }
  for (const auto& m : r.HTTPMeasurements) p.Websites.push_back(websiteLine(m));
  return p;
}

// The verdict comes first, as the headline and state depend on it. Summary, Recommended and
// Contact are then written up to four times, each later source replacing the one before: default
// text, background traffic, first finding, named break. The order of these blocks is therefore
// their priority.
Presentation FromReport(const model::Report& r) {
  Presentation out;
  const auto& hs = r.HealthScores;
  out.Score = hs.OverallInternetHealth;
  out.Verdict = Judge(r);
  const Verdict& v = out.Verdict;
  out.Headline = Headline(v.Level);

  // The state follows the score, bounded by the verdict: a break is at
  // least poor, a poor finding about the line at best fair.
  out.OverallState = State(out.Score);
  // Null when the verdict rests on the score alone; the state then stays as the score gives it,
  // and no break text replaces the summary below.
  const model::Diagnosis* named = BreakDiagnosis(r, v);
  if (v.Level == "PROBLEM" && named) {
    // A score of 85 with a critical break is shown as CRITICAL. A score of 30 with a poor break
    // stays CRITICAL, because the next line does not let the verdict improve the state.
    std::string worst = named->Severity == "CRITICAL" ? "CRITICAL" : "POOR";
    if (!(out.OverallState == "CRITICAL" && worst == "POOR")) out.OverallState = worst;
  } else if (v.Level == "NEEDS_ATTENTION" &&
             (out.OverallState == "EXCELLENT" || out.OverallState == "GOOD")) {
    out.OverallState = "FAIR";
  }

  // The connection figure averages three scores, so 90, 80 and 40 give 70, which is FAIR. Whether
  // it counts as measured depends on the stability status alone.
  out.Categories = {
      category("LOCAL NETWORK", hs.LocalNetwork, availability(r.PingStats)),
      category("INTERNET CONNECTION", average({hs.Latency, hs.Stability, hs.LoadedLatency}),
               hs.StabilityStatus),
      category("SPEED", hs.Throughput, throughputAvailability(r)),
      category("WEBSITES / SERVICES", hs.WebPerformance, webAvailability(r)),
  };
  out.Scores = subScores(r);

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
    c.Steps = {c.WhatYouCanDo};
    c.WhoToContact =
        "Do not contact your Internet provider yet. Repeat the test on a quiet network first.";
    c.Proof = r.TestContamination.Evidence;
    out.Summary = c.WhatHappened;
    out.Recommended = c.WhatYouCanDo;
    out.Contact = c.WhoToContact;
    // Moved only after the three texts above were copied from the card. That the member is now set
    // is what later tells the code that background traffic was seen.
    out.Contamination = std::move(c);
  }

  for (const auto& d : r.Diagnoses) {
    // AllCards gets every diagnosis in report order; the same card is copied to Cards below only
    // if it is a finding.
    out.AllCards.push_back(DiagnosisCard(d));
    if (!IsFinding(d)) continue;
    out.Cards.push_back(out.AllCards.back());
    // The size is 1 only right after the first finding was added, so later findings do not replace
    // the texts. With background traffic its own card keeps them.
    if (!out.Contamination && out.Cards.size() == 1) {
      out.Summary = out.Cards[0].WhatHappened;
      out.Recommended = out.Cards[0].WhatYouCanDo;
      out.Contact = out.Cards[0].WhoToContact;
    }
  }

  // The break the verdict names speaks first. Only a break of the line
  // itself (or a critical finding) outranks the doubt about background
  // traffic, which can explain a poor figure but not a dead line.
  if (named && (v.Level == "PROBLEM" || !out.Contamination)) {
    // Made from the named diagnosis itself, which need not be the first finding. For a WEBSITE or
    // NEEDS_ATTENTION verdict with background traffic this block is skipped, and the advice to
    // test again on a quiet network stays.
    Card c = DiagnosisCard(*named);
    out.Summary = c.WhatHappened;
    out.Recommended = c.WhatYouCanDo;
    out.Contact = c.WhoToContact;
  }
  out.Proof = proof(r);
  return out;
}

}  // namespace kestrovan::consumer
