// Multicast DNS answers as any device on the local network might send them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "networkinventory/devices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view packet(reinterpret_cast<const char*>(data), size);
  auto devices = kestrovan::networkinventory::ParseMDNS(packet, "192.168.1.10", {});
  // Every record needs at least 11 bytes after the 12-byte header.
  if (size < 12 && !devices.empty()) __builtin_trap();
  if (devices.size() > size / 11) __builtin_trap();
  for (size_t k = 0; k < devices.size(); ++k) {
    const auto& d = devices[k];
    // Host names come first; at most one device, the last, has none.
    if (d.Hostname.empty() && k + 1 != devices.size()) __builtin_trap();
    if (d.MDNSNames.empty()) __builtin_trap();
    if (!d.Hostname.empty() && d.MDNSNames[0] != d.Hostname) __builtin_trap();
    for (size_t i = 0; i < d.MDNSNames.size(); ++i) {
      // A name is at most 255 bytes on the wire: 253 as text without its dot.
      if (d.MDNSNames[i].empty() || d.MDNSNames[i].size() > 253) __builtin_trap();
      if (std::find(d.MDNSNames.begin() + static_cast<long>(i) + 1, d.MDNSNames.end(),
                    d.MDNSNames[i]) != d.MDNSNames.end()) {
        __builtin_trap();
      }
    }
    if (d.DiscoveryMethods.size() != 1 || d.DiscoveryMethods[0] != "MDNS") __builtin_trap();
    // Every device has the sender's address at least.
    if (d.IPAddresses.empty()) __builtin_trap();
    for (size_t i = 0; i < d.IPAddresses.size(); ++i) {
      if (d.IPAddresses[i].empty()) __builtin_trap();
      if (std::find(d.IPAddresses.begin(), d.IPAddresses.begin() + static_cast<long>(i),
                    d.IPAddresses[i]) != d.IPAddresses.begin() + static_cast<long>(i)) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
