// Runs under wine (or Windows): an echo to 127.0.0.1 through IcmpSendEcho,
// and the series built on it.
#include <cstdio>
#include <string>

#include "base/context.h"
#include "ping/ping.h"
#include "ping/ping_internal.h"

using namespace kestrovan;

namespace {

int failures = 0, passes = 0;

// Counts the result and carries on after a failure, so one run reports all the failed checks
// together.
void Check(bool ok, const char* what, const std::string& detail = "") {
  if (ok) {
    ++passes;
  } else {
    ++failures;
    std::printf("FAIL %s %s\n", what, detail.c_str());
  }
}

}  // namespace

int main() {
  auto s = ping::nativePingOnce("127.0.0.1", 1, base::Seconds(2));
  Check(s.Success, "echo to loopback", s.Error);
  Check(s.TTL > 0, "reply TTL decoded", std::to_string(s.TTL));
  // rfind with position 0 can match only at index 0, which makes this a prefix test; the time that
  // follows varies.
  Check(s.Raw.rfind("native ICMP reply from 127.0.0.1: time=", 0) == 0, "raw text", s.Raw);
  Check(s.DurationMS >= 0 && s.DurationMS < 2000, "round trip", std::to_string(s.DurationMS));

  Check(ping::Permitted(), "echo permitted");

  auto bad = ping::nativePingOnce("::1", 1, base::Seconds(1));
  Check(bad.Error == "ICMP target is not a valid IPv4 address", "IPv6 refused", bad.Error);

  auto run = ping::Run(base::Context::Background(), "127.0.0.1", 2, base::Seconds(1));
  // The size test short-circuits before run[0] and run[1] are indexed. The detail argument is
  // evaluated even so, hence its own check for an empty series.
  Check(run.size() == 2 && run[0].Success && run[1].Success && run[1].Sequence == 2,
        "counted series", run.empty() ? "" : run[0].Error);

  std::printf("%d passed, %d failed\n", passes, failures);
  return failures ? 1 : 0;
}
