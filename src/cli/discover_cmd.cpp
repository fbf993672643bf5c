// kestrovan discover: the outbound adapter, its gateway and DNS servers.
#include <cstdio>
#include <string>

#include "base/context.h"
#include "base/format.h"
#include "base/record.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "gateway/gateway.h"

namespace kestrovan::cli {
namespace {

// Finds the outbound adapter through gateway::Discover under a time limit and prints the result as
// text or JSON. A failed discovery still prints its result first; the error message follows and
// the exit status is 1.
constexpr const char* kUsage = "discover [--timeout DURATION] [--json]";

int Discover(const std::vector<std::string>& argv) {
  base::Duration timeout = base::Seconds(10);
  bool json = false;
  Args args("discover", kUsage,
            "Finds the network adapter this computer reaches the internet through, its local "
            "address, the gateway (router) and the DNS servers it uses.");
  args.Duration("timeout", &timeout, "the longest the discovery may take");
  args.Flag("json", &json, "print the result as JSON");
  args.Example("kestrovan discover");
  // Parse returns false both for a help request and for bad arguments; help() tells them apart,
  // giving status 0 or 2.
  if (!args.Parse(argv)) return args.help() ? 0 : 2;
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), timeout);
  auto [info, err] = gateway::Discover(ctx);
  cancel();
  // Stored before printing because the JSON branch prints nothing but info, so the failure has to
  // be in it.
  if (err) info.Error = err.message();
  if (json) {
    std::printf("%s\n", base::json::Marshal(info).c_str());
  } else {
    auto list = [](const std::vector<std::string>& v) {
      std::string s;
      for (const auto& x : v) s += (s.empty() ? "" : ", ") + x;
      return s.empty() ? std::string("-") : s;
    };
    std::printf("adapter     %s (index %lld)\n",
                info.AdapterName.empty() ? "-" : info.AdapterName.c_str(),
                static_cast<long long>(info.AdapterIndex));
    std::printf("local IPv4  %s\n", info.LocalIPv4.empty() ? "-" : info.LocalIPv4.c_str());
    std::printf("gateway     %s\n", info.Gateway.empty() ? "-" : info.Gateway.c_str());
    std::printf("candidates  %s\n", list(info.PossibleGateways).c_str());
    std::printf("DNS servers %s\n", list(info.DNSServers).c_str());
  }
  if (err) {
    PrintError("discover", err.message());
    return 1;
  }
  return 0;
}

Register reg{{"discover", "find the outbound adapter, its gateway and DNS servers", &Discover}};

}  // namespace
}  // namespace kestrovan::cli
