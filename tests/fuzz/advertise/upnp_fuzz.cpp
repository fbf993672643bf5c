// UPnP device descriptions as a device's own web server might serve them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "networkinventory/devices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;  // the fetch never reads more
  std::string_view xml(reinterpret_cast<const char*>(data), size);
  auto m = kestrovan::networkinventory::ParseUPnPDescription(xml);
  if (!m.ok()) return 0;
  // Nothing is expanded beyond the built-in references, so no field can
  // grow past the input (a character reference never yields more bytes
  // than it is written with). UTF-16 and UTF-32 input is converted, which
  // can at most double the size.
  size_t total =
      m->DeviceType.size() + m->FriendlyName.size() + m->Manufacturer.size() + m->ModelName.size();
  if (total > 2 * size) __builtin_trap();
  if (!m->ST.empty() || !m->USN.empty() || !m->Location.empty() || !m->Server.empty()) {
    __builtin_trap();
  }
  return 0;
}
