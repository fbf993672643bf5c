// The inventory file is read back from disk, where anything may have been
// written, and then merged with a discovery and summarised. Nothing may
// crash; the merge keeps every stored device (unless more than the cap are
// stored, and then only the user's are sure to stay), marks exactly the
// observed ones visible, keeps every list and text within its bound, and
// its result saves to bytes that load back to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "networkinventory/inventory.h"
#include "networkinventory/inventory_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrovan;
  const std::string path = "cfg/network-inventory.json";
  auto [file, err] = networkinventory::decodeInventory(
      std::string_view(reinterpret_cast<const char*>(data), size), path);
  if (err && (!err.Is(networkinventory::ErrInventoryMalformed()) ||
              err.message().rfind(path + ": ", 0) != 0)) {
    std::abort();
  }

  // Every other stored device is observed again; the rest went offline.
  std::vector<model::LocalDevice> observed;
  for (size_t i = 0; i < file.Devices.size(); i += 2) observed.push_back(file.Devices[i]);
  const base::Time now = base::Time::FromUnix(1700000000, 500, 7200);
  auto merged = networkinventory::MergeInventory(file.Devices, observed, now);

  namespace ni = networkinventory;
  if (merged.size() > ni::kMaxDevices) std::abort();
  std::unordered_set<std::string> ids;
  for (const auto& d : merged) ids.insert(d.ObservationID);
  for (const auto& p : file.Devices) {
    bool users = !p.UserAssignedName.empty() || p.TrustState == "TRUSTED" ||
                 p.TrustState == "KNOWN" || p.TrustState == "VISITOR" || p.TrustState == "WATCH";
    bool may_go = file.Devices.size() > ni::kMaxDevices && !users;
    if (!may_go && !ids.count(ni::boundText(p.ObservationID)))
      std::abort();  // a device was dropped
  }
  for (const auto& d : merged) {
    if (d.SSDP.size() > ni::kMaxSSDPEntries || d.MDNSNames.size() > ni::kMaxMDNSNames ||
        d.IPAddresses.size() > ni::kMaxAddresses || d.Hostname.size() > ni::kMaxFieldBytes ||
        d.UserAssignedName.size() > ni::kMaxFieldBytes) {
      std::abort();
    }
  }
  size_t visible = 0;
  for (const auto& d : merged) {
    if (!d.Reachable) continue;
    ++visible;
    if (!(d.LastSeen == now) || d.SeenCount < 1 || d.PresenceHistory.empty() ||
        d.PresenceHistory.size() > 32) {
      std::abort();
    }
  }

  auto overview = networkinventory::PresenceOverview(merged);
  if (overview.VisibleNow != static_cast<int64_t>(visible) ||
      overview.VisibleNow + overview.OfflineDevices != overview.ObservedTotal ||
      overview.ObservedTotal != static_cast<int64_t>(merged.size()) ||
      overview.NeedsReview != static_cast<int64_t>(overview.ReviewDevices.size()) ||
      overview.NeedsReview > overview.VisibleNow) {
    std::abort();
  }

  networkinventory::InventoryFile saved{merged, file.Baseline};
  auto [back, back_err] = networkinventory::decodeInventory(base::json::Marshal(saved), path);
  if (back_err || !(back == saved)) std::abort();
  return 0;
}
