// kestrovan trace HOST: the route to a host, hop by hop.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/context.h"
#include "base/format.h"
#include "base/record.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "traceroute/traceroute.h"

namespace kestrovan::cli {
namespace {

// Traces the route to one host and prints each hop with its probe times, then the places where
// latency jumps, or the whole result as JSON. The handler, registered at the end, parses its
// arguments, runs the trace once and maps the result's error text to the exit code.
constexpr const char* kUsage = "trace HOST [--max-hops N] [--timeout DURATION] [--json]";

int Trace(const std::vector<std::string>& argv) {
  std::string host;
  int hops = 20;
  base::Duration timeout = base::Seconds(3);
  bool json = false;
  Args args("trace", kUsage,
            "Traces the route to a host hop by hop, with each hop's latency, and names where "
            "the latency rises sharply.");
  args.Positional("HOST", &host, true, "the host name or address to trace");
  args.Int("max-hops", &hops, 1, 64, "the most hops to try");
  args.Duration("timeout", &timeout, "how long to wait for each hop's answer");
  args.Flag("json", &json, "print the route as JSON");
  args.Example("kestrovan trace www.example.com --max-hops 30");
  if (!args.Parse(argv)) return args.help() ? 0 : 2;
  auto r = traceroute::Run(base::Context::Background(), host, hops, timeout);
  if (json) {
    std::printf("%s\n", base::json::Marshal(r).c_str());
  } else {
    // Hops are printed even when the trace ended in an error, which then follows them on a line of
    // its own.
    for (const auto& h : r.Hops) {
      // One entry per probe, in order: two answers of 12 ms around a lost one read \"12 ms  *  12
      // ms\".
      std::string lat;
      for (const auto& p : h.Probes)
        lat += p.Success ? base::Format("%.0f ms  ", p.DurationMS) : "*  ";
      // A hop without an address shows \"-\"; a known host name goes in front, with the address in
      // brackets.
      std::string who = h.IP.empty() ? "-" : h.IP;
      if (!h.Hostname.empty()) who = h.Hostname + " (" + who + ")";
      std::printf("%2lld  %s %s\n", static_cast<long long>(h.Hop), lat.c_str(), who.c_str());
    }
    for (const auto& i : r.MajorRTTIncreases) {
      std::fputs(base::Format("latency rises by %.0f ms from hop %d to hop %d\n", i.IncreaseMS,
                              i.FromHop, i.ToHop)
                     .c_str(),
                 stdout);
    }
    if (!r.Error.empty()) std::printf("error: %s\n", r.Error.c_str());
  }
  return r.Error.empty() ? 0 : 1;
}

Register reg{{"trace", "trace the route to a host", &Trace}};

}  // namespace
}  // namespace kestrovan::cli
