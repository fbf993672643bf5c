// The measurements section: one table per kind of measurement, and the
// pictures beside the ones a person would rather look at.
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "evidence/sections.h"
#include "evidence/svg.h"
#include "evidence/text.h"

namespace kestrovan::evidence {
namespace {

using html::Cell;
using html::Row;

constexpr const char* kNone = "\xE2\x80\x94";  // an em dash: no value

// Takes the string by value and moves it into the cell, so a formatted figure and the dash for a
// missing one share the same class in a column.
Cell Num(std::string s) {
  return {std::move(s), "num"};
}

// The latency columns of an echo series; dashes when nothing answered, as
// its zeros are no measurement.
Row LatencyCells(const model::PingStats& s) {
  // The four cells must stay in the order Median, P95, Max, Jitter, because the server table and
  // the phase table both place them under headers in that order. Both branches return the same
  // number, so a silent series does not shift the cells that follow.
  if (s.Received == 0) return {Num(kNone), Num(kNone), Num(kNone), Num(kNone)};
  return {Num(text::Ms(s.MedianMS)), Num(text::Ms(s.P95MS)), Num(text::Ms(s.MaxMS)),
          Num(text::Ms(s.JitterMS))};
}

// The first row is a copy that is extended and returned, so the caller's row changes only if it
// assigns the result back.
Row Append(Row a, const Row& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A measurement's heading, with the id tests and readers find it by.
void Heading(html::Writer& w, const char* id, const char* text) {
  // The id is the third parameter of Open, so an empty class is passed to reach it; empty
  // attributes are left out of the tag.
  w.Open("h3", "", id);
  w.Text(text);
  w.Close("h3");
}

// The picture goes in through Raw, unescaped, so whatever builds it must have escaped its own
// texts. The caption goes through Element, which escapes it, so callers may put a target name from
// the report into it.
void Figure(html::Writer& w, const std::string& svg, const std::string& caption) {
  w.Open("figure");
  w.Raw(svg);
  w.Element("figcaption", caption);
  w.Close("figure");
}

// Ends in one of three ways: a reason why no echo was sent, the figures, or the figures plus a
// sentence saying that nothing answered.
void Gateway(html::Writer& w, const model::Report& r) {
  Heading(w, "gateway", "Default gateway");
  const auto& s = r.PingStats;
  // No echo went out and the run recorded why. The fuller text about permission is preferred, and
  // the recorded reason stands in when PingNotPermitted returns an empty string.
  if (s.Sent == 0 && !s.NotMeasured.empty()) {
    std::string why = PingNotPermitted(r);
    NotMeasured(w, why.empty() ? s.NotMeasured : why);
    return;
  }
  // Without a recorded reason the cause is worked out from the network discovery, most fundamental
  // first: a discovery error explains a missing gateway, so it is tested before the empty address.
  if (s.Sent == 0) {
    NotMeasured(w, !r.Network.Error.empty()    ? "network discovery failed: " + r.Network.Error
                   : r.Network.Gateway.empty() ? "no default gateway was found"
                                               : "the report holds no echo to the gateway");
    return;
  }
  // With no reply the six time columns become dashes, as their zeros were not measured. Sent,
  // replies and loss remain real results: 5 sent and 0 answered still shows 5, 0 and the recorded
  // loss.
  bool none = s.Received == 0;
  w.Table(
      {"Gateway", "Sent", "Replies", "Loss", "Min", "Median", "Mean", "P95", "Max", "Jitter"},
      {{r.Network.Gateway.empty() ? "not recorded" : r.Network.Gateway, Num(std::to_string(s.Sent)),
        Num(std::to_string(s.Received)), Num(text::Percent(s.LossPercent)),
        Num(none ? kNone : text::Ms(s.MinMS)), Num(none ? kNone : text::Ms(s.MedianMS)),
        Num(none ? kNone : text::Ms(s.AvgMS)), Num(none ? kNone : text::Ms(s.P95MS)),
        Num(none ? kNone : text::Ms(s.MaxMS)), Num(none ? kNone : text::Ms(s.JitterMS))}});
  if (s.Received == 0) {
    w.Element("p", "None of the " + std::to_string(s.Sent) + " echo requests was answered.", "bad");
  }
}

void DNS(html::Writer& w, const model::Report& r) {
  Heading(w, "dns", "DNS, per resolver");
  if (r.DNS.empty()) {
    NotMeasured(w, "the report holds no timed lookup");
    return;
  }
  std::vector<Row> rows;
  for (const auto& d : r.DNS) {
    std::string answer;
    // A lookup fails either by an error or by a nonzero answer code. Both cases lose their time
    // and mark the answer as bad, so a quick refusal does not read as a quick lookup.
    bool failed = !d.Error.empty() || d.RCode != 0;
    // The error text wins over the answer code when a lookup has both.
    if (!d.Error.empty()) {
      answer = d.Error;
    } else if (d.RCode != 0) {
      answer = "answer code " + std::to_string(d.RCode);
    } else {
      for (const auto& a : d.Addresses) answer += (answer.empty() ? "" : ", ") + a;
      // An answer that holds no address is still an answer: it keeps its time and is not marked as
      // bad.
      if (answer.empty()) answer = "no address";
    }
    rows.push_back({d.Target.Label,
                    d.Target.Server,
                    d.Name,
                    Num(failed ? kNone : text::Ms(d.DurationMS)),
                    {answer, failed ? "bad" : ""},
                    d.CacheStatus});
  }
  w.Table({"Resolver", "Server", "Name", "Time", "Answer", "Cache"}, rows);
}

void Web(html::Writer& w, const model::Report& r) {
  Heading(w, "web", "Websites, per phase");
  // Works on copies of the lists, since the report is const and the single measurement may have to
  // be added.
  std::vector<model::HTTPMeasurement> https = r.HTTPMeasurements;
  // The single measurement is a fallback for a report with an empty list. When the list has
  // entries it is left out, so that it cannot appear as an extra row.
  if (https.empty() && !r.HTTP.URL.empty()) https.push_back(r.HTTP);
  std::vector<model::TCPMeasurement> tcp = r.TCPMeasurements;
  if (tcp.empty() && !r.TCP.Target.empty()) tcp.push_back(r.TCP);
  if (https.empty() && tcp.empty()) {
    NotMeasured(w, "the report holds no website timing");
    return;
  }
  if (!https.empty()) {
    std::vector<Row> rows;
    for (const auto& m : https) {
      if (!m.Error.empty()) {
        // A failed request shows dashes in all five time columns, even if some phases finished
        // before the error. The row still needs seven cells to fit the header below.
        rows.push_back(
            {m.URL, Num(kNone), Num(kNone), Num(kNone), Num(kNone), Num(kNone), {m.Error, "bad"}});
        continue;
      }
      // Status 0 means that none was recorded. Status 200 with protocol "h2" gives "HTTP 200
      // (h2)".
      std::string result = m.StatusCode ? "HTTP " + std::to_string(m.StatusCode) : "no status";
      if (!m.Protocol.empty()) result += " (" + m.Protocol + ")";
      rows.push_back({m.URL, Num(text::Ms(m.DNSMS)), Num(text::Ms(m.TCPConnectMS)),
                      Num(text::Ms(m.TLSHandshakeMS)), Num(text::Ms(m.TTFBMS)),
                      Num(text::Ms(m.TotalMS)), result});
    }
    w.Table({"Address (not a link)", "Lookup", "Connect", "TLS", "First byte", "Total", "Result"},
            rows, "urls");
  }
  if (!tcp.empty()) {
    std::vector<Row> rows;
    for (const auto& m : tcp) {
      // An empty error text is what counts as connected; it decides the time, the wording and the
      // class together.
      bool ok = m.Error.empty();
      rows.push_back({m.Target,
                      Num(ok ? text::Ms(m.DurationMS) : kNone),
                      m.RemoteAddress.empty() ? kNone : m.RemoteAddress,
                      {ok ? "connected" : m.Error, ok ? "" : "bad"}});
    }
    w.Table({"TCP destination", "Connect", "Remote address", "Result"}, rows);
  }
}

void ServerLatency(html::Writer& w, const model::Report& r) {
  Heading(w, "probe-latency", "Latency to the measurement server");
  if (r.RegionalProbes.empty()) {
    NotMeasured(w, NoServerReason(r));
    return;
  }
  std::vector<Row> rows;
  for (const auto& p : r.RegionalProbes) {
    const auto& s = p.Latency.Statistics;
    // A server that was not pinged gets a sentence instead of a row. The sentence is written at
    // once while rows are collected, so these sentences stand above the table whatever the order
    // of the servers.
    if (s.Sent == 0) {
      std::string why = !s.NotMeasured.empty() ? "ping was not permitted for this program"
                        : p.Error.empty()      ? "no pings are in the report"
                                               : p.Error;
      NotMeasured(w, ServerName(p) + ": " + why);
      continue;
    }
    Row row = {ServerName(p), Num(std::to_string(s.Sent)), Num(std::to_string(s.Received)),
               Num(text::Percent(s.LossPercent))};
    row = Append(row, LatencyCells(s));
    // The TCP connection is judged by its own error and not by the pings, so a server that ignores
    // echo requests can still show a connect time.
    row.push_back(Num(p.TCP.Error.empty() ? text::Ms(p.TCP.DurationMS) : kNone));
    rows.push_back(row);
  }
  // Each server has already been explained by a sentence, so a table with nothing but a header is
  // avoided.
  if (rows.empty()) return;
  w.Table({"Server", "Sent", "Replies", "Loss", "Median", "P95", "Max", "Jitter", "TCP connect"},
          rows);
}

// Uses decimal units, with a decimal place only when the size is not a whole number of them:
// 25000000 becomes "25 MB", 1500000 becomes "1.5 MB" and 999 stays "999 B". The result labels a
// bar, where space is short.
std::string ShortSize(int64_t bytes) {
  auto part = [&](int64_t unit, const char* name) {
    return text::Fixed(static_cast<double>(bytes) / static_cast<double>(unit),
                       bytes % unit == 0 ? 0 : 1) +
           name;
  };
  if (bytes >= 1000000) return part(1000000, " MB");
  if (bytes >= 1000) return part(1000, " kB");
  return std::to_string(bytes) + " B";
}

// How the statistics treated a transfer, in words and as a bar.
std::pair<std::string, svg::BarKind> Treatment(const model::ThroughputRun& run) {
  // The recorded class decides first, and the error and validity flags are looked at only when
  // none of the first three classes matched. A run with an unknown class, no error and a valid
  // flag ends as "not classified" and is drawn like one that was not counted.
  if (run.SampleClass == "CAPACITY_MEASUREMENT") return {"counted", svg::BarKind::kCounted};
  if (run.SampleClass == "CALIBRATION") return {"calibration", svg::BarKind::kCalibration};
  if (run.SampleClass == "CAP_REMAINDER") return {"too small to count", svg::BarKind::kNotCounted};
  if (run.SampleClass == "INVALID" || !run.Error.empty() || !run.Valid) {
    return {"failed or cut off", svg::BarKind::kFailed};
  }
  return {"not classified", svg::BarKind::kNotCounted};
}

// Writes one direction in three layers: the summary from the statistics, a table with each run,
// and the bars. The summary figures are taken from the report and not recomputed from the runs.
void Direction(html::Writer& w, const model::Report& r, const char* name,
               const std::vector<model::ThroughputRun>& runs, const model::ThroughputStats& s) {
  w.Element("h4", name);
  if (runs.empty()) {
    std::string why = NoServerReason(r);
    NotMeasured(w, why.empty() ? "no transfer in this direction is in the report" : why);
    return;
  }
  std::vector<std::pair<std::string, std::string>> facts;
  // With no qualifying transfer the rates in the statistics mean nothing, so a single line with
  // the reason replaces the median, the range and the peak.
  if (s.QualifyingSamples == 0) {
    facts.push_back({"Sustained rate",
                     "not measured: " + (s.NotMeasured.empty() ? "no transfer qualified to count"
                                                               : s.NotMeasured)});
  } else {
    facts.push_back({"Sustained median", text::Mbps(s.SustainedMedianMbps)});
    facts.push_back({"Sustained weighted", text::Mbps(s.SustainedWeightedMbps)});
    // With a single counted transfer the lowest and highest rate are the same, so the range is
    // left out.
    std::string range = s.QualifyingSamples == 1 ? ""
                                                 : ", from " + text::Mbps(s.SustainedMinMbps) +
                                                       " to " + text::Mbps(s.SustainedMaxMbps);
    facts.push_back({"Counted transfers", std::to_string(s.QualifyingSamples) + range + "; " +
                                              text::Bytes(s.QualifyingBytes) + " in " +
                                              text::Ms(s.QualifyingDurationMS)});
    facts.push_back({"Peak", text::Mbps(s.PeakValidMbps)});
  }
  // The groups that did not count are listed only when they have members, which keeps a normal
  // report short. The total below is written in either case.
  if (s.CalibrationSamples > 0) {
    facts.push_back({"Calibration transfers", std::to_string(s.CalibrationSamples) + ", median " +
                                                  text::Mbps(s.CalibrationMedianMbps)});
  }
  if (s.TailSamples > 0) {
    facts.push_back({"Too small to count",
                     std::to_string(s.TailSamples) + ", median " + text::Mbps(s.TailMedianMbps)});
  }
  if (s.InvalidSamples > 0) {
    facts.push_back({"Failed or cut off", std::to_string(s.InvalidSamples)});
  }
  facts.push_back(
      {"All transfers", std::to_string(s.Runs) + ", " + text::Bytes(s.TotalBytes) + " moved"});
  w.Facts(facts);

  std::vector<Row> rows;
  std::vector<svg::Bar> bars;
  bool moved_any = false;
  for (size_t i = 0; i < runs.size(); ++i) {
    const auto& run = runs[i];
    auto [treatment, kind] = Treatment(run);
    // Prefers the duration the capacity was computed over and falls back to the whole duration
    // when that one is not set.
    double time = run.CapacityDurationMS > 0 ? run.CapacityDurationMS : run.DurationMS;
    // Needs both bytes and a rate. A run that lacks either shows dashes for time and rate, though
    // its byte count is still printed.
    bool moved = run.BytesTransferred > 0 && run.Mbps > 0;
    rows.push_back({Num(std::to_string(i + 1)),
                    Num(text::Count(run.BytesTransferred)),
                    Num(moved ? text::Ms(time) : kNone),
                    Num(moved ? text::Mbps(run.Mbps) : kNone),
                    {treatment, kind == svg::BarKind::kFailed ? "bad" : ""},
                    run.Error});
    // A run without a rate still gets a bar of height 0, so bars and table rows keep the same
    // order and number.
    bars.push_back({ShortSize(run.BytesTransferred), moved ? run.Mbps : 0, kind});
    moved_any = moved_any || moved;
  }
  w.Table({"#", "Bytes", "Time", "Rate", "Treated as", "Error"}, rows);
  // Bars of nothing would only look like a measured standstill.
  if (!moved_any) return;
  // Passing 0 tells TransferRates to leave out the reference line, as there is no sustained median
  // without a counted transfer.
  Figure(w, svg::TransferRates(bars, s.QualifyingSamples > 0 ? s.SustainedMedianMbps : 0),
         std::string(name) +
             ": the rate of each transfer in order; the dashed line is the sustained median.");
}

void Throughput(html::Writer& w, const model::Report& r) {
  Heading(w, "throughput", "Throughput");
  const auto& t = r.Throughput;
  if (t.DownloadRuns.empty() && t.UploadRuns.empty()) {
    std::string why = NoServerReason(r);
    NotMeasured(w, why.empty() ? "the report holds no transfer" : why);
    return;
  }
  // Collects each distinct server name once, in order of first use over both directions. The
  // linear search keeps that order, which a set would not.
  std::vector<std::string> with;
  for (const auto* runs : {&t.DownloadRuns, &t.UploadRuns}) {
    for (const auto& run : *runs) {
      std::string name = run.URL;
      // A run whose target is not in the report is named by its URL instead; if that is empty too,
      // it adds no name.
      if (const model::Target* target = FindTarget(r, run.TargetID)) {
        name = target->DisplayName + " (" + target->Hostname + ")";
      }
      if (!name.empty() && std::find(with.begin(), with.end(), name) == with.end()) {
        with.push_back(name);
      }
    }
  }
  if (!with.empty()) {
    std::string list;
    for (const auto& name : with) list += (list.empty() ? "" : ", ") + name;
    w.Element("p", "Transfers with " + list + ".");
  }
  // At least one direction has runs at this point. Direction explains the other one itself if it
  // is empty.
  Direction(w, r, "Download", t.DownloadRuns, t.Download);
  Direction(w, r, "Upload", t.UploadRuns, t.Upload);
}

// Seconds since the first timed sample of the phases, per phase.
std::vector<svg::Series> LatencySeries(const model::LoadedLatency& l) {
  const std::pair<const char*, const model::LatencyPhase*> phases[] = {
      {"Idle", &l.Idle}, {"During download", &l.Download}, {"During upload", &l.Upload}};
  // A first pass over all three phases finds the earliest start, so the zero of the time axis does
  // not depend on the order of phases or samples.
  std::optional<base::Time> first;
  for (const auto& [label, phase] : phases) {
    for (const auto& s : phase->Samples) {
      if (!s.StartedAt.IsZero() && (!first || s.StartedAt.Before(*first))) first = s.StartedAt;
    }
  }
  std::vector<svg::Series> out;
  for (const auto& [label, phase] : phases) {
    svg::Series series{label, {}, {}};
    for (const auto& s : phase->Samples) {
      if (s.StartedAt.IsZero()) continue;
      // Reading the optional here relies on both passes using the same test: a sample with a start
      // time was also seen above, so the value is set. A sample 12 seconds after the earliest one
      // gets t = 12.
      double t = text::SecondsBetween(*first, s.StartedAt);
      if (s.Success) {
        series.points.emplace_back(t, s.DurationMS);
      } else {
        // An unanswered ping has a moment but no reply time, so it is kept apart from the points
        // and does not pull the curve to 0.
        series.lost.push_back(t);
      }
    }
    // A phase without samples is pushed as well, so that each phase keeps its position, from which
    // the picture picks its colour.
    out.push_back(std::move(series));
  }
  return out;
}

void LoadedLatency(html::Writer& w, const model::Report& r) {
  Heading(w, "loaded-latency", "Latency idle and under load");
  const auto& l = r.LoadedLatency;
  const std::pair<const char*, const model::LatencyPhase*> phases[] = {
      {"Idle", &l.Idle}, {"During download", &l.Download}, {"During upload", &l.Upload}};
  bool any = false;
  for (const auto& [name, phase] : phases) any = any || phase->Statistics.Sent > 0;
  if (!any) {
    // Reasons are tried from the most specific: a missing permission, asked about only if the idle
    // phase recorded that it was not measured, then the lack of a server, then a general sentence.
    std::string why = !l.Idle.Statistics.NotMeasured.empty() ? PingNotPermitted(r) : "";
    if (why.empty()) why = NoServerReason(r);
    NotMeasured(w, why.empty() ? "the latency phases are not in the report" : why);
    return;
  }
  std::vector<Row> rows;
  for (const auto& [name, phase] : phases) {
    const auto& s = phase->Statistics;
    // One phase may be missing while others ran. Its row is filled with blanks up to the ten
    // columns of the header, and the words stand in the Length column.
    if (s.Sent == 0) {
      rows.push_back(
          {name, phase->Target, {"not measured", "missing"}, "", "", "", "", "", "", ""});
      continue;
    }
    // The length needs both ends of the phase; with either one unset a dash is shown.
    std::string length =
        phase->StartedAt.IsZero() || phase->FinishedAt.IsZero()
            ? kNone
            : text::Seconds(text::SecondsBetween(phase->StartedAt, phase->FinishedAt));
    Row row = {name,
               phase->Target,
               Num(length),
               Num(std::to_string(s.Sent)),
               Num(std::to_string(s.Received)),
               Num(text::Percent(s.LossPercent))};
    rows.push_back(Append(row, LatencyCells(s)));
  }
  w.Table(
      {"Phase", "Pinged", "Length", "Sent", "Replies", "Loss", "Median", "P95", "Max", "Jitter"},
      rows);

  // The report's own increases: loaded median minus idle median, and the
  // loaded median as a multiple of the idle one.
  auto increase = [&](const model::LatencyPhase& p, double ms, double ratio) -> std::string {
    // A difference of medians needs replies on both sides. Otherwise the stored 0 would read as a
    // line that does not slow down under load.
    if (l.Idle.Statistics.Received == 0 || p.Statistics.Received == 0) return "not measured";
    // Only the plus sign is added by hand, since a negative number brings its own sign. The result
    // can be negative when the loaded median is below the idle one.
    return (ms >= 0 ? "+" : "") + text::Ms(ms) + " over the idle median (" + text::Fixed(ratio, 2) +
           " times the idle median)";
  };
  w.Facts(
      {{"Increase during download", increase(l.Download, l.DownloadInflationMS, l.DownloadRatio)},
       {"Increase during upload", increase(l.Upload, l.UploadInflationMS, l.UploadRatio)}});
  Figure(w, svg::LatencyOverTime(LatencySeries(l)),
         "Each dot is one ping reply from " +
             (l.Idle.Target.empty() ? std::string("the server") : l.Idle.Target) +
             "; the shaded spans are the three phases. Reply times that climb only while data "
             "flows show queueing delay in the line (bufferbloat).");
}

// Sorts its own copy, so the caller's times stay in the order measured. The list must not be
// empty, as the even case reads the element before the middle. For 4, 9, 5, 7 the sorted middle
// pair is 5 and 7, giving 6; for 3, 1, 2 it is 2.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Trace(html::Writer& w, const model::TraceResult& t, const std::string& title) {
  w.Element("h4", title);
  // An error ends the trace here only if no hop was recorded. With some hops present the error
  // becomes one of the facts and the partial path is still shown.
  if (!t.Error.empty() && t.Hops.empty()) {
    NotMeasured(w, t.Error);
    return;
  }
  std::vector<std::pair<std::string, std::string>> facts = {{"Target", t.Target},
                                                            {"Started", text::When(t.StartedAt)}};
  if (!t.Error.empty()) facts.push_back({"Error", t.Error});
  std::string jumps;
  for (const auto& j : t.MajorRTTIncreases) {
    // Jumps are separated by line feeds, which Facts turns into line breaks, so that each stands
    // on its own line in one cell.
    jumps += (jumps.empty() ? "" : "\n") + std::string("hop ") + std::to_string(j.FromHop) +
             " to hop " + std::to_string(j.ToHop) + ": +" + text::Ms(j.IncreaseMS);
  }
  facts.push_back({"Latency jumps recorded", jumps.empty() ? "none" : jumps});

  // One line per hop; a run of three or more silent hops is one line, so
  // that a path which stops reads as stopping.
  struct Line {
    // Points into the hops of the trace, so a Line is valid only while that trace lives and its
    // list is unchanged.
    const model::TraceHop* hop;
    std::vector<double> times;
  };
  std::vector<Line> lines;
  int64_t last_answer = 0;
  for (const auto& h : t.Hops) {
    Line line{&h, {}};
    // Values that are not finite or are negative are dropped. A hop left with no time counts as
    // silent from here on, in the table as well as in the picture.
    for (double ms : h.LatenciesMS) {
      if (std::isfinite(ms) && ms >= 0) line.times.push_back(ms);
    }
    // Ends as the number of the last hop that answered; 0 stands for none.
    if (!line.times.empty()) last_answer = h.Hop;
    lines.push_back(std::move(line));
  }
  std::vector<Row> rows;
  std::vector<svg::Hop> hops;
  for (size_t i = 0; i < lines.size(); ++i) {
    const model::TraceHop& h = *lines[i].hop;
    const auto& times = lines[i].times;
    // Moves to the first answering line at or after this one, so run - i is the number of silent
    // hops starting here and is 0 for a hop that answered.
    size_t run = i;
    while (run < lines.size() && lines[run].times.empty()) ++run;
    // With hops 4 to 20 silent, i is 3 and run is 20: the 17 hops become one line labelled with
    // the span. A run of one or two falls through and gets ordinary rows.
    if (run - i >= 3) {
      std::string span =
          std::to_string(h.Hop) + "\xE2\x80\x93" + std::to_string(lines[run - 1].hop->Hop);
      std::string silent = "no reply (" + std::to_string(run - i) + " hops)";
      rows.push_back({Num(span), kNone, kNone, silent, Num(kNone), {"", "jump"}});
      hops.push_back({span, silent, false, 0, ""});
      // Stops one short because the loop's own increment follows; in the example i becomes 19 and
      // the next pass starts at index 20.
      i = run - 1;
      continue;
    }
    bool answered = !times.empty();
    // A hostname that merely repeats the address counts as no name, so the address stands in for
    // it.
    std::string name = h.Hostname.empty() || h.Hostname == h.IP ? h.IP : h.Hostname;
    std::string jump;
    // A jump is noted at the hop it leads to. If several are recorded for the same hop, the last
    // one is kept.
    for (const auto& j : t.MajorRTTIncreases) {
      if (j.ToHop == h.Hop) jump = "+" + text::Ms(j.IncreaseMS);
    }
    std::string list;
    for (double ms : times) list += (list.empty() ? "" : ", ") + text::Fixed(ms, 1);
    std::optional<double> median;
    // Median must not see an empty list, so a silent hop leaves the optional unset and prints a
    // dash.
    if (answered) median = Median(times);
    rows.push_back({Num(std::to_string(h.Hop)),
                    name.empty() ? kNone : name,
                    h.IP.empty() ? kNone : h.IP,
                    answered ? list : "no reply",
                    Num(median ? text::Ms(*median) : kNone),
                    {jump.empty() ? "" : jump + " jump from the hop before", "jump"}});
    // The picture has no address column, so its label carries the address in brackets behind a
    // real hostname. A hop that answered without name or address is called "unnamed", which keeps
    // it apart from a silent one.
    std::string label = name.empty() ? (answered ? "unnamed" : "no reply") : name;
    if (!h.Hostname.empty() && !h.IP.empty() && h.Hostname != h.IP) label += " (" + h.IP + ")";
    hops.push_back({std::to_string(h.Hop), label, answered, median.value_or(0), jump});
  }
  // Comparing with the last recorded hop tells whether the path ended in silence. The facts are
  // written after this step because this line may add to them.
  if (!t.Hops.empty() && last_answer != t.Hops.back().Hop) {
    facts.push_back({"Where it stops", last_answer == 0
                                           ? "no hop answered"
                                           : "no reply after hop " + std::to_string(last_answer)});
  }
  w.Facts(facts);
  // Reached when the trace has neither hops nor an error; the target and start time above still
  // say what was tried.
  if (t.Hops.empty()) {
    NotMeasured(w, "the traceroute recorded no hop");
    return;
  }
  w.Table({"Hop", "Name", "Address", "Reply times (ms)", "Median", "Note"}, rows);
  // The list holds one entry for each table row, so a folded run of silent hops is also a single
  // step in the picture.
  Figure(w, svg::Path(hops),
         "The path from this computer (top) to " + t.Target +
             "; each bar is a hop's median reply time. Red: a latency jump the agent recorded.");
}

void Path(html::Writer& w, const model::Report& r) {
  Heading(w, "path", "Path (traceroute)");
  std::vector<std::pair<const model::TraceResult*, std::string>> traces;
  // The list of traces takes precedence, and the single trace is used only when that list is
  // empty. The stored pointers refer to the report, which outlives this call.
  if (!r.Traces.empty()) {
    for (const auto& t : r.Traces) traces.push_back({&t, "To " + t.Target});
  } else if (!r.Trace.Target.empty() || !r.Trace.Hops.empty()) {
    traces.push_back({&r.Trace, "To " + r.Trace.Target});
  }
  // Traces to the measurement servers are added in either case. An entry with neither target nor
  // hops was not run and gets no heading.
  for (const auto& p : r.RegionalProbes) {
    if (p.Traceroute.Target.empty() && p.Traceroute.Hops.empty()) continue;
    traces.push_back({&p.Traceroute, "To the measurement server " + ServerName(p)});
  }
  if (traces.empty()) {
    NotMeasured(w, "the report holds no traceroute");
    return;
  }
  for (const auto& [t, title] : traces) Trace(w, *t, title);
}

}  // namespace

// The calls set the reading order of the section. Each part writes its heading before it looks for
// data and then says why it is empty, so its id is present even when nothing was measured.
void Measurements(html::Writer& w, const model::Report& r) {
  w.Open("section", "", "measurements");
  w.Element("h2", "Measurements");
  Gateway(w, r);
  DNS(w, r);
  Web(w, r);
  ServerLatency(w, r);
  Throughput(w, r);
  LoadedLatency(w, r);
  Path(w, r);
  w.Close("section");
}

}  // namespace kestrovan::evidence
