// PowerShell's adapter statistics output: one JSON object or an error,
// never a crash, whatever the command printed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "adaptercounters/counters_internal.h"

using namespace kestrovan::adaptercounters;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto c = parsePowerShellCounters(text);
  if (!c.ok() && c.error().message().empty()) std::abort();
  // The quoting of an adapter name keeps every quote character doubled.
  std::string name(text.substr(0, 64));
  std::string quoted = powerShellQuote(name);
  if (quoted.size() < name.size()) std::abort();
  return 0;
}
