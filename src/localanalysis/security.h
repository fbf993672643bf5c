// What changed on the local network since the last look: more than one
// default gateway, new or poorly identified devices, and differences from a
// stored baseline (gateway, DNS servers, subnet, device count, named
// devices that now show another identity). Plain comparisons, not a
// vulnerability scan.
//
// Pure functions without I/O or clock; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "model/records.h"
#include "model/report.h"

namespace kestrovan::localanalysis {

// The snapshot kept for the next comparison.
struct Baseline {
  std::string Gateway;
  std::vector<std::string> DNSServers;
  std::string Subnet;  // "a.b.c.0/24", empty when the local address is not IPv4
  int64_t DeviceCount = 0;
  // Case-folded user-assigned name to that device's identity.
  std::map<std::string, std::string> TrustedIdentities;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(
        F("gateway", &Baseline::Gateway), F("dns_servers", &Baseline::DNSServers, kAlwaysArray),
        F("subnet", &Baseline::Subnet), F("device_count", &Baseline::DeviceCount),
        F("trusted_identities", &Baseline::TrustedIdentities, kOmitEmpty));
  }
  bool operator==(const Baseline&) const = default;
};

// The observations for the current network and devices against `previous`
// (none on a first check).
model::LocalSecurityReport Security(const model::NetworkInfo& network,
                                    const std::vector<model::LocalDevice>& devices,
                                    const std::optional<Baseline>& previous);

// The observations of a look that cannot be compared with the stored
// baseline (the network was not found, the devices could not be listed or
// the stored baseline could not be read): the device observations, then
// "COMPARISON_SKIPPED" with `reason` as its evidence. No baseline is made
// from such a look.
model::LocalSecurityReport SecurityWithoutComparison(const model::NetworkInfo& network,
                                                     const std::vector<model::LocalDevice>& devices,
                                                     const std::string& reason);

// The baseline to store for the next comparison.
Baseline CurrentBaseline(const model::NetworkInfo& network,
                         const std::vector<model::LocalDevice>& devices);

}  // namespace kestrovan::localanalysis
