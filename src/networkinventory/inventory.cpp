/*
 * Keeps the remembered list of devices on the local network: it loads and saves the inventory
 * file, merges a fresh look into the stored list, applies the user's names and trust states, and
 * counts devices for display. Records are matched by ObservationID. MergeInventory works purely in
 * memory and leaves loading and saving to its caller, while UpdateDevice loads, bounds, changes
 * and saves while holding an InventoryLock. Both pass the list through boundDevices, which limits
 * text lengths, list sizes and the number of devices. Trust states are stored as text and
 * translated through one table.
 */
#include "networkinventory/inventory.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/files.h"
#include "base/format.h"
#include "base/platform.h"
#include "base/saturate.h"
#include "base/strings.h"
#include "networkinventory/devices.h"
#include "networkinventory/inventory_internal.h"

namespace kestrovan::networkinventory {

namespace {

// 259,200 seconds. A device the user has classified is flagged for review when it reappears after
// at least this long.
constexpr int64_t kAbsenceSeconds = 72 * 3600;
// Sightings closer than this to the last recorded one add no history entry, so frequent refreshes
// do not push out older entries.
constexpr int64_t kPresenceStepSeconds = 60;
constexpr size_t kPresenceHistoryLength = 32;
// Discovery methods are this program's own few words; a file may hold more.
constexpr size_t kMaxMethods = 16;

// Used in both directions, so a state left out here would get an empty name and could not be
// parsed. The words are written into stored records; altering one makes existing text
// unrecognised.
constexpr std::pair<TrustState, std::string_view> kTrustStates[] = {
    {TrustState::kThisDevice, "THIS_DEVICE"},
    {TrustState::kGateway, "GATEWAY"},
    {TrustState::kNew, "NEW"},
    {TrustState::kUnknown, "UNKNOWN"},
    {TrustState::kTrusted, "TRUSTED"},
    {TrustState::kKnown, "KNOWN"},
    {TrustState::kVisitor, "VISITOR"},
    {TrustState::kWatch, "WATCH"},
};

// Unrecognised text parses to an empty optional, which equals no state, so it counts as no role.
bool IsRole(const std::string& state) {
  auto s = ParseTrustState(state);
  return s == TrustState::kThisDevice || s == TrustState::kGateway;
}

// NEW and UNKNOWN are left out although a user may choose them. Such a device can still be
// forgotten and is not flagged on its return.
bool IsUserClassified(const std::string& state) {
  auto s = ParseTrustState(state);
  return s == TrustState::kTrusted || s == TrustState::kKnown || s == TrustState::kVisitor ||
         s == TrustState::kWatch;
}

// later - earlier >= seconds; a stored zero time (a file without
// "last_seen") counts as long ago (Time::Sub saturates).
bool ElapsedAtLeast(const base::Time& later, const base::Time& earlier, int64_t seconds) {
  // If the clock was set back, the difference is negative and the result is false.
  return later.Sub(earlier) >= base::Seconds(seconds);
}

}  // namespace

// The view points into string literals, so it stays valid for the whole run.
std::string_view TrustStateName(TrustState state) {
  for (const auto& [s, name] : kTrustStates) {
    if (s == state) return name;
  }
  return "";
}

// Matching is exact, including case, unlike ParseUserTrustState, which reads typed input.
std::optional<TrustState> ParseTrustState(std::string_view text) {
  for (const auto& [s, name] : kTrustStates) {
    if (name == text) return s;
  }
  return std::nullopt;
}

// Accepts the words in either case, so "trusted" gives kTrusted. THIS_DEVICE and GATEWAY are found
// in the table but refused with the same message as an unknown word, because a user may not assign
// those roles.
base::Result<TrustState> ParseUserTrustState(std::string_view text) {
  std::optional<TrustState> state;
  for (const auto& [s, name] : kTrustStates) {
    if (base::AsciiEqualFold(name, text)) state = s;
  }
  if (!state || state == TrustState::kThisDevice || state == TrustState::kGateway) {
    return base::Error(base::ErrorKind::kInvalidInput,
                       base::Format("unknown trust state %q: expected TRUSTED, KNOWN, VISITOR, "
                                    "WATCH, NEW or UNKNOWN",
                                    std::string(text)));
  }
  return *state;
}

// One shared object, built on first use, which decodeInventory wraps together with the path and
// the parser's message.
const base::Error& ErrInventoryMalformed() {
  static const base::Error err(base::ErrorKind::kInvalidInput, "malformed inventory file");
  return err;
}

const base::Error& ErrDeviceNotFound() {
  static const base::Error err(base::ErrorKind::kNotFound, "file does not exist");
  return err;
}

// On failure the first member may hold whatever was decoded up to then, so callers must look at
// the error before using the file.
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
    // A missing file is the normal state before the first save and yields an empty inventory
    // without an error; other read failures are reported.
    if (data.error().Is(base::ErrNotExist())) return {InventoryFile{}, base::Error()};
    return {InventoryFile{}, data.error()};
  }
  return decodeInventory(data.value(), path);
}

// The size is checked before the disk is touched, so a refused save leaves the existing file as it
// was. This function takes no lock: a caller that loads, changes and saves must hold one across
// all three.
base::Error SaveInventory(const std::string& path, const InventoryFile& file) {
  std::string data = base::json::Marshal(file);
  if (data.size() > kMaxSavedInventoryBytes) {
    return base::Error(base::ErrorKind::kInvalidInput,
                       base::Format("%s: not saved: %d bytes, more than the %d MB an inventory "
                                    "file may have",
                                    path, static_cast<int64_t>(data.size()),
                                    static_cast<int64_t>(kMaxSavedInventoryBytes >> 20)));
  }
  // The directory has to exist before the write. The modes restrict both directory and file to
  // their owner.
  if (auto err = base::MkdirAll(base::Dir(path), 0700)) return err;
  return base::WriteFileAtomic(path, data, 0600);
}

// Entries of the first list keep their places and new ones from the second follow, so passing the
// stored list first keeps its order stable.
std::vector<std::string> mergeStrings(const std::vector<std::string>& a,
                                      const std::vector<std::string>& b) {
  std::vector<std::string> all = a;
  all.insert(all.end(), b.begin(), b.end());
  return networkinventory::Unique(all);
}

int64_t maxInt(int64_t a, int64_t b) {
  return a > b ? a : b;
}

// WATCH is both a user's classification and a reason for review, so a watched device keeps showing
// up for review while it is visible.
bool reviewableState(const std::string& state) {
  return state == "WATCH" || state == "NEW" || state == "UNKNOWN";
}

std::vector<base::Time> appendPresence(const std::vector<base::Time>& history,
                                       const base::Time& now) {
  std::vector<base::Time> out = history;
  // The distance is measured from the last recorded entry, not the last sighting: looks at 0, 30
  // and 60 seconds record 0 and 60.
  if (out.empty() || ElapsedAtLeast(now, out.back(), kPresenceStepSeconds)) out.push_back(now);
  if (out.size() > kPresenceHistoryLength) {
    out.erase(out.begin(), out.end() - static_cast<ptrdiff_t>(kPresenceHistoryLength));
  }
  return out;
}

// The limit is in bytes. With max 4, a text of "abc" plus a two-byte character has a continuation
// byte at index 4, so the cut moves back to 3 and leaves "abc". Reading text[cut] is in range
// because the text is longer than max here.
std::string boundText(std::string text, size_t max) {
  if (text.size() <= max) return text;
  size_t cut = max;
  // Back up over continuation bytes so no character is cut in half.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

namespace {

// The stored and the fresh entries of one list, in the stored order (first
// occurrence kept); when there are more than `max`, stored entries the
// fresh look did not repeat go first, then the oldest of the rest.
template <typename T>
std::vector<T> mergeNewest(const std::vector<T>& stored, const std::vector<T>& fresh, size_t max) {
  std::vector<T> all;
  auto add = [&all](const T& v) {
    if (std::find(all.begin(), all.end(), v) == all.end()) all.push_back(v);
  };
  for (const auto& v : stored) add(v);
  for (const auto& v : fresh) add(v);
  // With stored {a, b, c}, fresh {b, d} and max 2, the joined list is {a, b, c, d}; a and c are
  // removed and {b, d} remains. After an erase the returned iterator already points at the next
  // entry, so only the other branch advances.
  for (auto it = all.begin(); all.size() > max && it != all.end();) {
    if (std::find(fresh.begin(), fresh.end(), *it) == fresh.end()) {
      it = all.erase(it);
    } else {
      ++it;
    }
  }
  // Reached with too many entries only when the fresh ones alone exceed the limit, so dropping
  // from the front loses the earliest of those.
  if (all.size() > max) all.erase(all.begin(), all.end() - static_cast<ptrdiff_t>(max));
  return all;
}

// Texts are cut before duplicates are removed, since two long texts may become equal once cut.
std::vector<std::string> boundTexts(const std::vector<std::string>& texts, size_t max_count) {
  std::vector<std::string> cut;
  for (const auto& t : texts) {
    if (!t.empty()) cut.push_back(boundText(t));
  }
  return mergeNewest<std::string>({}, cut, max_count);
}

void boundDevice(model::LocalDevice& d) {
  for (std::string* t : {&d.ObservationID, &d.MACAddress, &d.Vendor, &d.Hostname, &d.Confidence,
                         &d.UserAssignedName, &d.TrustState, &d.PresenceFlag}) {
    *t = boundText(std::move(*t));
  }
  // Each of the three lists is limited separately and keeps its first entries, unlike the name and
  // SSDP lists, which keep their last.
  for (auto* list : {&d.IPAddresses, &d.IPv4Addresses, &d.IPv6Addresses}) {
    if (list->size() > kMaxAddresses) list->resize(kMaxAddresses);
    for (auto& a : *list) a = boundText(std::move(a));
  }
  d.MDNSNames = boundTexts(d.MDNSNames, kMaxMDNSNames);
  d.DiscoveryMethods = boundTexts(d.DiscoveryMethods, kMaxMethods);
  // The fields are cut first so that entries differing only beyond the limit are recognised as
  // repeats in the step after the loop.
  for (auto& e : d.SSDP) {
    for (std::string* t : {&e.ST, &e.USN, &e.Location, &e.Server, &e.DeviceType, &e.FriendlyName,
                           &e.Manufacturer, &e.ModelName}) {
      *t = boundText(std::move(*t));
    }
  }
  d.SSDP = mergeNewest<model::SSDPMetadata>({}, d.SSDP, kMaxSSDPEntries);
  if (d.PresenceHistory.size() > kPresenceHistoryLength) {
    d.PresenceHistory.erase(
        d.PresenceHistory.begin(),
        d.PresenceHistory.end() - static_cast<ptrdiff_t>(kPresenceHistoryLength));
  }
}

// A device the inventory may forget: nothing of the user's is on it.
bool Forgettable(const model::LocalDevice& d) {
  // Either a name or a classification protects a record, and so does a role. NEW, UNKNOWN and
  // unrecognised text do not.
  return d.UserAssignedName.empty() && !IsRole(d.TrustState) && !IsUserClassified(d.TrustState);
}

}  // namespace

// The limit on the count gives way to the user's records: with five devices too many and three
// forgettable ones, three go and the list stays two above kMaxDevices.
void boundDevices(std::vector<model::LocalDevice>& devices) {
  for (auto& d : devices) boundDevice(d);
  if (devices.size() <= kMaxDevices) return;
  std::vector<size_t> candidates;
  for (size_t i = 0; i < devices.size(); ++i) {
    if (Forgettable(devices[i])) candidates.push_back(i);
  }
  // Offline before visible, then the longest unseen first.
  std::stable_sort(candidates.begin(), candidates.end(), [&](size_t a, size_t b) {
    const auto& x = devices[a];
    const auto& y = devices[b];
    // Unreachable devices sort to the front, where forgetting begins. The stable sort leaves ties
    // in list order.
    if (x.Reachable != y.Reachable) return !x.Reachable;
    return x.LastSeen.Before(y.LastSeen);
  });
  size_t excess = devices.size() - kMaxDevices;
  // Marking positions instead of erasing keeps the indexes in candidates valid and the survivors
  // in their original order.
  std::vector<bool> forget(devices.size(), false);
  for (size_t k = 0; k < candidates.size() && k < excess; ++k) forget[candidates[k]] = true;
  std::vector<model::LocalDevice> kept;
  kept.reserve(kMaxDevices);
  for (size_t i = 0; i < devices.size(); ++i) {
    if (!forget[i]) kept.push_back(std::move(devices[i]));
  }
  devices = std::move(kept);
}

std::vector<model::LocalDevice> MergeInventory(const std::vector<model::LocalDevice>& previous,
                                               const std::vector<model::LocalDevice>& observed,
                                               const base::Time& now) {
  std::unordered_map<std::string, const model::LocalDevice*> index;
  // The map holds pointers into previous, which must stay unchanged during the merge. If an
  // identity occurs twice there, the later record is the one used.
  for (const auto& p : previous) index[p.ObservationID] = &p;

  std::vector<model::LocalDevice> out;
  std::unordered_set<std::string> listed;
  for (model::LocalDevice& d : networkinventory::Merge(observed)) {
    model::LocalDevice rec = std::move(d);
    // Has to come before the lookup, because the identity is itself cut to the limit and stored
    // identities were cut the same way.
    boundDevice(rec);
    rec.Reachable = true;
    auto found = index.find(rec.ObservationID);
    if (found != index.end()) {
      const model::LocalDevice& p = *found->second;
      rec.FirstSeen = p.FirstSeen;
      rec.UserAssignedName = p.UserAssignedName;
      rec.DiscoveryMethods = mergeStrings(p.DiscoveryMethods, rec.DiscoveryMethods);
      // A device answers with the same names and description on every
      // refresh: each distinct answer is kept once, and a device that
      // answers something new every time keeps only its newest answers.
      rec.MDNSNames = mergeNewest(p.MDNSNames, rec.MDNSNames, kMaxMDNSNames);
      rec.SSDP = mergeNewest(p.SSDP, rec.SSDP, kMaxSSDPEntries);
      if (rec.Vendor.empty()) rec.Vendor = p.Vendor;
      // A role found in this look wins; otherwise the stored state, which may be the user's
      // choice, replaces the observed one.
      if (!IsRole(rec.TrustState)) rec.TrustState = p.TrustState;
      // Saturating: the count comes from a file anyone can edit.
      rec.SeenCount = base::SaturatingAdd(maxInt(p.SeenCount, 1), 1);
      rec.PresenceHistory = appendPresence(p.PresenceHistory, now);
      rec.ReviewNeeded = p.ReviewNeeded;
      rec.PresenceFlag = p.PresenceFlag;
      // Compares with the stored LastSeen, as the record's own is set only after this branch. The
      // trust state must already be settled by the lines above.
      if (ElapsedAtLeast(now, p.LastSeen, kAbsenceSeconds) && IsUserClassified(rec.TrustState)) {
        rec.ReviewNeeded = true;
        rec.PresenceFlag = "RETURNED_AFTER_ABSENCE";
      }
    } else {
      rec.FirstSeen = now;
      // A physical address or a host name is enough to call the device NEW; with only IP addresses
      // it is UNKNOWN.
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

  // Devices not seen now stay, offline; only the bound on how many are
  // remembered forgets any.
  for (const auto& p : previous) {
    // The insert fails for a device already listed, which also skips a second stored record with
    // the same identity.
    if (!listed.insert(p.ObservationID).second) continue;
    out.push_back(p);
    out.back().Reachable = false;
  }
  // Bounds the result once more, since stored records and the methods joined above may exceed the
  // limits.
  boundDevices(out);
  return out;
}

// An empty name and an absent state each mean "leave as it is", so this call cannot clear a name.
std::pair<model::LocalDevice, base::Error> UpdateDevice(const std::string& path,
                                                        const std::string& id,
                                                        const std::string& name,
                                                        std::optional<TrustState> state) {
  // A long name is refused, not silently shortened as boundText would do.
  if (name.size() > kMaxFieldBytes) {
    return {model::LocalDevice{},
            base::Error(base::ErrorKind::kInvalidInput,
                        base::Format("a device name may have at most %d bytes, this one has %d",
                                     static_cast<int64_t>(kMaxFieldBytes),
                                     static_cast<int64_t>(name.size())))};
  }
  // Held until the function returns, so the load, the change and the save all happen under it.
  InventoryLock lock(path);
  auto [file, err] = LoadInventory(path);
  if (err) return {model::LocalDevice{}, err};
  // A file an earlier version let grow is brought within the bounds, so
  // this save is one a later load accepts.
  boundDevices(file.Devices);
  auto it = std::find_if(file.Devices.begin(), file.Devices.end(),
                         [&](const model::LocalDevice& d) { return d.ObservationID == id; });
  // Also the outcome when the inventory file does not exist, because that loads as an empty list.
  if (it == file.Devices.end()) return {model::LocalDevice{}, ErrDeviceNotFound()};
  if (!name.empty()) it->UserAssignedName = name;
  if (state) {
    it->TrustState = std::string(TrustStateName(*state));
    // KNOWN, for example, ends the review and clears the presence flag, while WATCH asks for
    // review and leaves the flag in place.
    it->ReviewNeeded = reviewableState(it->TrustState);
    if (!it->ReviewNeeded) it->PresenceFlag.clear();
  }
  model::LocalDevice updated = *it;
  // The changed record is returned even if saving fails, so the caller must check the error before
  // reporting success.
  return {std::move(updated), SaveInventory(path, file)};
}

std::string AccuracyMessage() {
  return base::Format(
      "Kestrovan wys toestelle wat vanaf hierdie %s-rekenaar sigbaar is. Dit kan nie bewys "
      "hoeveel toestelle die Wi-Fi-wagwoord ken nie.",
      std::string(base::PlatformName()));
}

// VisibleNow and OfflineDevices add up to ObservedTotal, but the known and new counts need not:
// WATCH, THIS_DEVICE and GATEWAY belong to neither.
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
    // Offline devices are left out of the review even when flagged. A visible KNOWN device appears
    // only if ReviewNeeded is set, for instance after a long absence.
    if (d.Reachable && (d.ReviewNeeded || reviewableState(s))) {
      ++o.NeedsReview;
      o.ReviewDevices.push_back(d);
    }
  }
  o.ObservedTotal = static_cast<int64_t>(devices.size());
  o.AccuracyMessage = AccuracyMessage();
  return o;
}

}  // namespace kestrovan::networkinventory
