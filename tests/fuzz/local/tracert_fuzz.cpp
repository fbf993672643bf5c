// tracert output (or the native tracer's) as the parser meets it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "traceroute/traceroute_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto hops = kestrovan::traceroute::parseHops(text);
  for (const auto& h : hops) {
    if (h.Probes.size() < h.LatenciesMS.size()) __builtin_trap();
    if (!h.IP.empty() && h.Addresses.empty()) __builtin_trap();
  }
  kestrovan::traceroute::majorIncreases(hops);
  return 0;
}
