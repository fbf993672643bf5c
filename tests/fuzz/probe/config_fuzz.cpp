// The probe server's configuration file.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "probe/config.h"

// Checks both outcomes of parsing: an accepted configuration has a non-empty probe ID, and a
// rejected one carries an error message.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto c = kestrovan::probe::ParseConfig(in);
  if (c.ok() && c->Identity.ProbeID.empty()) std::abort();
  if (!c.ok() && c.error().message().empty()) std::abort();
  return 0;
}
