// The Windows neighbour tables as their tools print them: "arp -a" for
// IPv4 and "netsh interface ipv6 show neighbors" for IPv6. Only the data
// rows matter; headers, column titles and rows without a physical address
// fail the row tests and are skipped, whatever language the tool speaks.
#include <array>
#include <optional>

#include "base/strings.h"
#include "networkinventory/devices.h"
#include "networkinventory/neighbors_platform.h"

namespace kestrovan::networkinventory {
namespace {

// A line must fit, with its line end, in this many bytes; a longer one ends
// the reading, as a runaway tool output should not be scanned further.
constexpr size_t kMaxLine = 64 * 1024;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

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
    fn(SplitFields(line));
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Dotted decimal: four numbers 0..255 without leading zeros.
bool ParseIPv4(std::string_view s, uint8_t out[4]) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
    }
    size_t n = 0;
    int v = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
      if (n == 3) return false;
      v = v * 10 + (s[n] - '0');
      ++n;
    }
    if (n == 0 || v > 255 || (n > 1 && s[0] == '0')) return false;
    out[part] = static_cast<uint8_t>(v);
    s.remove_prefix(n);
  }
  return s.empty();
}

// Groups of one to four hex digits, at most one "::" standing for at least
// one zero group, optionally ending in dotted decimal; no zone.
bool ParseIPv6(std::string_view s, std::array<uint8_t, 16>& out) {
  out.fill(0);
  int fill = 0;
  int ellipsis = -1;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return true;
  }
  while (fill < 16) {
    size_t n = 0;
    int v = 0;
    for (; n < s.size() && HexValue(s[n]) >= 0; ++n) {
      if (n == 4) return false;
      v = v * 16 + HexValue(s[n]);
    }
    if (n == 0) return false;
    if (n < s.size() && s[n] == '.') {
      // Embedded IPv4: the last 32 bits, starting at this group.
      if ((ellipsis < 0 && fill != 12) || fill + 4 > 16) return false;
      uint8_t v4[4];
      if (!ParseIPv4(s, v4)) return false;
      for (uint8_t b : v4) out[fill++] = b;
      s = {};
      break;
    }
    out[fill++] = static_cast<uint8_t>(v >> 8);
    out[fill++] = static_cast<uint8_t>(v);
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s[0] != ':' || s.size() == 1) return false;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return false;
      ellipsis = fill;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return false;
  if (fill < 16) {
    if (ellipsis < 0) return false;
    int gap = 16 - fill;
    for (int i = fill - 1; i >= ellipsis; --i) out[i + gap] = out[i];
    for (int i = ellipsis; i < ellipsis + gap; ++i) out[i] = 0;
  } else if (ellipsis >= 0) {
    return false;
  }
  return true;
}

enum class Family { kNone, kIPv4, kIPv6 };

// The family of an address in standard textual form; an IPv4-mapped IPv6
// address counts as IPv4.
Family AddressFamily(std::string_view s) {
  uint8_t v4[4];
  if (ParseIPv4(s, v4)) return Family::kIPv4;
  std::array<uint8_t, 16> v6;
  if (!ParseIPv6(s, v6)) return Family::kNone;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  for (int i = 0; i < 12; ++i) {
    if (v6[i] != kMapped[i]) return Family::kIPv6;
  }
  return Family::kIPv4;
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
    if (f.size() < 3 || AddressFamily(f[0]) == Family::kNone || !HasSeparator(f[1])) return;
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
    if (AddressFamily(address) != Family::kIPv6 || !HasSeparator(f[1])) return;
    std::string mac = normalizeMAC(f[1]);
    if (!keepIPv6NeighborAddress(mac)) return;
    out.push_back(neighborDevice(std::string(f[0]), std::move(mac), kIPv6NeighborTag, true, at));
  });
  return out;
}

}  // namespace kestrovan::networkinventory
