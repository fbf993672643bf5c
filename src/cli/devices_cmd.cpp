// kestrovan devices: one discovery of the devices visible on the local
// network, and what the security observations make of them.
#include <cstdio>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "base/record.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "gateway/gateway.h"
#include "localanalysis/security.h"
#include "networkinventory/devices.h"

namespace kestrovan::cli {
namespace {

constexpr const char* kUsage = "devices [--window DURATION] [--timeout DURATION] [--json]";

// What a device announced is outside input: printed as is when it is plain
// text, quoted with escapes when it holds control characters (which could
// move the cursor or retitle the terminal).
std::string Safe(const std::string& s) {
  std::string quoted = base::Quote(s);
  if (quoted.size() == s.size() + 2 && quoted.compare(1, s.size(), s) == 0) return s;
  return quoted;
}

std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

std::string Name(const model::LocalDevice& d) {
  if (!d.UserAssignedName.empty()) return d.UserAssignedName;
  if (!d.Hostname.empty()) return d.Hostname;
  if (!d.MDNSNames.empty()) return d.MDNSNames.front();
  for (const auto& s : d.SSDP) {
    if (!s.FriendlyName.empty()) return s.FriendlyName;
  }
  return "";
}

std::string Address(const model::LocalDevice& d) {
  if (!d.IPv4Addresses.empty()) return d.IPv4Addresses.front();
  if (!d.IPAddresses.empty()) return d.IPAddresses.front();
  return "";
}

std::string OrDash(const std::string& s) {
  return s.empty() ? "-" : Safe(s);
}

struct Listing {
  model::NetworkInfo network;
  std::vector<model::LocalDevice> devices;
  model::LocalSecurityReport security;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("network", &Listing::network), F("devices", &Listing::devices),
                           F("security", &Listing::security));
  }
};

int Devices(const std::vector<std::string>& argv) {
  base::Duration window = base::Milliseconds(2500);
  base::Duration timeout = base::Seconds(30);
  bool json = false;
  Args args("devices", kUsage);
  args.Duration("window", &window);
  args.Duration("timeout", &timeout);
  args.Flag("json", &json);
  if (!args.Parse(argv)) return args.help() ? 0 : 2;
  if (window <= base::Duration(0) || window > base::Seconds(4)) {
    PrintError("devices", "--window: expected a duration above 0 and at most 4s, got " +
                              base::DurationString(window));
    return 2;
  }
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), timeout);
  Listing out;
  auto [network, nerr] = gateway::Discover(ctx);
  out.network = std::move(network);
  if (nerr) out.network.Error = nerr.message();
  auto [devices, derr] =
      networkinventory::NewPlatformDeviceProvider(window)->Discover(ctx, out.network);
  cancel();
  out.devices = std::move(devices);
  out.security = localanalysis::Security(out.network, out.devices, std::nullopt);

  if (json) {
    std::printf("%s\n", base::json::Marshal(out).c_str());
  } else {
    std::printf("%-39s %-17s %-24s %-28s %-10s %s\n", "ADDRESS", "PHYSICAL ADDRESS", "VENDOR",
                "NAME", "ROLE", "FOUND BY");
    for (const auto& d : out.devices) {
      std::printf("%-39s %-17s %-24s %-28s %-10s %s\n", OrDash(Address(d)).c_str(),
                  OrDash(d.MACAddress).c_str(), OrDash(d.Vendor).c_str(), OrDash(Name(d)).c_str(),
                  OrDash(d.TrustState).c_str(), OrDash(Join(d.DiscoveryMethods)).c_str());
    }
    std::printf("%zu devices\n", out.devices.size());
    for (const auto& o : out.security.Observations) {
      std::printf("[%s] %s: %s\n", o.Severity.c_str(), o.Code.c_str(), o.Summary.c_str());
      for (const auto& e : o.Evidence) std::printf("    %s\n", Safe(e).c_str());
    }
  }
  if (derr) {
    PrintError("devices", "local network discovery: " + derr.message());
    return 1;
  }
  return 0;
}

Register reg{{"devices", kUsage,
              "list the devices visible on the local network and the security observations",
              &Devices}};

}  // namespace
}  // namespace kestrovan::cli
