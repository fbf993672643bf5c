// kestrovan ping HOST: an ICMP echo series and its statistics.
#include <cstdio>
#include <string>

#include "base/context.h"
#include "base/format.h"
#include "base/record.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "metrics/metrics.h"
#include "ping/ping.h"

namespace kestrovan::cli {
namespace {

// Sends a series of echo requests, derives the statistics from the collected samples and prints
// both. The series is bounded by a count or by a duration, never both, and each choice fills the
// same sample list, so everything after the sending is shared. A refusal by the system is kept
// apart from packet loss and, in text mode, ends the command before any figures are printed.
constexpr const char* kUsage =
    "ping HOST [--count N | --for DURATION] [--timeout DURATION] [--json]";

// The document printed for --json. Fields pairs each key with its member, so a new member needs an
// entry there as well.
struct PingOutput {
  std::string Target;
  std::vector<model::PingSample> Samples;
  model::PingStats Statistics;
  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("target", &PingOutput::Target),
                           F("samples", &PingOutput::Samples, kAlwaysArray),
                           F("statistics", &PingOutput::Statistics));
  }
};

int Ping(const std::vector<std::string>& argv) {
  std::string host;
  // Zero means --count was not given, which the accepted range of 1 to 10000 keeps distinct from a
  // real value. The "4" in the help is only text; the default itself is applied where the series
  // is started, and the two must agree.
  int count = 0;
  base::Duration phase{0};
  base::Duration timeout = base::Seconds(1);
  bool json = false;
  Args args("ping", kUsage,
            "Sends ICMP echo requests to a host and prints each answer and the series' loss, "
            "latency and jitter.");
  args.Positional("HOST", &host, true, "the host name or address to ping");
  args.Int("count", &count, 1, 10000, "the echo requests to send", "4");
  args.Duration("for", &phase, "send for this long instead of a count, at most 1h");
  args.Duration("timeout", &timeout, "how long to wait for each answer");
  args.Flag("json", &json, "print the samples and statistics as JSON");
  args.Note(
      "--count and --for exclude each other. Sending ICMP needs the system's permission; when "
      "it is refused, ping says so and how to grant it.");
  args.Example("kestrovan ping 192.168.1.1");
  args.Example("kestrovan ping www.example.com --for 1m --timeout 500ms");
  if (!args.Parse(argv)) return args.help() ? 0 : 2;
  if (count > 0 && phase.count() > 0) {
    PrintError("ping", "--count and --for exclude each other");
    return 2;
  }
  PingOutput out;
  out.Target = host;
  auto bg = base::Context::Background();
  // Exactly one hour is still accepted. The check comes before any request is sent.
  if (phase > std::chrono::hours(1)) {
    PrintError("ping", "--for: at most 1h");
    return 2;
  }
  // A timed series that may not send would wait out its whole time before
  // saying so; one attempt shows the refusal at once.
  if (phase.count() > 0 && ping::Permitted()) {
    out.Samples = ping::RunFor(bg, host, phase, timeout);
  } else if (phase.count() > 0) {
    // The single sample records the refusal, which the statistics then report through NotMeasured.
    out.Samples = ping::Run(bg, host, 1, timeout);
  } else {
    // No --count gives 4 requests; --count 10 gives 10.
    out.Samples = ping::Run(bg, host, count > 0 ? count : 4, timeout);
  }
  out.Statistics = metrics::FromPings(out.Samples);
  const auto& st = out.Statistics;
  // Refused by the system, not lost on the way: nothing was measured, and
  // a loss figure would say the host does not answer.
  if (!st.NotMeasured.empty() && !json) {
    std::fprintf(stderr, "ping: not measured: %s\n%s\n", st.NotMeasured.c_str(),
                 ping::NotPermittedRemedy().c_str());
    return 1;
  }
  if (json) {
    std::printf("%s\n", base::json::Marshal(out).c_str());
  } else {
    for (const auto& s : out.Samples) {
      if (s.Success) {
        std::fputs(base::Format("seq=%d %s time=%.3f ms ttl=%d\n", s.Sequence, s.Address,
                                s.DurationMS, s.TTL)
                       .c_str(),
                   stdout);
      } else {
        std::printf("seq=%lld %s %s\n", static_cast<long long>(s.Sequence), s.Address.c_str(),
                    s.Error.c_str());
      }
    }
    std::fputs(
        base::Format("%d sent, %d received, %.1f%% loss\n", st.Sent, st.Received, st.LossPercent)
            .c_str(),
        stdout);
    // Without a single answer there are no round-trip times to summarise, so only the loss line
    // appears.
    if (st.Received > 0) {
      std::fputs(
          base::Format("min/median/avg/max = %.3f/%.3f/%.3f/%.3f ms, jitter %.3f ms, p95 %.3f ms\n",
                       st.MinMS, st.MedianMS, st.AvgMS, st.MaxMS, st.JitterMS, st.P95MS)
              .c_str(),
          stdout);
    }
  }
  // One answer is enough for success: a series with 9 of 10 requests lost still returns 0.
  return out.Statistics.Received > 0 ? 0 : 1;
}

Register reg{{"ping", "ICMP echo series to a host with latency statistics", &Ping}};

}  // namespace
}  // namespace kestrovan::cli
