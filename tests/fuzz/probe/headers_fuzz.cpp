// Response header lines as libcurl hands them over, one per call, and the
// same bytes read as a certificate's subject-alternative-name text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "httpclient/httpclient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  kestrovan::httpclient::Response r;
  while (!in.empty()) {
    size_t nl = in.find('\n');
    std::string_view line = nl == std::string_view::npos ? in : in.substr(0, nl + 1);
    in.remove_prefix(line.size());
    kestrovan::httpclient::ApplyHeaderLine(line, &r);
  }
  kestrovan::httpclient::CompleteHeaders(&r);
  if (r.StatusCode != 0 && (r.StatusCode < 100 || r.StatusCode > 999)) std::abort();
  if (r.ContentLength < -1) std::abort();
  (void)r.Get("content-length");
  std::string_view all(reinterpret_cast<const char*>(data), size);
  for (const auto& name : kestrovan::httpclient::ParseAltNames(all)) {
    if (name.empty() || name.size() > size) std::abort();
  }
  return 0;
}
