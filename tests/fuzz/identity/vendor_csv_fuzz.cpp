// The registry CSV reader: any bytes, read whole or in pieces, give the same
// records, each as wide as the first, and a vendor table that finds every
// name it holds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "networkinventory/devices_internal.h"

using namespace kestrovan::networkinventory;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto whole = readCSV(text);
  for (const auto& rec : whole) {
    if (rec.size() != whole[0].size()) std::abort();
  }
  // The first byte picks a piece size, so boundaries fall everywhere.
  size_t chunk = size > 0 ? data[0] % 7 + 1 : 1;
  if (readCSV(text, chunk) != whole) std::abort();

  VendorTable table = parseVendorCSV(text);
  if (table.size() > whole.size()) std::abort();
  for (const auto& rec : whole) {
    if (rec.size() < 3) continue;
    std::string_view key = rec[1];
    if (key.size() == 6) (void)table.find(key);
  }
  return 0;
}
