// The Windows neighbour tables as their tools print them: "arp -a" for
// IPv4 and "netsh interface ipv6 show neighbors" for IPv6. Only the data
// rows matter; headers, column titles and rows without a physical address
// fail the row tests and are skipped, whatever language the tool speaks.
#include <array>
#include <optional>

#include "base/ipaddr.h"
#include "base/strings.h"
#include "networkinventory/devices.h"
#include "networkinventory/devices_internal.h"
#include "networkinventory/neighbors_platform.h"

namespace kestrovan::networkinventory {
namespace {

// A line must fit, with its line end, in this many bytes; a longer one ends
// the reading, as a runaway tool output should not be scanned further.
constexpr size_t kMaxLine = 64 * 1024;

// Calls `fn` with the fields of every line until the text or a too-long
// line ends.
template <class Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.size() >= kMaxLine) return;
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(base::Fields(line));
  }
}

bool HasSeparator(std::string_view field) {
  return field.find_first_of("-:") != std::string_view::npos;
}

}  // namespace

bool keepARPAddress(std::string_view mac) {
  return mac != "ff:ff:ff:ff:ff:ff" && mac.substr(0, 8) != "01:00:5e";
}

bool keepIPv6NeighborAddress(std::string_view mac) {
  return mac != "00:00:00:00:00:00" && mac != "ff:ff:ff:ff:ff:ff" && mac.substr(0, 6) != "33:33:";
}

model::LocalDevice neighborDevice(std::string address, std::string mac, const char* tag,
                                  bool reachable, base::Time at) {
  model::LocalDevice d;
  d.IPAddresses.push_back(std::move(address));
  d.Vendor = vendorFromMAC(mac);
  d.MACAddress = std::move(mac);
  d.DiscoveryMethods.emplace_back(tag);
  d.FirstSeen = at;
  d.LastSeen = at;
  d.Reachable = reachable;
  d.Confidence = "MEDIUM";
  d.TrustState = "NEW";
  return d;
}

std::vector<model::LocalDevice> ParseARP(std::string_view text, base::Time at) {
  std::vector<model::LocalDevice> out;
  ForEachLine(text, [&](const std::vector<std::string_view>& f) {
    if (f.size() < 3 || base::ipaddr::FamilyOf(f[0]) == base::ipaddr::Family::kNone ||
        !HasSeparator(f[1]))
      return;
    std::string mac = normalizeMAC(f[1]);
    if (!keepARPAddress(mac)) return;
    out.push_back(neighborDevice(std::string(f[0]), std::move(mac), kARPNeighborTag,
                                 !base::AsciiEqualFold(f[2], "invalid"), at));
  });
  return out;
}

std::vector<model::LocalDevice> ParseIPv6Neighbors(std::string_view text, base::Time at) {
  std::vector<model::LocalDevice> out;
  ForEachLine(text, [&](const std::vector<std::string_view>& f) {
    if (f.size() < 2) return;
    // Some Windows builds print a bare "%" where the zone would be.
    std::string_view address = f[0];
    if (!address.empty() && address.back() == '%') address.remove_suffix(1);
    if (base::ipaddr::FamilyOf(address) != base::ipaddr::Family::kIPv6 || !HasSeparator(f[1]))
      return;
    std::string mac = normalizeMAC(f[1]);
    if (!keepIPv6NeighborAddress(mac)) return;
    out.push_back(neighborDevice(std::string(f[0]), std::move(mac), kIPv6NeighborTag, true, at));
  });
  return out;
}

}  // namespace kestrovan::networkinventory
