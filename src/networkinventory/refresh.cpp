// One refresh of the device inventory: discover, merge into the file,
// compare with the stored baseline, save.
#include "base/format.h"
#include "networkinventory/inventory.h"

namespace kestrovan::networkinventory {
namespace {

// Why this look cannot stand as the network's baseline; empty when it can.
std::string NotFoundReason(const model::NetworkInfo& network) {
  if (!network.Error.empty()) return "The network was not found: " + network.Error;
  if (network.Gateway.empty()) return "The network was not found: no default gateway.";
  return "";
}

}  // namespace

Refreshed Refresh(const base::Context& ctx, DeviceProvider* devices,
                  const model::NetworkInfo& network, const std::string& inventory_path,
                  const std::function<base::Time()>& now) {
  Refreshed out;
  if (devices == nullptr) {
    out.Security = localanalysis::Security(network, {}, std::nullopt);
    return out;
  }
  auto [found, derr] = devices->Discover(ctx, network);
  out.DiscoveryErr = derr;
  out.Devices = std::move(found);
  if (inventory_path.empty()) {
    out.Security = localanalysis::Security(network, out.Devices, std::nullopt);
    return out;
  }

  // One whole load-change-save, so a user's update made meanwhile is
  // neither lost nor undone.
  InventoryLock lock(inventory_path);
  auto [stored, lerr] = LoadInventory(inventory_path);
  if (lerr) {
    // The file is the user's memory: left as it is, and said so.
    out.InventoryErr = lerr;
    out.Security = localanalysis::SecurityWithoutComparison(
        network, out.Devices, "The stored device inventory could not be read: " + lerr.message());
    return out;
  }
  if (derr) {
    // A failed look says nothing about who is here: nobody is marked
    // offline and the baseline stays.
    out.Devices = std::move(stored.Devices);
    out.Security = localanalysis::SecurityWithoutComparison(
        network, out.Devices, "The local network's devices could not be listed: " + derr.message());
    return out;
  }
  out.Devices = MergeInventory(stored.Devices, out.Devices, now());
  InventoryFile next{out.Devices, stored.Baseline};
  if (std::string reason = NotFoundReason(network); !reason.empty()) {
    out.Security = localanalysis::SecurityWithoutComparison(network, out.Devices, reason);
  } else {
    out.Security = localanalysis::Security(network, out.Devices, stored.Baseline);
    next.Baseline = localanalysis::CurrentBaseline(network, out.Devices);
  }
  out.InventoryErr = SaveInventory(inventory_path, next);
  return out;
}

}  // namespace kestrovan::networkinventory
