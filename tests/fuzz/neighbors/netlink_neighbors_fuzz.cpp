// Bytes of an rtnetlink neighbour dump as the kernel might send them,
// decoded as either family's table.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "networkinventory/devices.h"
#include "networkinventory/neighbors_platform.h"

using namespace kestrovan::networkinventory;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kestrovan::base::Time at;
  for (uint8_t family : {uint8_t{AF_INET}, uint8_t{AF_INET6}}) {
    neighborDump dump = decodeNeighborDump(bytes, family, at);
    for (const auto& d : dump.rows) {
      // A kernel row is exactly what the tool's text of it would give.
      if (d.IPAddresses.size() != 1) __builtin_trap();
      std::string line = d.IPAddresses[0] + " " + d.MACAddress + " dynamic";
      auto again = family == AF_INET ? ParseARP(line, at) : ParseIPv6Neighbors(line, at);
      if (again.size() != 1 || again[0].MACAddress != d.MACAddress ||
          again[0].DiscoveryMethods != d.DiscoveryMethods) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
