// The device inventory as the application keeps it: the preflight
// preparation that merges each discovery into the inventory file, the
// page's device operations and the background presence monitor.
#include "app/app.h"
#include "base/json.h"
#include "localanalysis/security.h"

namespace kestrovan::app {

Preparation App::prepare(const base::Context& ctx) {
  logger_->Info("discovery_start");
  base::MonoTime started = base::MonoNow();
  desktop::Settings settings = loadSettings();
  localanalysis::ContaminationThresholds thresholds =
      localanalysis::ThresholdsOrDefaults(desktop::Thresholds(settings));
  Preparation out;
  std::tie(out.Result, out.Err) = hooks_.makeRunner(nullptr).PreflightWith(ctx, thresholds);

  {
    // One whole load-change-save, so a user's update made meanwhile is
    // neither lost nor undone.
    networkinventory::InventoryLock lock(inventoryPath_);
    auto [stored, err] = networkinventory::LoadInventory(inventoryPath_);
    if (err) {
      // The file is left as it is; the user finds why in the log (and the
      // command line prints it).
      out.InventoryErr = err;
      logger_->Warn("inventory_unreadable", {{"error", err}});
    } else {
      auto& r = out.Result;
      r.Devices = networkinventory::MergeInventory(stored.Devices, r.Devices, hooks_.now());
      r.Security = localanalysis::Security(r.Network, r.Devices, stored.Baseline);
      networkinventory::InventoryFile next{r.Devices, localanalysis::CurrentBaseline(r.Network, r.Devices)};
      if (auto serr = networkinventory::SaveInventory(inventoryPath_, next)) {
        out.InventoryErr = serr;
        logger_->Warn("inventory_save_failed", {{"error", serr}});
      }
    }
  }

  int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(base::MonoNow() - started).count();
  logger_->Info("discovery_end", {{"duration_ms", ms},
                                  {"devices", static_cast<int64_t>(out.Result.Devices.size())},
                                  {"error", out.Err ? out.Err.message() : "<nil>"}});
  return out;
}

std::pair<service::PreflightResult, base::Error> App::preparePreflight(const base::Context& ctx) {
  Preparation p = prepare(ctx);
  return {std::move(p.Result), p.Err};
}

std::vector<model::LocalDevice> App::NetworkDevices() {
  return networkinventory::LoadInventory(inventoryPath_).first.Devices;
}

networkinventory::NetworkPresenceOverview App::NetworkPresence() {
  return networkinventory::PresenceOverview(NetworkDevices());
}

namespace {

// The kind of an update's failure, for the log.
const char* ErrorType(const base::Error& err) {
  if (err.Is(networkinventory::ErrDeviceNotFound())) return "NotFoundError";
  if (err.Is(networkinventory::ErrInventoryMalformed())) return "MalformedFileError";
  return "IOError";
}

}  // namespace

NetworkDeviceUpdateResponse App::UpdateNetworkDevice(const std::string& id, const std::string& name,
                                                     const std::string& state) {
  auto [device, err] = networkinventory::UpdateDevice(inventoryPath_, id, name, state);
  if (err) {
    logger_->Warn("network_device_update_failed", {{"error_type", ErrorType(err)}});
    return {model::LocalDevice{}, service::MapError(err)};
  }
  logger_->Info("network_device_updated",
                {{"state", device.TrustState}, {"named", !device.UserAssignedName.empty()}});
  return {std::move(device), std::nullopt};
}

bool App::refreshPresence() {
  {
    std::lock_guard lock(mu_);
    if (cancel_) return false;  // a diagnostic measures the network now
  }
  auto [ctx, cancel] = base::WithTimeout(ctx_, hooks_.presenceDeadline);
  prepare(ctx);
  cancel();
  networkinventory::NetworkPresenceOverview overview = NetworkPresence();
  logger_->Info("network_presence_refresh",
                {{"visible", overview.VisibleNow}, {"needs_review", overview.NeedsReview}});
  emit(kEventPresence, base::json::Marshal(overview, 0));
  return true;
}

void App::monitorPresence() {
  if (ctx_.Wait(hooks_.presenceDelay)) return;
  // Ticks keep their rhythm from the first refresh's start, however long
  // each refresh takes; a tick missed during a long refresh comes at once.
  base::MonoTime tick = base::MonoNow() + hooks_.presenceInterval;
  for (;;) {
    refreshPresence();
    base::Duration wait = std::chrono::duration_cast<base::Duration>(tick - base::MonoNow());
    if (ctx_.Wait(std::max(wait, base::Duration(0)))) return;
    tick += hooks_.presenceInterval;
    base::MonoTime now = base::MonoNow();
    while (tick < now) tick += hooks_.presenceInterval;  // at most one tick waits
  }
}

}  // namespace kestrovan::app
