#include "networkinventory/inventory.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/files.h"
#include "base/format.h"
#include "base/platform.h"
#include "base/saturate.h"
#include "networkinventory/devices.h"
#include "networkinventory/inventory_internal.h"
#include "networkinventory/inventory_lock.h"

namespace kestrovan::networkinventory {

namespace {

constexpr int64_t kAbsenceSeconds = 72 * 3600;
constexpr int64_t kPresenceStepSeconds = 60;
constexpr size_t kPresenceHistoryLength = 32;

bool IsRole(const std::string& state) {
  return state == "THIS_DEVICE" || state == "GATEWAY";
}

bool IsUserClassified(const std::string& state) {
  return state == "TRUSTED" || state == "KNOWN" || state == "VISITOR" || state == "WATCH";
}

// later - earlier >= seconds; a stored zero time (a file without
// "last_seen") counts as long ago (Time::Sub saturates).
bool ElapsedAtLeast(const base::Time& later, const base::Time& earlier, int64_t seconds) {
  return later.Sub(earlier) >= base::Seconds(seconds);
}

}  // namespace

const base::Error& ErrInventoryMalformed() {
  static const base::Error err(base::ErrorKind::kInvalidInput, "malformed inventory file");
  return err;
}

const base::Error& ErrDeviceNotFound() {
  static const base::Error err(base::ErrorKind::kNotFound, "file does not exist");
  return err;
}

std::pair<InventoryFile, base::Error> decodeInventory(std::string_view data,
                                                      const std::string& path) {
  InventoryFile file;
  base::Error err = base::json::UnmarshalBounded(data, &file, kMaxInventoryListBytes);
  if (err) {
    return {std::move(file),
            base::Error::Wrap(base::Format("%s: %v", path, err), ErrInventoryMalformed())};
  }
  return {std::move(file), base::Error()};
}

std::pair<InventoryFile, base::Error> LoadInventory(const std::string& path) {
  auto data = base::ReadRegularFile(path, kMaxInventoryBytes, "an inventory file");
  if (!data.ok()) {
    if (data.error().Is(base::ErrNotExist())) return {InventoryFile{}, base::Error()};
    return {InventoryFile{}, data.error()};
  }
  return decodeInventory(data.value(), path);
}

base::Error SaveInventory(const std::string& path, const InventoryFile& file) {
  if (auto err = base::MkdirAll(base::Dir(path), 0700)) return err;
  return base::WriteFileAtomic(path, base::json::Marshal(file), 0600);
}

std::vector<std::string> mergeStrings(const std::vector<std::string>& a,
                                      const std::vector<std::string>& b) {
  std::vector<std::string> all = a;
  all.insert(all.end(), b.begin(), b.end());
  return networkinventory::Unique(all);
}

int64_t maxInt(int64_t a, int64_t b) {
  return a > b ? a : b;
}

bool reviewableState(const std::string& state) {
  return state == "WATCH" || state == "NEW" || state == "UNKNOWN";
}

std::vector<base::Time> appendPresence(const std::vector<base::Time>& history,
                                       const base::Time& now) {
  std::vector<base::Time> out = history;
  if (out.empty() || ElapsedAtLeast(now, out.back(), kPresenceStepSeconds)) out.push_back(now);
  if (out.size() > kPresenceHistoryLength) {
    out.erase(out.begin(), out.end() - static_cast<ptrdiff_t>(kPresenceHistoryLength));
  }
  return out;
}

std::vector<model::LocalDevice> MergeInventory(const std::vector<model::LocalDevice>& previous,
                                               const std::vector<model::LocalDevice>& observed,
                                               const base::Time& now) {
  std::unordered_map<std::string, const model::LocalDevice*> index;
  for (const auto& p : previous) index[p.ObservationID] = &p;

  std::vector<model::LocalDevice> out;
  std::unordered_set<std::string> listed;
  for (model::LocalDevice& d : networkinventory::Merge(observed)) {
    model::LocalDevice rec = std::move(d);
    rec.Reachable = true;
    auto found = index.find(rec.ObservationID);
    if (found != index.end()) {
      const model::LocalDevice& p = *found->second;
      rec.FirstSeen = p.FirstSeen;
      rec.UserAssignedName = p.UserAssignedName;
      rec.DiscoveryMethods = mergeStrings(p.DiscoveryMethods, rec.DiscoveryMethods);
      rec.MDNSNames = mergeStrings(p.MDNSNames, rec.MDNSNames);
      // A device answers SSDP with the same description on every refresh:
      // only answers not yet stored are added, or the file would grow by
      // one copy per refresh while every distinct answer stays listed.
      std::vector<model::SSDPMetadata> ssdp = p.SSDP;
      for (auto& e : rec.SSDP) {
        if (std::find(ssdp.begin(), ssdp.end(), e) == ssdp.end()) ssdp.push_back(std::move(e));
      }
      rec.SSDP = std::move(ssdp);
      if (rec.Vendor.empty()) rec.Vendor = p.Vendor;
      if (!IsRole(rec.TrustState)) rec.TrustState = p.TrustState;
      // Saturating: the count comes from a file anyone can edit.
      rec.SeenCount = base::SaturatingAdd(maxInt(p.SeenCount, 1), 1);
      rec.PresenceHistory = appendPresence(p.PresenceHistory, now);
      rec.ReviewNeeded = p.ReviewNeeded;
      rec.PresenceFlag = p.PresenceFlag;
      if (ElapsedAtLeast(now, p.LastSeen, kAbsenceSeconds) && IsUserClassified(rec.TrustState)) {
        rec.ReviewNeeded = true;
        rec.PresenceFlag = "RETURNED_AFTER_ABSENCE";
      }
    } else {
      rec.FirstSeen = now;
      if (rec.TrustState.empty()) {
        rec.TrustState = !rec.MACAddress.empty() || !rec.Hostname.empty() ? "NEW" : "UNKNOWN";
      }
      rec.SeenCount = 1;
      rec.PresenceHistory = {now};
      if (!IsRole(rec.TrustState)) {
        rec.ReviewNeeded = true;
        rec.PresenceFlag = "FIRST_SEEN";
      }
    }
    rec.LastSeen = now;
    listed.insert(rec.ObservationID);
    out.push_back(std::move(rec));
  }

  // Devices are never forgotten: those not seen now stay, offline.
  for (const auto& p : previous) {
    if (!listed.insert(p.ObservationID).second) continue;
    out.push_back(p);
    out.back().Reachable = false;
  }
  return out;
}

std::pair<model::LocalDevice, base::Error> UpdateDevice(const std::string& path,
                                                        const std::string& id,
                                                        const std::string& name,
                                                        const std::string& state) {
  InventoryLock lock(path);
  auto [file, err] = LoadInventory(path);
  if (err) return {model::LocalDevice{}, err};
  auto it = std::find_if(file.Devices.begin(), file.Devices.end(),
                         [&](const model::LocalDevice& d) { return d.ObservationID == id; });
  if (it == file.Devices.end()) return {model::LocalDevice{}, ErrDeviceNotFound()};
  if (!name.empty()) it->UserAssignedName = name;
  if (!state.empty()) {
    it->TrustState = state;
    it->ReviewNeeded = reviewableState(state);
    if (!it->ReviewNeeded) it->PresenceFlag.clear();
  }
  model::LocalDevice updated = *it;
  return {std::move(updated), SaveInventory(path, file)};
}

std::string AccuracyMessage() {
  return base::Format(
      "Kestrovan wys toestelle wat vanaf hierdie %s-rekenaar sigbaar is. Dit kan nie bewys "
      "hoeveel toestelle die Wi-Fi-wagwoord ken nie.",
      std::string(base::PlatformName()));
}

NetworkPresenceOverview PresenceOverview(const std::vector<model::LocalDevice>& devices) {
  NetworkPresenceOverview o;
  for (const auto& d : devices) {
    const std::string& s = d.TrustState;
    if (d.Reachable) {
      ++o.VisibleNow;
    } else {
      ++o.OfflineDevices;
    }
    if (s == "KNOWN" || s == "TRUSTED" || s == "VISITOR") ++o.KnownDevices;
    if (s == "NEW" || s == "UNKNOWN") ++o.NewDevices;
    if (d.Reachable && (d.ReviewNeeded || reviewableState(s))) {
      ++o.NeedsReview;
      o.ReviewDevices.push_back(d);
    }
  }
  o.ObservedTotal = static_cast<int64_t>(devices.size());
  o.AccuracyMessage = AccuracyMessage();
  return o;
}

namespace internal {

std::mutex& InventoryPathMutex(const std::string& path) {
  static std::mutex guard;
  // Entries are never removed: a process knows one or two inventory paths.
  static std::map<std::string, std::unique_ptr<std::mutex>> mutexes;
  std::lock_guard<std::mutex> hold(guard);
  auto& m = mutexes[path];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

}  // namespace internal

}  // namespace kestrovan::networkinventory
