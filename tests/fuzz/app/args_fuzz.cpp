// The page's argument arrays: whatever bytes arrive, splitting yields
// elements that are each one JSON value of the input, and decoding them
// into the operations' argument records never fails loudly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/app.h"
#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrovan;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto args = app::SplitArguments(in);
  if (!args.ok()) return 0;
  for (std::string_view a : args.value()) {
    // Each element lies inside the input and is one whole JSON value.
    if (a.data() < in.data() || a.data() + a.size() > in.data() + in.size()) std::abort();
    base::JsonReader rd(a);
    if (!rd.Skip() || !rd.AtEnd()) std::abort();
    app::RunRequest r;
    (void)base::json::Unmarshal(a, &r);
    desktop::Settings s;
    (void)base::json::Unmarshal(a, &s);
    std::string text;
    (void)base::json::Unmarshal(a, &text);
  }
  return 0;
}
