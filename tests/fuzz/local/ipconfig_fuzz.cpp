// ipconfig /all output as the tool might print it, for any outbound address.
#include <cstddef>
#include <cstdint>
#include <string>

#include "gateway/gateway_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // The first line names the outbound address; the rest is the output.
  size_t nl = text.find('\n');
  std::string ip = nl == std::string::npos ? "192.168.1.20" : text.substr(0, nl);
  auto info = kestrovan::gateway::fromIPConfig(text, ip);
  if (info && info->Gateway.empty()) __builtin_trap();  // success always carries a gateway
  kestrovan::gateway::gatewaysFromRouteTable(text, "eth0");
  kestrovan::gateway::nameServersFromResolvConf(text);
  return 0;
}
