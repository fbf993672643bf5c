// kestrovan devices: one discovery of the devices visible on the local
// network, and what the security observations make of them; and the
// desktop application's device inventory (list, refresh, name and trust),
// worked on through the same code and files as the application.
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/context.h"
#include "base/format.h"
#include "base/record.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/text.h"
#include "gateway/gateway.h"
#include "networkinventory/devices.h"
#include "networkinventory/inventory.h"

namespace kestrovan::cli {
namespace {

// Parse prints these after "usage: kestrovan ", so each starts with the verb.
constexpr const char* kRefreshUsage = "devices refresh [--timeout DURATION] [--json]";
constexpr const char* kSetUsage = "devices set ID [--name NAME] [--state STATE]";
constexpr const char* kListUsage =
    "devices [--window DURATION] [--timeout DURATION] [--inventory] [--json]";

// Joins with a comma and no space: {"a", "b"} gives "a,b".
std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

// The name the user gave wins over those the network reported: host name, first mDNS name, then
// the first SSDP entry that has a friendly name. Returns empty text when there is none, which
// OrDash turns into "-".
std::string Name(const model::LocalDevice& d) {
  if (!d.UserAssignedName.empty()) return d.UserAssignedName;
  if (!d.Hostname.empty()) return d.Hostname;
  if (!d.MDNSNames.empty()) return d.MDNSNames.front();
  for (const auto& s : d.SSDP) {
    if (!s.FriendlyName.empty()) return s.FriendlyName;
  }
  return "";
}

// Shows one address per device, an IPv4 one where there is one, otherwise the first of the general
// list.
std::string Address(const model::LocalDevice& d) {
  if (!d.IPv4Addresses.empty()) return d.IPv4Addresses.front();
  if (!d.IPAddresses.empty()) return d.IPAddresses.front();
  return "";
}

std::string OrDash(const std::string& s) {
  return s.empty() ? "-" : Safe(s);
}

// The result of a look at the network, shared by the plain form and "devices refresh" so that both
// print the same JSON shape. Refresh fills it by position, so the order of the members matters.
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

// The header and the rows repeat the same column widths and must change together. printf pads
// short cells but does not cut long ones, so a long name pushes the rest of its row to the right.
void PrintDevices(const std::vector<model::LocalDevice>& devices) {
  std::printf("%-39s %-17s %-24s %-28s %-10s %s\n", "ADDRESS", "PHYSICAL ADDRESS", "VENDOR", "NAME",
              "ROLE", "FOUND BY");
  for (const auto& d : devices) {
    // The temporary strings behind c_str() live until this printf call ends, so the pointers stay
    // valid.
    std::printf("%-39s %-17s %-24s %-28s %-10s %s\n", OrDash(Address(d)).c_str(),
                OrDash(d.MACAddress).c_str(), OrDash(d.Vendor).c_str(), OrDash(Name(d)).c_str(),
                OrDash(d.TrustState).c_str(), OrDash(Join(d.DiscoveryMethods)).c_str());
  }
  std::printf("%zu devices\n", devices.size());
}

void PrintSecurity(const model::LocalSecurityReport& security) {
  for (const auto& o : security.Observations) {
    std::printf("[%s] %s: %s\n", o.Severity.c_str(), o.Code.c_str(), o.Summary.c_str());
    for (const auto& e : o.Evidence) std::printf("    %s\n", Safe(e).c_str());
  }
}

// The stored inventory: who is known, who is here now, who needs a look.
struct Inventory {
  std::vector<model::LocalDevice> devices;
  networkinventory::NetworkPresenceOverview presence;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("devices", &Inventory::devices), F("presence", &Inventory::presence));
  }
};

// Prints the stored list without looking at the network. Whatever LoadInventory returned is
// printed first and its error is reported afterwards on stderr with status 1, so JSON on stdout is
// not mixed with the message.
int ListInventory(bool json) {
  app::App application;
  application.useFiles(base::Context::Background());
  auto [file, err] = networkinventory::LoadInventory(application.inventoryPath());
  // The presence counts come from the same list as the rows, so the two agree.
  Inventory out{file.Devices, networkinventory::PresenceOverview(file.Devices)};
  if (json) {
    std::printf("%s\n", base::json::Marshal(out).c_str());
  } else {
    std::printf("%-39s %-17s %-28s %-11s %-7s %-25s %s\n", "ADDRESS", "PHYSICAL ADDRESS", "NAME",
                "TRUST", "NOW", "LAST SEEN", "REVIEW");
    for (const auto& d : out.devices) {
      // The flag's text shows only when review is needed; a device that needs review but has no
      // flag shows "yes".
      std::string review = d.ReviewNeeded ? (d.PresenceFlag.empty() ? "yes" : d.PresenceFlag) : "";
      std::printf("%-39s %-17s %-28s %-11s %-7s %-25s %s\n", OrDash(Address(d)).c_str(),
                  OrDash(d.MACAddress).c_str(), OrDash(Name(d)).c_str(),
                  OrDash(d.TrustState).c_str(), d.Reachable ? "online" : "offline",
                  d.LastSeen.RFC3339().c_str(), review.c_str());
    }
    const auto& p = out.presence;
    // The casts make the arguments match %lld whatever integer type the counts have.
    std::printf("%lld visible, %lld known, %lld new, %lld need review, %lld offline, %lld in all\n",
                static_cast<long long>(p.VisibleNow), static_cast<long long>(p.KnownDevices),
                static_cast<long long>(p.NewDevices), static_cast<long long>(p.NeedsReview),
                static_cast<long long>(p.OfflineDevices), static_cast<long long>(p.ObservedTotal));
  }
  if (err) {
    PrintError("devices", err.message());
    return 1;
  }
  return 0;
}

// The application's preflight preparation: discover, merge into the
// inventory, compare with the stored baseline, save.
int Refresh(const std::vector<std::string>& argv) {
  base::Duration timeout = base::Seconds(30);
  bool json = false;
  Args args("devices refresh", kRefreshUsage,
            "Looks at the local network as the desktop application does before a diagnostic: "
            "discovers the devices, merges them into the stored inventory, compares them with "
            "what it knew, and saves it. Prints the devices and the security observations.");
  args.Duration("timeout", &timeout, "the longest the look may take");
  args.Flag("json", &json, "print the network, devices and observations as JSON");
  args.Example("kestrovan devices refresh");
  // Asking for help is a success (0), while a usage error, which Parse has already printed, gives
  // 2.
  if (!args.Parse(argv)) return args.help() ? 0 : 2;
  app::App application;
  // One deadline covers both the setup of the files and the look itself, as both get this ctx.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), timeout);
  application.useFiles(ctx);
  auto [result, err] = application.preparePreflight(ctx);
  cancel();
  // The result is printed before the errors are examined, so whatever was found still appears when
  // a later step failed.
  Listing out{result.Network, result.Devices, result.Security};
  if (json) {
    std::printf("%s\n", base::json::Marshal(out).c_str());
  } else {
    PrintDevices(out.devices);
    PrintSecurity(out.security);
  }
  int status = 0;
  if (err) {
    PrintError("devices refresh", err.message());
    status = 1;
  }
  // This is reported separately from err: both messages can appear in one run, and either one
  // makes the status 1.
  if (result.InventoryError) {
    PrintError("devices refresh",
               "the inventory was not updated: " + result.InventoryError->Technical);
    status = 1;
  }
  return status;
}

// Checks the state and the name before the application object is made, so bad input returns 2
// without reaching the inventory. Failures of the update itself return 1.
int Set(const std::vector<std::string>& argv) {
  std::string id, name, state;
  Args args("devices set", kSetUsage,
            "Names a device of the stored inventory or sets how far it is trusted.");
  args.Positional("ID", &id, true,
                  "the device's id in the inventory: its observation_id, as kestrovan devices "
                  "--inventory --json shows it");
  args.Text("name", &name, "NAME",
            base::Format("the name to show for the device, at most %d bytes",
                         static_cast<int64_t>(networkinventory::kMaxFieldBytes)));
  args.Text("state", &state, "STATE",
            "how far the device is trusted: TRUSTED, KNOWN, VISITOR, WATCH, NEW or UNKNOWN, "
            "in any letter case");
  args.Note(
      "What is not given stays as it is; without --name or --state the device is printed "
      "unchanged.");
  args.Example("kestrovan devices set local-5f0c1e9a2b7d4c36 --name \"Living room TV\"");
  args.Example("kestrovan devices set local-5f0c1e9a2b7d4c36 --state trusted");
  if (!args.Parse(argv)) return args.help() ? 0 : 2;
  // Empty text stands for "not given", so "--state=" behaves as if the flag were absent. The same
  // holds for the name: UpdateNetworkDevice gets equal arguments for "--name=" and for no --name.
  // The parsed state serves only as a check; the text as typed is what gets passed on.
  if (!state.empty()) {
    auto parsed = networkinventory::ParseUserTrustState(state);
    if (!parsed.ok()) {
      PrintError("devices set", "--state: " + parsed.error().message());
      return 2;
    }
  }
  // The limit counts bytes, not letters: an "é" in UTF-8 takes two.
  if (name.size() > networkinventory::kMaxFieldBytes) {
    PrintError("devices set", base::Format("--name: at most %d bytes, got %d",
                                           static_cast<int64_t>(networkinventory::kMaxFieldBytes),
                                           static_cast<int64_t>(name.size())));
    return 2;
  }
  app::App application;
  application.useFiles(base::Context::Background());
  app::NetworkDeviceUpdateResponse r = application.UpdateNetworkDevice(id, name, state);
  if (r.Error) {
    // The response carries its error as text, so the case is recognised by comparing messages. The
    // match must be exact; a message with added context would take the general branch below.
    if (r.Error->Technical == networkinventory::ErrDeviceNotFound().message()) {
      PrintError("devices set",
                 base::Format("no device %q in %s", id, application.inventoryPath()));
    } else {
      PrintError("devices set", r.Error->Technical);
    }
    return 1;
  }
  PrintDevices({r.Device});
  return 0;
}

// The entry point for all three forms. Only the first word selects a form, so "devices --json
// refresh" stays with the listing, which declares no positionals and refuses "refresh" as an
// unexpected argument.
int Devices(const std::vector<std::string>& argv) {
  // The form's word is dropped, so Refresh and Set see only their own arguments, including a
  // "--help".
  if (!argv.empty() && argv[0] == "refresh") return Refresh({argv.begin() + 1, argv.end()});
  if (!argv.empty() && argv[0] == "set") return Set({argv.begin() + 1, argv.end()});
  base::Duration window = base::Milliseconds(2500);
  base::Duration timeout = base::Seconds(30);
  bool json = false, inventory = false;
  Args args("devices", kListUsage,
            "Lists the devices visible on the local network now (one look, kept nowhere) and "
            "what the security observations make of them; or, with --inventory, the stored "
            "inventory the desktop application and devices refresh keep.");
  args.Duration("window", &window, "how long to listen for devices' announcements, at most 4s");
  args.Duration("timeout", &timeout, "the longest the look may take");
  args.Flag("inventory", &inventory,
            "list the stored inventory instead: trust, online now, last seen, review needed");
  args.Flag("json", &json, "print the result as JSON");
  args.Example("kestrovan devices");
  args.Example("kestrovan devices --inventory");
  if (!args.Parse(argv)) return args.help() ? 0 : 2;
  // Comes before the range check because the stored listing does not listen: --window and
  // --timeout are parsed but have no effect with --inventory.
  if (inventory) return ListInventory(json);
  // Parse has already refused zero and negative values, so on this path it is the upper bound that
  // decides: 4s passes, 4001ms does not.
  if (window <= base::Duration(0) || window > base::Seconds(4)) {
    PrintError("devices", "--window: expected a duration above 0 and at most 4s, got " +
                              base::DurationString(window));
    return 2;
  }
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), timeout);
  Listing out;
  // Runs first because the device look below takes the network it found.
  auto [network, nerr] = gateway::Discover(ctx);
  out.network = std::move(network);
  // A failure here does not stop the look or change the exit status; it travels in the network's
  // Error field and the device discovery still runs.
  if (nerr) out.network.Error = nerr.message();
  // One look, kept nowhere: the inventory is `devices refresh`'s.
  auto provider = networkinventory::NewPlatformDeviceProvider(window);
  // The qualified name is needed: plain Refresh is the handler above. The provider stays owned by
  // this function, and the call only borrows the pointer.
  networkinventory::Refreshed look = networkinventory::Refresh(ctx, provider.get(), out.network, "",
                                                               [] { return base::Time::Now(); });
  cancel();
  out.devices = std::move(look.Devices);
  out.security = std::move(look.Security);
  // Refers into look, which lives until the function returns; only its devices and security report
  // have been moved out.
  const base::Error& derr = look.DiscoveryErr;

  if (json) {
    std::printf("%s\n", base::json::Marshal(out).c_str());
  } else {
    PrintDevices(out.devices);
    PrintSecurity(out.security);
  }
  // As in the other forms, the output comes first, so devices found before the failure are still
  // shown.
  if (derr) {
    PrintError("devices", "local network discovery: " + derr.message());
    return 1;
  }
  return 0;
}

// The list of forms has to match the words that Devices tests for. A form listed here but not
// handled there would fall through to the plain listing's parser, and its help would be the wrong
// one.
Register reg{{"devices",
              "the devices on the local network, their inventory, names and trust",
              &Devices,
              {"", "refresh", "set"}}};

}  // namespace
}  // namespace kestrovan::cli
