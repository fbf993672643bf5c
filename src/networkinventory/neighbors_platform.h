// Internal to the device discovery: what the portable discovery needs from
// each platform (its two neighbour tables and the computer's own name), the
// row rules both platforms share, and the seams through which the discovery
// runs without a platform in tests.
#pragma once

#include <cstdint>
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
#include "networkinventory/devices.h"

namespace kestrovan::networkinventory {

// Discovery-method tags of the two tables. Stored inventories and the
// confidence rule read them back, so Linux rows carry the same texts.
inline constexpr const char* kARPNeighborTag = "WINDOWS_ARP_NEIGHBOR";
inline constexpr const char* kIPv6NeighborTag = "WINDOWS_IPV6_NEIGHBOR";
inline constexpr const char* kLocalInterfaceTag = "LOCAL_INTERFACE";

// How long one discovery listens for advertisements unless told otherwise.
inline constexpr base::Duration kAdvertisementWindow = base::Milliseconds(2500);
// Reverse lookups that may run at once within one discovery: enough that a
// few hundred silent neighbours (250 ms each) are looked up within the
// advertisement window they overlap.
inline constexpr int kMaxConcurrentLookups = 32;

using Devices = std::vector<model::LocalDevice>;

// ---- row rules shared by the text parsers and the Linux table reader ----

// Whether a normalised physical address stays in the IPv4 table (not the
// broadcast address, not an IPv4 multicast address).
bool keepARPAddress(std::string_view mac);
// Whether a normalised physical address stays in the IPv6 table (not all
// zero, not broadcast, not an IPv6 multicast address).
bool keepIPv6NeighborAddress(std::string_view mac);
// A fresh row of one of the tables: `mac` already normalised.
model::LocalDevice neighborDevice(std::string address, std::string mac, const char* tag,
                                  bool reachable, base::Time at);

// ---- per platform (neighbors_windows.cpp, neighbors_linux.cpp) ----

// The IPv4 neighbour table. An error means the table could not be read.
base::Result<Devices> readIPv4Neighbors(const base::Context& ctx);
// The IPv6 neighbour table.
base::Result<Devices> readIPv6Neighbors(const base::Context& ctx);
// The computer's host name as the system reports it; empty when unreadable.
std::string localHostname();

// ---- the Linux table reader's decoding, pure so it can be checked on captures ----

// What one part of an rtnetlink neighbour dump holds.
struct neighborDump {
  Devices rows;
  bool done = false;  // the dump's end marker was seen
  base::Error err;    // the kernel's error answer, or bytes that do not decode
};

// Decodes whole netlink messages (one datagram or several concatenated) of
// a neighbour dump of `family` (AF_INET or AF_INET6), keeping the rows the
// text parsers would keep, stamped `at`. Decoding stops at the end marker,
// an error answer or a malformed message; rows before it are kept.
neighborDump decodeNeighborDump(std::string_view bytes, uint8_t family, base::Time at);

// ---- the discovery with its sources as seams ----

// The reverse name of an address within 250 ms, without a trailing "."; empty
// when there is none.
std::string resolveHostname(const base::Context& ctx, const std::string& address);

struct discoverySources {
  std::function<base::Result<Devices>(const base::Context&)> readIPv4;
  std::function<base::Result<Devices>(const base::Context&)> readIPv6;
  std::function<std::pair<Devices, base::Error>(const base::Context&, base::Duration,
                                                const ProgressFunc&)>
      advertise;
  // The reverse name of one address (resolveHostname); called from several
  // threads at once.
  std::function<std::string(const base::Context&, const std::string&)> reverseName;
  std::function<std::string()> hostname;
  std::function<base::Time()> now;
  // The advertisement listening window.
  base::Duration window = kAdvertisementWindow;
};

// The sources of this platform, listening for advertisements for `window`.
discoverySources platformSources(base::Duration window = kAdvertisementWindow);

// One discovery over `sources`.
std::pair<Devices, base::Error> discoverWith(const discoverySources& sources,
                                             const base::Context& ctx,
                                             const model::NetworkInfo& network);

// A provider whose Discover runs discoverWith over `sources`.
std::shared_ptr<DeviceProvider> newDeviceProvider(discoverySources sources);

}  // namespace kestrovan::networkinventory
