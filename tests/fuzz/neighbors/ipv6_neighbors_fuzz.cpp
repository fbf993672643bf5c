// "netsh interface ipv6 show neighbors" output as the tool might print it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "networkinventory/devices.h"
#include "networkinventory/neighbors_platform.h"

using namespace kestrovan::networkinventory;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto& d : ParseIPv6Neighbors(text, kestrovan::base::Time())) {
    if (d.IPAddresses.size() != 1 || text.find(d.IPAddresses[0]) == std::string::npos) {
      __builtin_trap();
    }
    if (!keepIPv6NeighborAddress(d.MACAddress) || !d.Reachable) __builtin_trap();
    // No IPv6 row is also an IPv4 row (the IPv4 test accepts both families).
    std::string address = d.IPAddresses[0];
    if (address.back() == '%') address.pop_back();
    if (address.find('.') != std::string::npos && address.find(':') == std::string::npos) {
      __builtin_trap();
    }
    if (ParseARP(address + " 00-11-22-33-44-55 x", kestrovan::base::Time()).size() != 1) {
      __builtin_trap();
    }
  }
  return 0;
}
