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

constexpr const char* kUsage =
    "ping HOST [--count N | --for DURATION] [--timeout DURATION] [--json]";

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
  std::string host, count_text, for_text, timeout_text = "1s";
  bool json = false;
  Args args("ping", kUsage);
  args.Positional("HOST", &host, true);
  args.Text("count", &count_text);
  args.Text("for", &for_text);
  args.Text("timeout", &timeout_text);
  args.Flag("json", &json);
  if (!args.Parse(argv)) return args.help() ? 0 : 2;
  if (!count_text.empty() && !for_text.empty()) {
    PrintError("ping", "--count and --for exclude each other");
    return 2;
  }
  auto timeout = base::ParseDuration(timeout_text);
  if (!timeout.ok() || timeout.value().count() <= 0) {
    PrintError("ping", base::Format("--timeout: invalid duration %q", timeout_text));
    return 2;
  }
  PingOutput out;
  out.Target = host;
  auto bg = base::Context::Background();
  if (!for_text.empty()) {
    auto phase = base::ParseDuration(for_text);
    if (!phase.ok() || phase.value().count() <= 0 || phase.value() > std::chrono::hours(1)) {
      PrintError("ping", base::Format("--for: invalid duration %q (at most 1h)", for_text));
      return 2;
    }
    out.Samples = ping::RunFor(bg, host, phase.value(), timeout.value());
  } else {
    int count = 4;
    if (!count_text.empty()) {
      char* end = nullptr;
      long n = std::strtol(count_text.c_str(), &end, 10);
      if (*end != '\0' || n < 1 || n > 10000) {
        PrintError("ping", base::Format("--count: expected 1 to 10000, got %q", count_text));
        return 2;
      }
      count = static_cast<int>(n);
    }
    out.Samples = ping::Run(bg, host, count, timeout.value());
  }
  out.Statistics = metrics::FromPings(out.Samples);
  if (json) {
    std::printf("%s\n", base::json::Marshal(out).c_str());
  } else {
    for (const auto& s : out.Samples) {
      if (s.Success) {
        std::printf("seq=%lld %s time=%.3f ms ttl=%lld\n", static_cast<long long>(s.Sequence),
                    s.Address.c_str(), s.DurationMS, static_cast<long long>(s.TTL));
      } else {
        std::printf("seq=%lld %s %s\n", static_cast<long long>(s.Sequence), s.Address.c_str(),
                    s.Error.c_str());
      }
    }
    const auto& st = out.Statistics;
    std::printf("%lld sent, %lld received, %.1f%% loss\n", static_cast<long long>(st.Sent),
                static_cast<long long>(st.Received), st.LossPercent);
    if (st.Received > 0) {
      std::printf("min/median/avg/max = %.3f/%.3f/%.3f/%.3f ms, jitter %.3f ms, p95 %.3f ms\n",
                  st.MinMS, st.MedianMS, st.AvgMS, st.MaxMS, st.JitterMS, st.P95MS);
    }
  }
  return out.Statistics.Received > 0 ? 0 : 1;
}

Register reg{{"ping", kUsage, "ICMP echo series to a host with latency statistics", &Ping}};

}  // namespace
}  // namespace kestrovan::cli
