// netstat -e output and kernel counter files: whatever the tool or file
// holds, parsing returns counters or an error, and found counters survive
// being printed and parsed again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "adaptercounters/counters_internal.h"

using namespace kestrovan::adaptercounters;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto c = ParseNetstatCounters(text);
  if (c.ok()) {
    auto again = ParseNetstatCounters("Bytes " + std::to_string(c->Received) + " " +
                                      std::to_string(c->Sent) + "\r\n");
    if (!again.ok() || !(again.value() == c.value())) std::abort();
  } else if (c.error().message().empty()) {
    std::abort();
  }
  auto v = parseCounterFile(text);
  if (v.ok() && parseCounterFile(std::to_string(v.value()) + "\n").value() != v.value()) {
    std::abort();
  }
  return 0;
}
