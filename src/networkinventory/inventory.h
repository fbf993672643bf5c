// The device inventory: one JSON file per user that turns successive
// discoveries into a memory of the devices on this network (first and last
// seen, how often, visible now, the user's name and trust state, whether a
// device needs the user's attention), beside the security baseline.
//
// Threads: every writer loads, changes and saves the whole file. An
// InventoryLock held around each such sequence serialises them: within the
// process through a mutex per path, and between processes (the command
// line and the running application) through an advisory lock on a file
// beside the inventory. UpdateDevice takes it itself; other writers take
// it around their own load-change-save.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "base/time.h"
#include "localanalysis/security.h"
#include "model/records.h"

namespace kestrovan::networkinventory {

struct InventoryFile {
  std::vector<model::LocalDevice> Devices;
  std::optional<localanalysis::Baseline> Baseline;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("devices", &InventoryFile::Devices),
                           F("baseline", &InventoryFile::Baseline, kOmitEmpty));
  }
  bool operator==(const InventoryFile&) const = default;
};

// What the device list can and cannot show; it names the platform this
// program runs on.
std::string AccuracyMessage();

struct NetworkPresenceOverview {
  int64_t VisibleNow = 0;
  int64_t KnownDevices = 0;
  int64_t NewDevices = 0;
  int64_t NeedsReview = 0;
  int64_t OfflineDevices = 0;
  int64_t ObservedTotal = 0;
  std::vector<model::LocalDevice> ReviewDevices;
  std::string AccuracyMessage;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("visibleNow", &NetworkPresenceOverview::VisibleNow),
                           F("knownDevices", &NetworkPresenceOverview::KnownDevices),
                           F("newDevices", &NetworkPresenceOverview::NewDevices),
                           F("needsReview", &NetworkPresenceOverview::NeedsReview),
                           F("offlineDevices", &NetworkPresenceOverview::OfflineDevices),
                           F("observedTotal", &NetworkPresenceOverview::ObservedTotal),
                           F("reviewDevices", &NetworkPresenceOverview::ReviewDevices),
                           F("accuracyMessage", &NetworkPresenceOverview::AccuracyMessage));
  }
  bool operator==(const NetworkPresenceOverview&) const = default;
};

// The cause of a LoadInventory error for a file that does not decode
// (compare with Error::Is); its text names the file and what is wrong.
const base::Error& ErrInventoryMalformed();
// The cause of UpdateDevice's error for an identity not in the file; its
// text is "file does not exist".
const base::Error& ErrDeviceNotFound();

// The file's content. A missing file is an empty inventory without error;
// a file that does not decode gives what could be read and an error that
// wraps ErrInventoryMalformed.
std::pair<InventoryFile, base::Error> LoadInventory(const std::string& path);
// Writes the file (0600, through path + ".tmp"), creating folders (0700).
base::Error SaveInventory(const std::string& path, const InventoryFile& file);

// The stored devices after one discovery at `now`: the observed devices
// (merged, in identity order, each marked reachable) carrying over what was
// stored about them, then the stored devices not observed, now offline.
std::vector<model::LocalDevice> MergeInventory(const std::vector<model::LocalDevice>& previous,
                                               const std::vector<model::LocalDevice>& observed,
                                               const base::Time& now);
// Sets the user's name (when non-empty) and trust state (when non-empty) of
// the device with identity `id` and saves the file, under InventoryLock.
std::pair<model::LocalDevice, base::Error> UpdateDevice(const std::string& path,
                                                        const std::string& id,
                                                        const std::string& name,
                                                        const std::string& state);
NetworkPresenceOverview PresenceOverview(const std::vector<model::LocalDevice>& devices);

// Holds the inventory at `path` for one load-change-save sequence (see
// the file comment). Blocks until the lock is free. When the lock file
// cannot be opened or locked, only the in-process lock is held: a refresh
// must not fail because a lock file could not be made.
class InventoryLock {
 public:
  explicit InventoryLock(const std::string& path);
  ~InventoryLock();
  InventoryLock(const InventoryLock&) = delete;
  InventoryLock& operator=(const InventoryLock&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrovan::networkinventory
