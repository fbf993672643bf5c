// For the networkinventory package's own files and tests: identity and vendor pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"

namespace kestrovan::networkinventory {

// Trimmed, "-" as ":", blanks removed, lower case; no other validation.
std::string normalizeMAC(std::string_view mac);
bool sameDevice(const model::LocalDevice& a, const model::LocalDevice& b);
// "HIGH" or "MEDIUM" from the discovery methods and the host name.
std::string discoveryConfidence(const model::LocalDevice& d);
// The registered organisation of the address's first three octets, or
// empty (also for locally administered addresses).
std::string vendorFromMAC(const std::string& mac);
// `mac` without separators; true when the locally-administered bit is set.
bool isLocallyAdministered(const std::string& mac);

// Comma-separated records with double-quote quoting ("" inside quotes is a
// quote; quoted fields may span lines; CRLF or LF ends a record). Records
// that do not parse, or whose field count differs from the first record's,
// are left out and reading goes on. `chunk` (0: all at once) is how many
// bytes the reader is handed at a time; the records do not depend on it.
std::vector<std::vector<std::string>> readCSV(std::string_view text, size_t chunk = 0);

// Organisation names by six-character upper-case prefix.
class VendorTable {
 public:
  // Empty when the prefix is not listed.
  std::string_view find(std::string_view prefix) const;
  size_t size() const { return entries_.size(); }

 private:
  friend struct VendorTableBuilder;
  struct Entry {
    uint64_t key;  // the prefix's six bytes, big-endian, so keys sort as texts
    uint32_t offset;
    uint32_t length;
  };
  std::vector<Entry> entries_;  // sorted by key, one per key
  std::string names_;           // every name, back to back
};
// The "MA-L" rows of a registry CSV (Registry, Assignment, Organization
// Name, ...); a later row with the same prefix replaces an earlier one.
VendorTable parseVendorCSV(std::string_view csv);

}  // namespace kestrovan::networkinventory
