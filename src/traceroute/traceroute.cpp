/*
 * Turns one tracer run into a record of hops. Run checks the target, calls the platform's tracer,
 * parses whatever text came back even when the tool reported an error, then prefers reverse-lookup
 * names and compares the medians of answering hops. Parsing rests on four patterns over tracert's
 * line layout, each compiled once, on first use, in a function-local static.
 */
#include "traceroute/traceroute.h"

#include <re2/re2.h>

#include <charconv>

#include "base/format.h"
#include "dnsmeasure/resolver.h"
#include "metrics/metrics.h"
#include "traceroute/traceroute_internal.h"

namespace kestrovan::traceroute {
namespace {

// tracert writes in the console's code page, not UTF-8: the patterns read
// bytes, so a localised line ("*  *  *  Zeitüberschreitung...") still matches.
RE2::Options Bytes() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}
const RE2& hopRE() {
  static const RE2 re(R"(^\s*(\d+)\s+(.*)$)", Bytes());
  return re;
}
const RE2& ipRE() {
  static const RE2 re(R"(((?:\d{1,3}\.){3}\d{1,3}))", Bytes());
  return re;
}
// The sign is dropped, so "<1 ms" reads as 1, and the unit matches in either case.
const RE2& latencyRE() {
  static const RE2 re(R"((?i)[=<]?\s*(\d+)\s*ms)", Bytes());
  return re;
}
const RE2& hostnameRE() {
  static const RE2 re(R"(\s([A-Za-z0-9][A-Za-z0-9._-]+)\s+\[(?:\d{1,3}\.){3}\d{1,3}\])", Bytes());
  return re;
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

// A decimal that cannot be read (too long) counts as 0.
double Number(const std::string& digits) {
  double v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc()) return 0;
  return v;
}

// A hop number too large to read counts as 0.
int64_t Integer(const std::string& digits) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return v;
}

}  // namespace

bool validTarget(const std::string& target) {
  // 253 characters is the longest a DNS name can be in text form.
  if (target.empty() || target.size() > 253) return false;
  if (target[0] == '-' || target[0] == '/') return false;
  // Colon and percent admit IPv6 addresses with a zone, such as fe80::1%eth0; spaces, quotes and
  // slashes are refused.
  for (char c : target) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == ':' || c == '_' || c == '%';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> tracertArgs(const std::string& target, int max_hops,
                                     base::Duration timeout) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  return {"-d", "-h", std::to_string(max_hops), "-w", std::to_string(ms), target};
}

std::vector<model::TraceHop> parseHops(const std::string& raw) {
  std::vector<model::TraceHop> hops;
  size_t start = 0;
  // A last line without a newline ends at raw.size(), which puts start one past the end and stops
  // the loop; empty input makes one pass and yields no hop.
  while (start <= raw.size()) {
    size_t nl = raw.find('\n', start);
    if (nl == std::string::npos) nl = raw.size();
    std::string line = raw.substr(start, nl - start);
    start = nl + 1;
    std::string number, rest;
    if (!RE2::FullMatch(line, hopRE(), &number, &rest)) continue;
    model::TraceHop hop;
    hop.Hop = Integer(number);
    hop.Raw = Trim(line);

    re2::StringPiece in(rest);
    std::string ip;
    while (RE2::FindAndConsume(&in, ipRE(), &ip)) hop.Addresses.push_back(ip);
    // A hop whose probes were answered by different routers keeps all addresses, but the last one
    // stands for it in the later name lookup.
    if (!hop.Addresses.empty()) hop.IP = hop.Addresses.back();
    hop.TimedOut = rest.find('*') != std::string::npos;
    std::string name;
    if (RE2::PartialMatch(rest, hostnameRE(), &name)) hop.Hostname = name;
    in = re2::StringPiece(rest);
    std::string digits;
    while (RE2::FindAndConsume(&in, latencyRE(), &digits)) {
      double v = Number(digits);
      hop.LatenciesMS.push_back(v);
      hop.Probes.push_back(model::TraceProbe{v, true, false});
    }
    // Timeouts go after the answers whatever their place in the line: "5 ms * 7 ms" gives 5, 7,
    // then a timed-out probe.
    for (char c : rest) {
      if (c == '*') hop.Probes.push_back(model::TraceProbe{0, false, true});
    }
    hops.push_back(std::move(hop));
    if (nl == raw.size()) break;
  }
  return hops;
}

std::vector<model::TraceIncrease> majorIncreases(const std::vector<model::TraceHop>& hops) {
  std::vector<model::TraceIncrease> out;
  const model::TraceHop* previous = nullptr;
  for (const auto& hop : hops) {
    // A silent hop is stepped over, so medians of 10, none and 70 give one increase of 60, from
    // hop 1 to hop 3.
    if (hop.LatenciesMS.empty()) continue;
    if (previous) {
      double d =
          metrics::Percentile(hop.LatenciesMS, 50) - metrics::Percentile(previous->LatenciesMS, 50);
      if (d >= 50) out.push_back({previous->Hop, hop.Hop, d});
    }
    previous = &hop;
  }
  return out;
}

model::TraceResult Run(const base::Context& ctx, const std::string& target, int max_hops,
                       base::Duration timeout) {
  model::TraceResult r;
  r.Target = target;
  r.StartedAt = base::Time::Now();
  // The target becomes a tool argument: refuse anything a tool could take
  // for an option or that no resolver would accept.
  if (!validTarget(target)) {
    r.Error = base::Format("invalid traceroute target %q", target);
    r.ErrorKind = base::ErrorKindCode(base::ErrorKind::kInvalidInput);
    return r;
  }
  winexec::Output out = runPlatform(ctx, target, max_hops, timeout);
  r.Raw = Trim(out.Text);
  if (out.Err) {
    r.Error = out.Err.message();
    r.ErrorKind = base::ErrorKindCode(out.Err.kind());
  }
  r.Hops = parseHops(r.Raw);

  for (auto& hop : r.Hops) {
    if (hop.IP.empty()) continue;
    // Lookups run one after another, each with its own 500 ms limit under ctx, so one address
    // without a quick answer does not use up the time of the others.
    auto [lctx, cancel] = base::WithTimeout(ctx, base::Milliseconds(500));
    auto names = dnsmeasure::LookupAddr(lctx, hop.IP);
    cancel();
    // On failure or an empty answer the name parsed from the tracer's line stays.
    if (names.ok() && !names.value().empty()) {
      std::string name = names.value().front();
      if (!name.empty() && name.back() == '.') name.pop_back();
      hop.Hostname = name;
    }
  }
  r.MajorRTTIncreases = majorIncreases(r.Hops);
  return r;
}

}  // namespace kestrovan::traceroute
