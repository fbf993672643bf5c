// The targets file is edited by hand outside the program.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "targets/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto cfg = kestrovan::targets::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  // A refused file is a normal outcome. The lookups' results are ignored: with no abort here, an
  // input fails only by crashing or hanging the parser or lookups.
  if (cfg.ok()) {
    kestrovan::model::Target t;
    for (const char* test : {"latency", "download", "upload", "https", "traceroute"}) {
      kestrovan::targets::FirstFor(cfg.value(), test, &t);
    }
    (void)kestrovan::targets::Enabled(cfg.value());
  }
  return 0;
}
