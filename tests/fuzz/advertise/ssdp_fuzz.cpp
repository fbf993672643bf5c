// SSDP answers as any device on the local network might send them, and
// the description locations they carry as the URL guard reads them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "networkinventory/advertise_socket.h"
#include "networkinventory/devices.h"

namespace ni = kestrovan::networkinventory;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto d = ni::ParseSSDP(text, "192.168.1.20", {});
  if (d.ok()) {
    if (d->SSDP.size() != 1 || d->IPAddresses.size() != 1) __builtin_trap();
    const auto& m = d->SSDP[0];
    if (m.DeviceType != m.ST) __builtin_trap();
    if (m.ST.size() + m.USN.size() + m.Location.size() + m.Server.size() > size) __builtin_trap();
    // A location accepted by the guard names the answering address.
    if (ni::IsSafeLocalDescription(m.Location, "192.168.1.20") &&
        m.Location.find("192.168.1.20") == std::string::npos &&
        m.Location.find("ffff:") == std::string::npos) {
      __builtin_trap();
    }
  }
  std::string all(text);
  if (ni::IsSafeLocalDescription(all, "10.0.0.1") && ni::IsSafeLocalDescription(all, "10.0.0.2")) {
    __builtin_trap();
  }
  (void)ni::isPrivateOrLinkLocal(all);
  return 0;
}
