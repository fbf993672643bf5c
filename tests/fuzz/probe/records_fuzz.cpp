// Probe API bodies as the agent decodes them: whatever decodes must encode
// and decode again to the same record.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/record.h"
#include "probemodel/probemodel.h"

namespace {

template <class T>
void RoundTrip(std::string_view in) {
  T first;
  if (kestrovan::base::json::Unmarshal(in, &first)) return;
  std::string text = kestrovan::base::json::Marshal(first, 0);
  T second;
  if (kestrovan::base::json::Unmarshal(text, &second)) std::abort();
  if (kestrovan::base::json::Marshal(second, 0) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  using namespace kestrovan::probemodel;
  RoundTrip<Health>(in);
  RoundTrip<Meta>(in);
  RoundTrip<Capabilities>(in);
  RoundTrip<UploadResponse>(in);
  RoundTrip<Validation>(in);
  return 0;
}
