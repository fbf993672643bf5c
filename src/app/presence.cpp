// The device inventory as the application keeps it: the preflight
// preparation that merges each discovery into the inventory file, the
// page's device operations and the background presence monitor.
#include "app/app.h"
#include "base/json.h"

namespace kestrovan::app {

std::pair<service::PreflightResult, base::Error> App::preparePreflight(const base::Context& ctx) {
  logger_->Info("discovery_start");
  base::MonoTime started = base::MonoNow();
  desktop::Settings settings = loadSettings();
  localanalysis::ContaminationThresholds thresholds =
      localanalysis::ThresholdsOrDefaults(desktop::Thresholds(settings));
  service::Runner runner = hooks_.makeRunner(nullptr);
  runner.Inventory = inventoryPath_;
  runner.Now = hooks_.now;
  auto out = runner.PreflightWith(ctx, thresholds);
  if (const auto& e = out.first.InventoryError) {
    // The user finds why in the log (and the command line prints it).
    logger_->Warn("inventory_not_updated", {{"error", e->Technical}});
  }
  int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(base::MonoNow() - started).count();
  logger_->Info("discovery_end", {{"duration_ms", ms},
                                  {"devices", static_cast<int64_t>(out.first.Devices.size())},
                                  {"error", out.second ? out.second.message() : "<nil>"}});
  return out;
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
  if (err.kind() == base::ErrorKind::kInvalidInput) return "InvalidInputError";
  return "IOError";
}

}  // namespace

NetworkDeviceUpdateResponse App::UpdateNetworkDevice(const std::string& id, const std::string& name,
                                                     const std::string& state) {
  std::optional<networkinventory::TrustState> trust;
  base::Error err;
  model::LocalDevice device;
  if (!state.empty()) {
    auto parsed = networkinventory::ParseUserTrustState(state);
    if (parsed.ok()) {
      trust = parsed.value();
    } else {
      err = parsed.error();
    }
  }
  if (!err) std::tie(device, err) = networkinventory::UpdateDevice(inventoryPath_, id, name, trust);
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
  preparePreflight(ctx);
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
