// DNS answers as a server might send them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dnsmeasure/dnsmeasure_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint16_t id = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
  auto p = kestrovan::dnsmeasure::parse(data, size, id);
  if (p.RCode < 0 || p.RCode > 15) __builtin_trap();
  // A reply is only an answer when it is a response, with code 0 and an
  // address; anything else must carry a reason or a parse error.
  std::string why = kestrovan::dnsmeasure::refusal(p);
  bool answered = why.empty() && !p.Err;
  if (answered && (!p.Header || !p.Response || p.RCode != 0 || p.Addresses.empty())) {
    __builtin_trap();
  }
  if (!p.Header && (!why.empty() || !p.Err || !p.Addresses.empty())) __builtin_trap();
  for (size_t off = 0; off < size && off < 64; ++off) {
    auto end = kestrovan::dnsmeasure::skipName(data, size, off);
    if (end.ok() && (end.value() <= off || end.value() > size + 256)) __builtin_trap();
  }
  return 0;
}
