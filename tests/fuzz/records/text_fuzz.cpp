// Small text parsers that read what users and files give us: times,
// durations and web addresses. Parsed times must print back to a text that
// parses to the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/format.h"
#include "base/time.h"
#include "base/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrovan::base;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto t = Time::ParseRFC3339(in);
  if (t.ok()) {
    auto back = Time::ParseRFC3339(t.value().RFC3339());
    if (!back.ok() || !(back.value() == t.value())) std::abort();
  }
  (void)ParseDuration(in);
  auto u = ParseRequestURL(in);
  if (u.ok()) {
    (void)u.value().Hostname();
    (void)u.value().Port();
  }
  (void)Quote(in);
  return 0;
}
