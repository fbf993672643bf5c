// "arp -a" output as the tool might print it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "networkinventory/devices.h"
#include "networkinventory/neighbors_platform.h"

using namespace kestrovan::networkinventory;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto& d : ParseARP(text, kestrovan::base::Time())) {
    // Every row is one address taken from the text with a kept physical
    // address, and reads back as itself.
    if (d.IPAddresses.size() != 1 || text.find(d.IPAddresses[0]) == std::string::npos) {
      __builtin_trap();
    }
    if (!keepARPAddress(d.MACAddress) || d.DiscoveryMethods.size() != 1) __builtin_trap();
    auto again = ParseARP(d.IPAddresses[0] + " " + d.MACAddress + " x", kestrovan::base::Time());
    if (again.size() != 1 || again[0].MACAddress != d.MACAddress) __builtin_trap();
  }
  return 0;
}
