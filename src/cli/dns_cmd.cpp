// kestrovan dns NAME: one timed lookup, through the system resolver or
// straight to a DNS server.
#include <cstdio>
#include <string>

#include "base/context.h"
#include "base/format.h"
#include "base/record.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "dnsmeasure/dnsmeasure.h"

namespace kestrovan::cli {
namespace {

// Makes a single lookup with dnsmeasure::Measure and prints its duration, any non-zero response
// code, the addresses and the error. The measurement carries its own failure in Error, which
// decides the exit status in both output formats.
constexpr const char* kUsage = "dns NAME [--server IP:PORT] [--timeout DURATION] [--json]";

int Dns(const std::vector<std::string>& argv) {
  // Without --server this value stays, and the lookup goes through the system's resolver.
  std::string name, server = "system";
  base::Duration timeout = base::Seconds(3);
  bool json = false;
  Args args("dns", kUsage,
            "Looks up one name and times the answer, through the system's resolver or straight "
            "to a DNS server.");
  args.Positional("NAME", &name, true, "the host name to look up");
  args.Text("server", &server, "IP:PORT",
            "ask this DNS server (an address and port, such as 192.168.1.1:53), or \"system\" for "
            "the system's resolver");
  args.Duration("timeout", &timeout, "the longest the lookup may take");
  args.Flag("json", &json, "print the measurement as JSON");
  args.Example("kestrovan dns www.example.com");
  args.Example("kestrovan dns www.example.com --server 1.1.1.1:53 --timeout 2s");
  if (!args.Parse(argv)) return args.help() ? 0 : 2;
  model::DNSTarget target{server == "system" ? "system" : server, server, ""};
  auto m = dnsmeasure::Measure(base::Context::Background(), target, timeout, name);
  if (json) {
    std::printf("%s\n", base::json::Marshal(m).c_str());
  } else {
    std::fputs(base::Format("%s via %s: %.3f ms", m.Name, m.Target.Server, m.DurationMS).c_str(),
               stdout);
    // Continues the timing line, whose newline is printed only afterwards; rcode 0 is left out.
    if (m.RCode != 0) std::printf(", rcode %lld", static_cast<long long>(m.RCode));
    std::printf("\n");
    for (const auto& a : m.Addresses) std::printf("  %s\n", a.c_str());
    if (!m.Error.empty()) std::printf("error: %s\n", m.Error.c_str());
  }
  // Only the Error text counts here. The response code is printed, but does not by itself change
  // the status.
  return m.Error.empty() ? 0 : 1;
}

Register reg{{"dns", "time one name lookup (system resolver or a given server)", &Dns}};

}  // namespace
}  // namespace kestrovan::cli
