// Who is on the local network: one LocalDevice per observation from each
// source (the neighbour tables, the computer itself, mDNS and SSDP
// answers), merged into one list of devices with stable identities,
// vendors from the embedded IEEE registry, and the roles of this computer
// and the gateway.
//
// Pure functions (the parsers, identity and merging, the URL guard) work
// on any host; the listeners, the description fetch and the neighbour
// reading touch the network or the platform.
//
// Threads: nothing here keeps state between calls except the vendor table,
// loaded once behind a once-only guard and read-only afterwards, so
// several discoveries may run at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "model/records.h"
#include "model/report.h"

namespace kestrovan::networkinventory {

// ---- identity, merging and vendors (identity.cpp) ----

// The identity of the computer's own record.
inline constexpr const char* kThisDeviceID = "local-this-device";

// "local-" and 16 hex digits of SHA-256 over a fixed prefix and the key
// (the normalised physical address, else the sorted addresses joined by ",").
std::string ObservationID(const std::string& mac, const std::vector<std::string>& addresses);
// Folds observations of the same device together; sorted by identity.
std::vector<model::LocalDevice> Merge(std::vector<model::LocalDevice> devices);
// The non-empty texts without repeats, in order of first occurrence.
std::vector<std::string> Unique(const std::vector<std::string>& texts);

// ---- advertisements: mDNS and SSDP (advertise.cpp, advertise_*.cpp) ----

using ProgressFunc = std::function<void(const std::string& message)>;

// Asks by mDNS and SSDP within `window` (0 or less, or over 4 s: 2.5 s),
// which is a hard limit, and merges the answers. The error is the window
// context's (normally its deadline); the devices are whatever arrived.
std::pair<std::vector<model::LocalDevice>, base::Error> DiscoverAdvertisements(
    const base::Context& ctx, base::Duration window, const ProgressFunc& progress);

// The devices a DNS message's answers and additional records name: one
// per host name (the owner of an address record or the target of an SRV
// record), with the host's addresses or else the sender's, and the names of
// the service instances an SRV record places on it among its mDNS names.
// Names that reach no host (a PTR's target, service type or instance) go to
// one device of the sender without a host name, for a merge to join to the
// host answering from that address. Nothing when the packet does not decode.
std::vector<model::LocalDevice> ParseMDNS(std::string_view packet, const std::string& source,
                                          base::Time at);
// "not an SSDP response", "missing SSDP source".
base::Result<model::LocalDevice> ParseSSDP(std::string_view text, const std::string& source,
                                           base::Time at);
// An http URL whose host is the literal private or link-local address
// `source`, without user information.
bool IsSafeLocalDescription(const std::string& url, const std::string& source);
// GETs the UPnP description at `location` from `source` only (no proxy, no
// redirects, 1.2 s overall, 800 ms to connect) and reads its device element.
base::Result<model::SSDPMetadata> FetchSSDPDescription(const base::Context& ctx,
                                                       const std::string& location,
                                                       const std::string& source);
// The device element of a UPnP description body (DeviceType, FriendlyName,
// Manufacturer, ModelName); no entities are expanded.
base::Result<model::SSDPMetadata> ParseUPnPDescription(std::string_view xml);

// ---- neighbour tables and discovery (neighbors.cpp, discover.cpp, neighbors_*.cpp) ----

// The Windows tools' text: "arp -a" and "netsh interface ipv6 show neighbors".
std::vector<model::LocalDevice> ParseARP(std::string_view text, base::Time at);
std::vector<model::LocalDevice> ParseIPv6Neighbors(std::string_view text, base::Time at);
// Marks this computer and the gateway by their addresses.
void ApplyRoles(std::vector<model::LocalDevice>& devices, const model::NetworkInfo& network);

// One discovery of the devices visible from this computer.
class DeviceProvider {
 public:
  virtual ~DeviceProvider() = default;
  // The error is set only when the IPv4 neighbour table could not be read
  // (the list is then empty).
  virtual std::pair<std::vector<model::LocalDevice>, base::Error> Discover(
      const base::Context& ctx, const model::NetworkInfo& network) = 0;
};

// The platform's discovery: its neighbour tables, this computer,
// advertisements heard for `window` (as DiscoverAdvertisements takes it),
// reverse names.
std::shared_ptr<DeviceProvider> NewPlatformDeviceProvider(
    base::Duration window = base::Milliseconds(2500));

}  // namespace kestrovan::networkinventory
