// Report files are read back from disk, where anything may have been
// written. Decoding must never crash, and whatever decodes must re-encode
// to bytes that decode to the same report. A saved-report reading accepts
// nothing the plain decoding refuses, and every encoded report passes it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto r = kestrovan::model::DecodeReport(in);
  auto saved = kestrovan::model::DecodeSavedReport(in);
  if (saved.ok() && (!r.ok() || !(saved.value() == r.value()))) std::abort();
  if (!r.ok()) return 0;
  std::string once = kestrovan::model::EncodeReport(r.value());
  auto again = kestrovan::model::DecodeSavedReport(once);
  if (!again.ok()) std::abort();
  if (kestrovan::model::EncodeReport(again.value()) != once) std::abort();
  return 0;
}
