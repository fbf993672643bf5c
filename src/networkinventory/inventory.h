// The device inventory: one JSON file per user that turns successive
// discoveries into a memory of the devices on this network (first and last
// seen, how often, visible now, the user's name and trust state, whether a
// device needs the user's attention), beside the security baseline.
//
// Refresh is the one way a discovery reaches the file: the run's network
// stage, the application's preparation and presence monitor, and
// `kestrovan devices refresh` all call it.
//
// What a LAN sends is bounded before it is stored (kMax* below), so no
// device can make the file grow without end, and a save never writes a
// file that a load would refuse.
//
// Threads: every writer loads, changes and saves the whole file. An
// InventoryLock held around each such sequence serialises them: within the
// process through a mutex per path, and between processes (the command
// line and the running application) through an advisory lock on a file
// beside the inventory. Refresh and UpdateDevice take it themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/filelock.h"
#include "base/record.h"
#include "base/time.h"
#include "localanalysis/security.h"
#include "model/records.h"
#include "networkinventory/devices.h"

namespace kestrovan::networkinventory {

// ---- trust states ----

// Who a device is to the user. Discovery sets the roles and NEW; the
// inventory's merge NEW or UNKNOWN; the user any state but the roles.
enum class TrustState { kThisDevice, kGateway, kNew, kUnknown, kTrusted, kKnown, kVisitor, kWatch };

// "THIS_DEVICE", "GATEWAY", "NEW", ... as the file stores them.
std::string_view TrustStateName(TrustState state);
// A stored text's state; none for any other text.
std::optional<TrustState> ParseTrustState(std::string_view text);
// A state the page or the command line hands in: TRUSTED, KNOWN, VISITOR,
// WATCH, NEW or UNKNOWN, in any case. The roles are discovery's alone; any
// other text is an error of kind invalid input naming the accepted values.
base::Result<TrustState> ParseUserTrustState(std::string_view text);

// ---- bounds on what the LAN may store ----

// Distinct SSDP answers and mDNS names kept per device (the newest).
inline constexpr size_t kMaxSSDPEntries = 8;
inline constexpr size_t kMaxMDNSNames = 16;
// Addresses kept per device.
inline constexpr size_t kMaxAddresses = 16;
// Bytes kept of any one text a device announced (names, SSDP fields), cut
// at a character boundary; also the longest name a user may give.
inline constexpr size_t kMaxFieldBytes = 256;
// Devices remembered; beyond it the oldest unnamed, unclassified devices
// are forgotten first.
inline constexpr size_t kMaxDevices = 500;
// The largest file a save writes. A load reads up to kMaxInventoryBytes,
// more, so a file grown large by an earlier version is still read (and
// shrunk by the next refresh).
inline constexpr size_t kMaxSavedInventoryBytes = size_t{64} << 20;

// ---- the file ----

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
// Writes the file (0600, atomically), creating folders (0700). A file that
// would be larger than kMaxSavedInventoryBytes is not written (error of
// kind invalid input).
base::Error SaveInventory(const std::string& path, const InventoryFile& file);

// The stored devices after one discovery at `now`: the observed devices
// (merged, in identity order, each marked reachable) carrying over what was
// stored about them, then the stored devices not observed, now offline;
// every list and text within the bounds above, and at most kMaxDevices.
std::vector<model::LocalDevice> MergeInventory(const std::vector<model::LocalDevice>& previous,
                                               const std::vector<model::LocalDevice>& observed,
                                               const base::Time& now);
// Sets the user's name (when non-empty; at most kMaxFieldBytes) and trust
// state (when given) of the device with identity `id` and saves the file,
// under InventoryLock.
std::pair<model::LocalDevice, base::Error> UpdateDevice(const std::string& path,
                                                        const std::string& id,
                                                        const std::string& name,
                                                        std::optional<TrustState> state);
NetworkPresenceOverview PresenceOverview(const std::vector<model::LocalDevice>& devices);

// ---- one refresh ----

// What one refresh found and did.
struct Refreshed {
  // The inventory's devices after the merge (offline ones too); without an
  // inventory, or when it could not be read, the discovered devices.
  std::vector<model::LocalDevice> Devices;
  model::LocalSecurityReport Security;
  // The device discovery failed: the inventory was left as it was.
  base::Error DiscoveryErr;
  // The inventory could not be read (it was left as it was) or saved.
  base::Error InventoryErr;
};

// Discovers the devices on `network` and, with an inventory path, merges
// them into that file under its lock, compares the network with the stored
// baseline and saves both. The baseline is compared and replaced only when
// this discovery found the network (a gateway, no discovery error): an
// offline or failed look would otherwise store empty values and raise false
// changes next time; the observations then say the comparison was skipped.
// `devices` null: nothing is discovered and the inventory is not touched.
// `now` is read once, when the discovery is merged.
Refreshed Refresh(const base::Context& ctx, DeviceProvider* devices,
                  const model::NetworkInfo& network, const std::string& inventory_path,
                  const std::function<base::Time()>& now);

// Holds the inventory at `path` for one load-change-save sequence (see
// the file comment). Blocks until the lock is free. When the lock file
// cannot be made or locked, only the in-process lock is held: a refresh
// must not fail because a lock file could not be made.
class InventoryLock {
 public:
  explicit InventoryLock(const std::string& path) : lock_(path, 0700) {}

 private:
  base::FileLock lock_;
};

}  // namespace kestrovan::networkinventory
