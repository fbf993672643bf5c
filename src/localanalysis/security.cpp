/*
 * Builds a list of observations by comparing the current network and device list with a stored
 * baseline. Security and SecurityWithoutComparison both begin with deviceObservations, which needs
 * no history; Security then appends gateway, DNS, subnet, device count and identity findings in
 * that order. The order matters, because the closing all-clear check looks at positions in the
 * list. CurrentBaseline produces the value that a later call receives as its previous state, and
 * it uses the same subnet and name folding so the two sides compare equal. Nothing here stores the
 * baseline; that is left to the caller.
 */
#include "localanalysis/security.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "base/format.h"
#include "base/ipaddr.h"
#include "base/strings.h"
#include "localanalysis/security_internal.h"

namespace kestrovan::localanalysis {

namespace {

// Evidence is a list in the record; this wraps the single string given here as its only entry.
model::SecurityObservation obs(std::string code, std::string severity, std::string summary,
                               std::string evidence, std::string confidence) {
  return model::SecurityObservation{std::move(code),
                                    std::move(severity),
                                    std::move(summary),
                                    {std::move(evidence)},
                                    std::move(confidence)};
}

// Fixed to int64_t so a call can mix an int64_t with a plain literal, which std::max would reject
// for mismatched types.
int64_t max(int64_t a, int64_t b) {
  return a > b ? a : b;
}

// A list as "[a b c]".
std::string List(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += " ";
    out += v[i];
  }
  return out + "]";
}

}  // namespace

std::string deviceEvidence(const model::LocalDevice& d) {
  // The first non-empty name wins, from the user's own choice down to the vendor. The conditional
  // yields a temporary string, and binding it to a const reference keeps it alive to the end of
  // the function.
  const std::string& name = !d.UserAssignedName.empty() ? d.UserAssignedName
                            : !d.Hostname.empty()       ? d.Hostname
                            : !d.Vendor.empty()         ? d.Vendor
                                                        : std::string("Unidentified device");
  return base::Format("%s at %s; discovery %s.", name, base::Join(d.IPAddresses, ", "),
                      base::Join(d.DiscoveryMethods, ", "));
}

// Compares sorted copies, so a reordered list counts as unchanged. Duplicates still matter: "a, a,
// b" differs from "a, b".
bool same(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  auto sa = a, sb = b;
  std::sort(sa.begin(), sa.end());
  std::sort(sb.begin(), sb.end());
  return base::Join(sa, "|") == base::Join(sb, "|");
}

// Uses the first three octets whatever the real prefix length is. Text that does not parse, an
// address with a zone and a true IPv6 address all give an empty string.
std::string subnet(const std::string& address) {
  auto a = base::ipaddr::Parse(address);
  if (!a || !a->zone.empty()) return "";
  // An IPv4 address written in IPv6-mapped form is reduced to plain IPv4, so both spellings give
  // the same subnet.
  base::ipaddr::Address v4 = a->Unmap();
  if (!v4.v4) return "";
  return base::Format("%d.%d.%d.0/24", int{v4.b[0]}, int{v4.b[1]}, int{v4.b[2]});
}

namespace {

// The observations that need no baseline: gateways and devices.
model::LocalSecurityReport deviceObservations(const model::NetworkInfo& network,
                                              const std::vector<model::LocalDevice>& devices) {
  model::LocalSecurityReport r;
  auto& out = r.Observations;
  r.DevicesVisible = static_cast<int64_t>(devices.size());
  if (network.PossibleGateways.size() > 1) {
    out.push_back(
        obs("MULTIPLE_GATEWAYS", "WARNING",
            "Multiple possible IPv4 default gateways were reported for the active adapter.",
            "Gateways " + List(network.PossibleGateways), "HIGH"));
  }
  for (const auto& d : devices) {
    // NEW and UNKNOWN devices are counted and reported; a device in another trust state adds only
    // to DevicesVisible.
    if (d.TrustState == "NEW") {
      ++r.NewDevices;
      out.push_back(obs("NEW_DEVICE", "WARNING", "A new local-network device was observed.",
                        deviceEvidence(d), "MEDIUM"));
    } else if (d.TrustState == "UNKNOWN") {
      ++r.UnknownDevices;
      out.push_back(obs("UNKNOWN_DEVICE", "WARNING",
                        "A device with limited identity information was observed.",
                        deviceEvidence(d), "LOW"));
    }
  }
  return r;
}

}  // namespace

model::LocalSecurityReport SecurityWithoutComparison(const model::NetworkInfo& network,
                                                     const std::vector<model::LocalDevice>& devices,
                                                     const std::string& reason) {
  // Takes no baseline and draws no conclusion about changes, so neither an "unchanged" nor an
  // all-clear entry can appear in this report.
  model::LocalSecurityReport r = deviceObservations(network, devices);
  r.Observations.push_back(obs("COMPARISON_SKIPPED", "INFO",
                               "The comparison with the previous local check was skipped.", reason,
                               "HIGH"));
  return r;
}

model::LocalSecurityReport Security(const model::NetworkInfo& network,
                                    const std::vector<model::LocalDevice>& devices,
                                    const std::optional<Baseline>& previous) {
  model::LocalSecurityReport r = deviceObservations(network, devices);
  auto& out = r.Observations;
  // A first check ends here, before the comparisons, so it never reports anything as changed or
  // unchanged.
  if (!previous) {
    out.push_back(
        obs("BASELINE_CREATED", "INFO", "A local-network comparison baseline was created.",
            "Future checks can compare gateway, DNS, subnet, and visible device count.", "HIGH"));
    return r;
  }
  const Baseline& b = *previous;
  if (network.Gateway == b.Gateway) {
    out.push_back(obs("GATEWAY_UNCHANGED", "GOOD", "Default gateway unchanged.",
                      "Gateway " + network.Gateway, "HIGH"));
  } else {
    out.push_back(obs(
        "GATEWAY_CHANGED", "WARNING", "The default gateway changed since the previous local check.",
        base::Format("Previous %s; current %s.", b.Gateway, network.Gateway), "HIGH"));
  }
  if (same(network.DNSServers, b.DNSServers)) {
    out.push_back(obs("DNS_UNCHANGED", "GOOD", "DNS configuration unchanged.",
                      "DNS " + List(network.DNSServers), "HIGH"));
  } else {
    out.push_back(obs(
        "DNS_CHANGED", "WARNING", "Configured DNS servers changed since the previous local check.",
        base::Format("Previous %s; current %s.", List(b.DNSServers), List(network.DNSServers)),
        "HIGH"));
  }
  const std::string sub = subnet(network.LocalIPv4);
  // A baseline without a subnet has nothing to compare and is skipped. If the baseline has one and
  // the current address yields none, that is reported as a change.
  if (!b.Subnet.empty() && b.Subnet != sub) {
    out.push_back(obs("SUBNET_CHANGED", "WARNING", "The local IPv4 subnet changed.",
                      base::Format("Previous %s; current %s.", b.Subnet, sub), "HIGH"));
  }
  const int64_t count = static_cast<int64_t>(devices.size());
  const int64_t delta = std::llabs(count - b.DeviceCount);
  // Needs a difference of at least 3 that is also at least half the old count. From 4 to 7 devices
  // is reported (3, and 6 >= 4); from 10 to 14 is not (8 < 10), while 10 to 15 is (10 >= 10).
  if (delta >= 3 && 2 * delta >= max(b.DeviceCount, 1)) {
    out.push_back(obs("DEVICE_COUNT_CHANGED", "WARNING",
                      "The number of visible local devices changed materially.",
                      base::Format("Previous %d; current %d.", b.DeviceCount, count), "MEDIUM"));
  }
  // Baselines written before names were case-folded hold ASCII-lowered
  // keys ("Ékrant"); folding the stored keys again matches them too.
  std::map<std::string, std::string> trusted;
  // If two stored names fold to the same key, the later one in map order overwrites the earlier.
  for (const auto& [name, identity] : b.TrustedIdentities) trusted[base::FoldCase(name)] = identity;
  for (const auto& d : devices) {
    if (d.UserAssignedName.empty()) continue;
    auto it = trusted.find(base::FoldCase(d.UserAssignedName));
    // Silent when the name was not in the baseline, when no identity was stored for it, or when
    // the identity is the same. Only a known name with a different identity is reported.
    if (it == trusted.end() || it->second.empty() || it->second == d.ObservationID) {
      continue;
    }
    out.push_back(obs("TRUSTED_IDENTITY_CHANGED", "WARNING",
                      "A previously named device appears with a different local identity.",
                      base::Format("Device %s was %s and is now %s.", d.UserAssignedName,
                                   it->second, d.ObservationID),
                      "MEDIUM"));
  }
  // Exactly these two entries means that no device, gateway, subnet, count or identity finding was
  // added. The size test comes first, so the indexing stays in range. A new observation that is
  // added on every run would stop this from matching.
  if (out.size() == 2 && out[0].Code == "GATEWAY_UNCHANGED" && out[1].Code == "DNS_UNCHANGED") {
    out.push_back(obs("NO_OBVIOUS_ANOMALIES", "GOOD",
                      "No obvious local-network anomalies were detected by the checks Kestrovan "
                      "performed.",
                      "This is not a vulnerability scan and network visibility may be incomplete.",
                      "MEDIUM"));
  }
  return r;
}

Baseline CurrentBaseline(const model::NetworkInfo& network,
                         const std::vector<model::LocalDevice>& devices) {
  Baseline b;
  b.Gateway = network.Gateway;
  b.DNSServers = network.DNSServers;
  b.Subnet = subnet(network.LocalIPv4);
  // Counts all listed devices, named or not, to match the count that Security compares it with.
  b.DeviceCount = static_cast<int64_t>(devices.size());
  for (const auto& d : devices) {
    if (d.UserAssignedName.empty()) continue;
    // A named device in another trust state is left out, so its identity is not compared on the
    // next check.
    if (d.TrustState != "TRUSTED" && d.TrustState != "KNOWN") continue;
    // When two devices share a folded name, the one later in the list is kept.
    b.TrustedIdentities[base::FoldCase(d.UserAssignedName)] = d.ObservationID;
  }
  return b;
}

}  // namespace kestrovan::localanalysis
