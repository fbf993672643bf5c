// The PowerShell query's JSON answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "gateway/gateway_internal.h"

// The raw text must come back unchanged even when parsing fails. On success, the chosen gateway
// may not be longer than the first candidate, if any.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto [info, err] = kestrovan::gateway::fromPowerShell(text, kestrovan::base::Error());
  if (info.RawDiscovery != text) __builtin_trap();
  if (!err && !info.PossibleGateways.empty() &&
      info.Gateway.size() > info.PossibleGateways[0].size())
    __builtin_trap();
  return 0;
}
