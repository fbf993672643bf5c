// For the networkinventory package's own files and tests: inventory decoding and merge steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "networkinventory/inventory.h"

namespace kestrovan::networkinventory {

// The largest inventory file read, and the memory its decoded lists may
// take: a home network's file is well under a megabyte, and a corrupt or
// hostile one must not exhaust memory. Reading allows more than a save
// writes (kMaxSavedInventoryBytes): files that earlier versions let grow
// stay readable, so the user's names and trust states are not lost.
inline constexpr size_t kMaxInventoryBytes = size_t{256} << 20;
inline constexpr size_t kMaxInventoryListBytes = size_t{256} << 20;

// LoadInventory's decoding of the file's bytes: what could be read and,
// for bytes that do not decode, an error wrapping ErrInventoryMalformed
// whose text starts with `path`.
std::pair<InventoryFile, base::Error> decodeInventory(std::string_view data,
                                                      const std::string& path);

// `history` with `now` appended when the last entry is at least 60 s older,
// keeping the latest 32.
std::vector<base::Time> appendPresence(const std::vector<base::Time>& history,
                                       const base::Time& now);
// The texts of a then b, non-empty, without repeats, first occurrence kept.
std::vector<std::string> mergeStrings(const std::vector<std::string>& a,
                                      const std::vector<std::string>& b);
// The larger of two counts.
int64_t maxInt(int64_t a, int64_t b);
// "WATCH", "NEW" and "UNKNOWN": states that keep a device in review.
bool reviewableState(const std::string& state);

// `text` cut to at most `max` bytes, at a UTF-8 character boundary.
std::string boundText(std::string text, size_t max = kMaxFieldBytes);
// Every list and text of each device within the per-device bounds, then at
// most kMaxDevices devices: the oldest (by last seen) devices without a
// user's name, classification or role go first, offline before visible.
void boundDevices(std::vector<model::LocalDevice>& devices);

}  // namespace kestrovan::networkinventory
