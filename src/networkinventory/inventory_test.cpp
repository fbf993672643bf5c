/*
 * Checks how discoveries merge into the stored devices, how the inventory file is saved, loaded
 * and updated, what is kept when a device sends too much, and how presence is counted. Row builds
 * a device as discovery reports it and Stored one as the file remembers it; the merge tests pass
 * them through MergeInventory at times counted from kT0 and compare the fields that come out.
 * InventoryFileTest saves a two-device file with a baseline before each of its tests, which then
 * load, update or damage it and compare the bytes where nothing may change.
 */
#include "networkinventory/inventory.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/format.h"
#include "base/record.h"
#include "networkinventory/devices.h"
#include "networkinventory/inventory_internal.h"
#include "testutil/testutil.h"

namespace kestrovan::networkinventory {
namespace {

// A fixed instant, so the tests can state expected times exactly instead of reading a clock.
const base::Time kT0 = base::Time::FromUnix(1700000000, 0, 7200);

base::Time At(base::Duration d) {
  return kT0.Add(d);
}

base::Duration Hours(int64_t h) {
  return base::Seconds(h * 3600);
}

// One neighbour-table row as discovery reports it.
model::LocalDevice Row(const std::string& mac, const std::string& ip,
                       const std::string& state = "NEW") {
  model::LocalDevice d;
  d.MACAddress = mac;
  d.IPAddresses = {ip};
  d.DiscoveryMethods = {"WINDOWS_ARP_NEIGHBOR"};
  d.TrustState = state;
  return d;
}

// The address list is empty because a device with a physical address is identified by that alone;
// the tests match devices that do have IP addresses against this value.
std::string IDOf(const std::string& mac) {
  return networkinventory::ObservationID(mac, {});
}

// A device as the file holds it after an earlier refresh at `last`.
model::LocalDevice Stored(const std::string& mac, const std::string& ip, const std::string& state,
                          base::Time last) {
  // FirstSeen lies 1000 hours before `last`, so a merge that wrongly reset it would show. The
  // count of 5 becomes 6 after one more sighting.
  model::LocalDevice d = Row(mac, ip, state);
  d.ObservationID = IDOf(mac);
  d.FirstSeen = last.Add(-Hours(1000));
  d.LastSeen = last;
  d.SeenCount = 5;
  d.PresenceHistory = {last};
  return d;
}

// A failed read is recorded as a test failure and gives an empty text, so the caller goes on to
// its own checks.
std::string ReadAll(const std::string& path) {
  auto r = base::ReadFile(path);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? r.value() : "";
}

// A device without a stored record is flagged FIRST_SEEN and put up for review, unless discovery
// gave it a role. Where discovery gives no state, a physical address or a host name is enough for
// NEW; an IP address alone gives UNKNOWN.
TEST(MergeInventoryTest, AFirstSeenDeviceIsFlaggedUnlessItIsARole) {
  struct Case {
    const char* name;
    model::LocalDevice observed;
    std::string state;
    bool flagged;
  };
  model::LocalDevice named;
  named.IPAddresses = {"192.168.1.30"};
  named.Hostname = "tv.local";
  model::LocalDevice bare;
  bare.IPAddresses = {"192.168.1.31"};
  model::LocalDevice self = Row("00:11:22:33:44:01", "192.168.1.20", "THIS_DEVICE");
  self.Reachable = false;  // every observed device counts as visible
  std::vector<Case> cases = {
      {"discovered NEW", Row("00:11:22:33:44:02", "192.168.1.21"), "NEW", true},
      {"no state, physical address", Row("00:11:22:33:44:03", "192.168.1.22", ""), "NEW", true},
      {"no state, host name only", named, "NEW", true},
      {"no state, address only", bare, "UNKNOWN", true},
      {"this computer", self, "THIS_DEVICE", false},
      {"gateway", Row("00:11:22:33:44:04", "192.168.1.1", "GATEWAY"), "GATEWAY", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = MergeInventory({}, {c.observed}, kT0);
    // Fatal, because the checks below index out[0], which an empty result would not have.
    ASSERT_EQ(out.size(), 1u);
    const auto& d = out[0];
    EXPECT_FALSE(d.ObservationID.empty());
    EXPECT_EQ(d.TrustState, c.state);
    EXPECT_TRUE(d.Reachable);
    EXPECT_EQ(d.FirstSeen, kT0);
    EXPECT_EQ(d.LastSeen, kT0);
    EXPECT_EQ(d.SeenCount, 1);
    // The first sighting is itself an entry, so the history starts with one time and the count
    // with 1.
    EXPECT_EQ(d.PresenceHistory, std::vector<base::Time>{kT0});
    EXPECT_EQ(d.ReviewNeeded, c.flagged);
    EXPECT_EQ(d.PresenceFlag, c.flagged ? "FIRST_SEEN" : "");
  }
}

// Follows one device through two merges to separate what is carried over (name, trust, vendor,
// first seen), what is joined (methods, mDNS names, SSDP answers) and what the new look replaces
// (addresses, host name).
TEST(MergeInventoryTest, ADeviceSeenAgainKeepsItsMemory) {
  model::LocalDevice p = Stored("00:11:22:33:44:55", "192.168.1.40", "TRUSTED", kT0);
  p.UserAssignedName = "Printer";
  p.Vendor = "Maker Ltd";
  p.Hostname = "printer.local";
  p.DiscoveryMethods = {"MDNS", "WINDOWS_ARP_NEIGHBOR"};
  p.MDNSNames = {"printer.local"};
  p.SSDP = {{.USN = "uuid:a"}};
  p.Confidence = "HIGH";

  // This time only the neighbour table saw it, at a new address, without a
  // host name; it also answered SSDP with the stored description and a new one.
  model::LocalDevice d = Row("00-11-22-33-44-55", "192.168.1.41");
  d.DiscoveryMethods.push_back("SSDP");
  d.SSDP = {{.USN = "uuid:a"}, {.USN = "uuid:b"}};
  base::Time now = At(Hours(1));
  auto out = MergeInventory({p}, {d}, now);

  ASSERT_EQ(out.size(), 1u);
  const auto& m = out[0];
  EXPECT_EQ(m.ObservationID, p.ObservationID);
  EXPECT_EQ(m.FirstSeen, p.FirstSeen);
  EXPECT_EQ(m.LastSeen, now);
  EXPECT_EQ(m.UserAssignedName, "Printer");
  EXPECT_EQ(m.TrustState, "TRUSTED");
  EXPECT_EQ(m.Vendor, "Maker Ltd");
  // Stored methods come first and new ones follow: ARP is in both lists and stays in its stored
  // place, and only SSDP is added.
  EXPECT_EQ(m.DiscoveryMethods, (std::vector<std::string>{"MDNS", "WINDOWS_ARP_NEIGHBOR", "SSDP"}));
  EXPECT_EQ(m.MDNSNames, std::vector<std::string>{"printer.local"});
  // The answer uuid:a equals the stored one in every field, so it is not doubled.
  EXPECT_EQ(m.SSDP, (std::vector<model::SSDPMetadata>{{.USN = "uuid:a"}, {.USN = "uuid:b"}}));
  // What the observation did not find is not kept from the file.
  EXPECT_EQ(m.Hostname, "");
  EXPECT_EQ(m.IPAddresses, std::vector<std::string>{"192.168.1.41"});
  // The spelling of the latest observation is shown, although the identity ignores the difference.
  EXPECT_EQ(m.MACAddress, "00-11-22-33-44-55");
  // Row sets no confidence, so the stored one stands.
  EXPECT_EQ(m.Confidence, "HIGH");
  EXPECT_EQ(m.SeenCount, 6);
  // One hour is past the 60 s spacing of the history, so the new time is appended.
  EXPECT_EQ(m.PresenceHistory, (std::vector<base::Time>{kT0, now}));
  EXPECT_TRUE(m.Reachable);
  EXPECT_FALSE(m.ReviewNeeded);
  EXPECT_EQ(m.PresenceFlag, "");

  // The same answers again add nothing: the file does not grow per refresh.
  auto again = MergeInventory(out, {d}, now.Add(Hours(1)));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].SSDP, m.SSDP);
}

// The absence is the time from the stored LastSeen to now, and 72 h is the first length that
// counts: at exactly 72 h a TRUSTED device is flagged, one nanosecond less and it is not. KNOWN,
// VISITOR and WATCH devices are flagged likewise, while NEW and UNKNOWN ones keep the review mark
// and flag they had.
TEST(MergeInventoryTest, ReturnAfterAbsenceAndCarriedState) {
  const std::string mac = "00:11:22:33:44:66";
  struct Case {
    const char* name;
    std::string stored_state;
    base::Duration away;
    std::string observed_state;
    // A stored 0 is taken as 1 before the new sighting is added, giving 2. INT64_MAX stays as it
    // is, since adding one would overflow.
    int64_t stored_count;
    bool stored_review;
    std::string stored_flag;
    // expected
    std::string state;
    int64_t count;
    bool review;
    std::string flag;
  };
  // A role from discovery wins over a stored trust state and raises no return flag, even after 100
  // h. A stored role in turn is not lowered to NEW by a look that did not recognise it.
  std::vector<Case> cases = {
      {"TRUSTED back after exactly 72 h", "TRUSTED", Hours(72), "NEW", 5, false, "", "TRUSTED", 6,
       true, "RETURNED_AFTER_ABSENCE"},
      {"TRUSTED back after 71 h 59 min", "TRUSTED", Hours(72) - base::Seconds(60), "NEW", 5, false,
       "", "TRUSTED", 6, false, ""},
      {"TRUSTED one nanosecond short", "TRUSTED", Hours(72) - base::Nanoseconds(1), "NEW", 5, false,
       "", "TRUSTED", 6, false, ""},
      {"KNOWN after a week", "KNOWN", Hours(168), "NEW", 5, false, "", "KNOWN", 6, true,
       "RETURNED_AFTER_ABSENCE"},
      {"VISITOR after 80 h", "VISITOR", Hours(80), "NEW", 5, false, "", "VISITOR", 6, true,
       "RETURNED_AFTER_ABSENCE"},
      {"WATCH after 72 h", "WATCH", Hours(72), "NEW", 5, true, "", "WATCH", 6, true,
       "RETURNED_AFTER_ABSENCE"},
      {"NEW after a long absence keeps its flags", "NEW", Hours(500), "NEW", 5, true, "FIRST_SEEN",
       "NEW", 6, true, "FIRST_SEEN"},
      {"UNKNOWN after a long absence", "UNKNOWN", Hours(500), "NEW", 5, false, "", "UNKNOWN", 6,
       false, ""},
      {"count 0 counts as 1", "TRUSTED", Hours(1), "NEW", 0, false, "", "TRUSTED", 2, false, ""},
      {"a fresh role replaces the stored state", "TRUSTED", Hours(100), "GATEWAY", 5, false, "",
       "GATEWAY", 6, false, ""},
      {"a stored role stays", "THIS_DEVICE", Hours(1), "NEW", 5, false, "", "THIS_DEVICE", 6, false,
       ""},
      {"a huge count does not wrap", "KNOWN", Hours(1), "NEW", INT64_MAX, false, "", "KNOWN",
       INT64_MAX, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::LocalDevice p = Stored(mac, "192.168.1.50", c.stored_state, kT0);
    p.SeenCount = c.stored_count;
    p.ReviewNeeded = c.stored_review;
    p.PresenceFlag = c.stored_flag;
    // Both sides use the same physical address, so the row meets its stored record instead of
    // making a new one.
    auto out = MergeInventory({p}, {Row(mac, "192.168.1.50", c.observed_state)}, kT0.Add(c.away));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].TrustState, c.state);
    EXPECT_EQ(out[0].SeenCount, c.count);
    EXPECT_EQ(out[0].ReviewNeeded, c.review);
    EXPECT_EQ(out[0].PresenceFlag, c.flag);
  }

  // A stored device without "last_seen" (the zero time) has been away
  // for ages, not a negative or overflowing time.
  model::LocalDevice p = Stored(mac, "192.168.1.50", "TRUSTED", base::Time());
  // Stored put the zero time into the history; it is removed so that the merge has to start the
  // list with kT0.
  p.PresenceHistory.clear();
  auto out = MergeInventory({p}, {Row(mac, "192.168.1.50")}, kT0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].PresenceFlag, "RETURNED_AFTER_ABSENCE");
  EXPECT_EQ(out[0].PresenceHistory, std::vector<base::Time>{kT0});
}

// The history takes a time only when it is at least 60 s after the last entry, but the count rises
// with each merge. The second look, 30 s after the first, therefore gives a count of 2 and still
// one entry.
TEST(MergeInventoryTest, PresenceHistoryGrowsByMinuteAndKeepsTheLatest32) {
  const model::LocalDevice row = Row("00:11:22:33:44:77", "192.168.1.60");
  auto devices = MergeInventory({}, {row}, kT0);
  devices = MergeInventory(devices, {row}, At(base::Seconds(30)));
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].PresenceHistory, std::vector<base::Time>{kT0});
  EXPECT_EQ(devices[0].SeenCount, 2);

  std::vector<base::Time> want = {kT0};
  for (int i = 1; i <= 40; ++i) {
    // The first of these times is 90 s after kT0 and the others follow 60 s apart, so each one is
    // far enough from the last entry to be kept.
    base::Time now = At(base::Seconds(60 * i + 30));
    devices = MergeInventory(devices, {row}, now);
    want.push_back(now);
  }
  // One entry from kT0 and 40 from the loop make 41; keeping the latest 32 drops the first 9.
  want.erase(want.begin(), want.end() - 32);
  EXPECT_EQ(devices[0].PresenceHistory, want);
  // The first look, the one after 30 s and the 40 of the loop add up to 42; the count has no cap
  // like that of the history.
  EXPECT_EQ(devices[0].SeenCount, 42);

  struct Case {
    const char* name;
    base::Duration after_last;
    size_t size;
  };
  // Calls appendPresence directly for the edges of the spacing. A time before the last entry, as
  // after the clock was set back, is not appended, so the list stays in time order.
  for (const Case& c : std::vector<Case>{{"exactly 60 s", base::Seconds(60), 2},
                                         {"just under 60 s", base::Nanoseconds(59999999999), 1},
                                         {"earlier than the last entry", -base::Seconds(600), 1}}) {
    SCOPED_TRACE(c.name);
    auto h = appendPresence({kT0}, kT0.Add(c.after_last));
    EXPECT_EQ(h.size(), c.size);
    EXPECT_EQ(h.front(), kT0);
  }
  // An empty history has no last entry to compare with, so the time is always taken.
  EXPECT_EQ(appendPresence({}, kT0), std::vector<base::Time>{kT0});
}

// A stored device that this look missed must stay in the list with everything known about it, or
// the user's names and trust states would be lost whenever a device is switched off.
TEST(MergeInventoryTest, DevicesNotObservedStayOfflineAfterTheObservedOnes) {
  base::Time before = At(-Hours(5));
  model::LocalDevice gone1 = Stored("00:11:22:33:44:a1", "192.168.1.71", "KNOWN", before);
  gone1.ReviewNeeded = true;
  gone1.PresenceFlag = "RETURNED_AFTER_ABSENCE";
  // Stored as reachable, so that the test can see the merge turn it off.
  gone1.Reachable = true;
  model::LocalDevice here = Stored("00:11:22:33:44:a2", "192.168.1.72", "TRUSTED", before);
  model::LocalDevice gone2 = Stored("00:11:22:33:44:a0", "192.168.1.70", "NEW", before);
  gone2.Reachable = true;
  model::LocalDevice fresh = Row("00:11:22:33:44:a3", "192.168.1.73");

  auto out =
      MergeInventory({gone1, here, gone2}, {fresh, Row("00:11:22:33:44:a2", "192.168.1.72")}, kT0);
  ASSERT_EQ(out.size(), 4u);
  // Observed first in identity order, then the others in stored order.
  std::vector<std::string> observed_ids = {IDOf("00:11:22:33:44:a2"), IDOf("00:11:22:33:44:a3")};
  // Identities need not sort as the physical addresses do, so the expected order is worked out
  // rather than written down.
  std::sort(observed_ids.begin(), observed_ids.end());
  EXPECT_EQ(out[0].ObservationID, observed_ids[0]);
  EXPECT_EQ(out[1].ObservationID, observed_ids[1]);
  // gone1 has the higher physical address but was stored first, and it must still come first here.
  for (const auto& [got, want] : {std::pair{out[2], gone1}, std::pair{out[3], gone2}}) {
    SCOPED_TRACE(want.ObservationID);
    // The whole record is compared: the last-seen time five hours back, the count and the review
    // flags must all be untouched.
    model::LocalDevice offline = want;
    offline.Reachable = false;
    EXPECT_EQ(got, offline) << "only reachability changes";
  }
}

// Devices are matched by identity alone. A camera first known by its IP address and later seen
// with a physical address gets a second entry, even though the IP address is the same, and the old
// entry goes offline.
TEST(MergeInventoryTest, ADeviceWhoseIdentityChangedIsListedTwice) {
  // Stored without a physical address, so identified by its address.
  model::LocalDevice old;
  old.IPAddresses = {"192.168.1.80"};
  old.Hostname = "cam.local";
  auto stored = MergeInventory({}, {old}, kT0);
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_EQ(stored[0].ObservationID, networkinventory::ObservationID("", {"192.168.1.80"}));

  auto out = MergeInventory(stored, {Row("00:11:22:33:44:b0", "192.168.1.80")}, At(Hours(2)));
  ASSERT_EQ(out.size(), 2u);
  // The observed entry comes first and starts afresh as FIRST_SEEN with a count of 1; nothing is
  // taken over from the old one.
  EXPECT_EQ(out[0].ObservationID, IDOf("00:11:22:33:44:b0"));
  EXPECT_EQ(out[0].PresenceFlag, "FIRST_SEEN");
  EXPECT_EQ(out[0].SeenCount, 1);
  EXPECT_TRUE(out[0].Reachable);
  EXPECT_EQ(out[1].ObservationID, stored[0].ObservationID);
  EXPECT_FALSE(out[1].Reachable);
  EXPECT_EQ(out[1].LastSeen, kT0);
}

// Keeps in file_ the content that SetUp saved, so a test can compare a later load with it, or
// change a copy and save that.
class InventoryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both devices come out as NEW, reachable and flagged FIRST_SEEN, which is where the update
    // cases start from.
    file_.Devices = MergeInventory(
        {}, {Row("00:11:22:33:44:c1", "192.168.1.91"), Row("00:11:22:33:44:c2", "192.168.1.92")},
        kT0);
    file_.Baseline = localanalysis::Baseline{.Gateway = "192.168.1.1",
                                             .DNSServers = {"192.168.1.1"},
                                             .Subnet = "192.168.1.0/24",
                                             .DeviceCount = 2};
    ASSERT_FALSE(SaveInventory(path_, file_));
  }
  // The stored device with identity `id` (the file is in identity order).
  model::LocalDevice& Device(const std::string& id) {
    for (auto& d : file_.Devices) {
      if (d.ObservationID == id) return d;
    }
    // Not a fatal assertion, since those return no value and cannot be used in a function that
    // returns one. The first device is returned instead to keep the reference valid; SetUp always
    // stores two.
    ADD_FAILURE() << "no device " << id;
    return file_.Devices.front();
  }
  testutil::TempDir tmp_;
  std::string path_ = tmp_ / "cfg/network-inventory.json";
  InventoryFile file_;
  // The numbers follow the physical addresses. The place of each device in file_.Devices follows
  // from how the identities sort.
  std::string id1_ = IDOf("00:11:22:33:44:c1");
  std::string id2_ = IDOf("00:11:22:33:44:c2");
};

TEST_F(InventoryFileTest, SaveAndLoadRoundTrip) {
  auto [loaded, err] = LoadInventory(path_);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(loaded, file_);
  // A save goes through a temporary file if it is atomic, and none may remain; only the inventory
  // and its lock file are allowed in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(tmp_ / "cfg")) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "network-inventory.json" || name == "network-inventory.json.lock")
        << "left behind: " << name;
  }
  std::string text = ReadAll(path_);
  // Pins the layout on disk: two spaces for each level and no newline at the end.
  EXPECT_EQ(text.rfind("{\n  \"devices\": [\n", 0), 0u) << text;
  EXPECT_NE(text.back(), '\n');

  // Neither the folder nor the file exists, which has to look like a first start and not like a
  // failure.
  auto [none, missing_err] = LoadInventory(tmp_ / "nowhere/network-inventory.json");
  EXPECT_FALSE(missing_err) << missing_err.message();
  EXPECT_EQ(none, InventoryFile{});
}

TEST_F(InventoryFileTest, AFileThatDoesNotDecodeGivesWhatWasReadAndNamesTheFile) {
  std::string saved = ReadAll(path_);
  // Finds the key of the second device. The key with its quotes takes 16 bytes and the colon and
  // space 2, so a cut 20 bytes on falls inside the identity's text.
  size_t second = saved.find("\"observation_id\"", saved.find("\"observation_id\"") + 1);
  ASSERT_NE(second, std::string::npos);
  struct Case {
    const char* name;
    std::string text;
    // How many devices are still returned beside the error. A device whose reading had begun is
    // counted, which is why the cut file gives 2 and the bad time 1.
    size_t devices;
    // A part of the message that tells what is wrong; the message must also start with the path.
    const char* says;
  };
  std::vector<Case> cases = {
      {"cut off in the second device", saved.substr(0, second + 20), 2, "invalid JSON"},
      {"not JSON", "garbage", 0, "invalid JSON"},
      {"empty", "", 0, "unexpected end of JSON input"},
      {"devices not a list", R"({"devices": {"a": 1}, "baseline": {"gateway": "x"}})", 0,
       "devices"},
      {"bad time", R"({"devices": [{"observation_id": "a", "last_seen": "yesterday"}]})", 1,
       "last_seen"},
  };
  std::string path = tmp_ / "bad.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(base::WriteFileAtomic(path, c.text, 0600));
    auto [f, err] = LoadInventory(path);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Is(ErrInventoryMalformed()));
    EXPECT_EQ(err.message().rfind(path + ": ", 0), 0u) << err.message();
    EXPECT_NE(err.message().find(c.says), std::string::npos) << err.message();
    EXPECT_EQ(f.Devices.size(), c.devices);
  }
  // The device before the cut is whole.
  ASSERT_FALSE(base::WriteFileAtomic(path, cases[0].text, 0600));
  auto [partial, partial_err] = LoadInventory(path);
  ASSERT_EQ(partial.Devices.size(), 2u);
  EXPECT_EQ(partial.Devices[0], file_.Devices[0]);
  // The text of this identity was cut off, so the field stays empty, yet the device takes its
  // place in the list.
  EXPECT_EQ(partial.Devices[1].ObservationID, "");
  // Syntax errors say where.
  ASSERT_FALSE(base::WriteFileAtomic(path, "{\"devices\": [}", 0600));
  // Counting from 0, the list opens at byte 12 and the closing brace that does not belong there is
  // byte 13.
  EXPECT_NE(LoadInventory(path).second.message().find("offset 13"), std::string::npos)
      << LoadInventory(path).second.message();
}

// The device starts as NEW with the FIRST_SEEN flag. TRUSTED and VISITOR settle the matter and
// clear review and flag; WATCH and UNKNOWN keep both. An empty name means that the name is not to
// be changed.
TEST_F(InventoryFileTest, UpdateDeviceSetsNameAndState) {
  struct Case {
    const char* name;
    std::string set_name;
    std::optional<TrustState> set_state;
    std::string want_name;
    std::string want_state;
    bool review;
    std::string flag;
  };
  std::vector<Case> cases = {
      {"trusted clears the flag", "", TrustState::kTrusted, "", "TRUSTED", false, ""},
      {"watch keeps the flag", "", TrustState::kWatch, "", "WATCH", true, "FIRST_SEEN"},
      {"unknown keeps the flag", "Kamera", TrustState::kUnknown, "Kamera", "UNKNOWN", true,
       "FIRST_SEEN"},
      {"a name only", "Kamera", std::nullopt, "Kamera", "NEW", true, "FIRST_SEEN"},
      {"a visitor leaves review", "", TrustState::kVisitor, "", "VISITOR", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the starting file again, so no case sees the update of the one before.
    ASSERT_FALSE(SaveInventory(path_, file_));
    auto [d, err] = UpdateDevice(path_, id2_, c.set_name, c.set_state);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(d.ObservationID, id2_);
    EXPECT_EQ(d.UserAssignedName, c.want_name);
    EXPECT_EQ(d.TrustState, c.want_state);
    EXPECT_EQ(d.ReviewNeeded, c.review);
    EXPECT_EQ(d.PresenceFlag, c.flag);

    auto [loaded, load_err] = LoadInventory(path_);
    ASSERT_FALSE(load_err) << load_err.message();
    // The expected file is the starting one with only the returned device put in, so a change to
    // the other device or to the baseline fails the comparison.
    InventoryFile want = file_;
    for (auto& w : want.Devices) {
      if (w.ObservationID == id2_) w = d;
    }
    EXPECT_EQ(loaded, want) << "only that device changes; the baseline stays";
  }
}

TEST_F(InventoryFileTest, UpdateDeviceThatChangesNothingOrFailsLeavesTheBytes) {
  std::string before = ReadAll(path_);
  // Neither a name nor a state is given: the device is still returned without error, and the file
  // keeps its bytes.
  auto [same, err] = UpdateDevice(path_, id1_, "", std::nullopt);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(same, Device(id1_));
  EXPECT_EQ(ReadAll(path_), before);

  auto [none, not_found] = UpdateDevice(path_, "local-0000000000000000", "x", TrustState::kTrusted);
  // The cause has to be recognisable through Is, so a caller can tell an unknown device from a
  // file it could not read.
  EXPECT_TRUE(not_found.Is(ErrDeviceNotFound()));
  EXPECT_EQ(not_found.message(), "file does not exist");
  EXPECT_EQ(none, model::LocalDevice{});
  EXPECT_EQ(ReadAll(path_), before);

  // The identity must match exactly.
  auto [upper, upper_err] =
      UpdateDevice(path_, "LOCAL" + id1_.substr(5), "x", TrustState::kTrusted);
  EXPECT_TRUE(upper_err.Is(ErrDeviceNotFound()));

  // A damaged file is reported and kept for repair, not replaced.
  std::string broken = before.substr(0, before.size() / 2);
  // Half of the text is no complete JSON. The load still gives the devices it could read, but
  // saving those would lose the rest, so the update has to stop at the error.
  ASSERT_FALSE(base::WriteFileAtomic(path_, broken, 0600));
  auto [nothing, malformed] = UpdateDevice(path_, id1_, "x", TrustState::kTrusted);
  EXPECT_TRUE(malformed.Is(ErrInventoryMalformed())) << malformed.message();
  EXPECT_EQ(nothing, model::LocalDevice{});
  EXPECT_EQ(ReadAll(path_), broken);
}

TEST_F(InventoryFileTest, ALockFileThatCannotBeMadeDoesNotStopAnUpdate) {
  // A folder at this path cannot be opened as the lock file, so the update runs with the lock
  // inside the process only. The call is true only when it made the folder, which also shows that
  // SetUp left nothing there.
  ASSERT_TRUE(std::filesystem::create_directory(path_ + ".lock"));
  auto [d, err] = UpdateDevice(path_, id1_, "Foon", std::nullopt);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(d.UserAssignedName, "Foon");
}

// Updates and refreshes, each a whole load-change-save, interleave from
// several threads; none may lose another's change.
TEST_F(InventoryFileTest, ConcurrentWritersLoseNoChange) {
  constexpr int kUpdaters = 4;
  constexpr int kRefreshers = 2;
  constexpr int kRounds = 12;
  std::vector<model::LocalDevice> rows;
  for (int i = 0; i < kUpdaters; ++i) {
    // The number completes the last byte of the physical address, which works for a single digit
    // only.
    rows.push_back(Row("00:11:22:33:45:0" + std::to_string(i), "192.168.2." + std::to_string(i)));
  }
  InventoryFile start;
  start.Devices = MergeInventory({}, rows, kT0);
  ASSERT_FALSE(SaveInventory(path_, start));

  // One slot for each thread, updaters first and refreshers after them, so the threads can write
  // here without a lock of their own.
  std::vector<std::string> failures(kUpdaters + kRefreshers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kUpdaters; ++i) {
    // The index is copied, since the loop variable changes while the thread runs. The rest is
    // taken by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      std::string id = IDOf(rows[i].MACAddress);
      for (int k = 0; k < kRounds; ++k) {
        auto [d, err] = UpdateDevice(
            path_, id, "dev-" + std::to_string(i) + "-" + std::to_string(k), TrustState::kKnown);
        if (err) failures[i] = err.message();
      }
    });
  }
  for (int r = 0; r < kRefreshers; ++r) {
    threads.emplace_back([&, r] {
      for (int k = 0; k < kRounds; ++k) {
        // Taken by hand because the load and the save are separate calls here; UpdateDevice takes
        // the lock itself. It is held until the end of the round, past the save.
        InventoryLock lock(path_);
        auto [file, err] = LoadInventory(path_);
        if (err) {
          failures[kUpdaters + r] = err.message();
          return;
        }
        // Both refreshers use the same times, so a merge may come at or before the stored
        // last-seen time. It still has to count as a sighting.
        file.Devices = MergeInventory(file.Devices, rows, At(base::Seconds(60 * (k + 1))));
        if (auto save_err = SaveInventory(path_, file))
          failures[kUpdaters + r] = save_err.message();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");

  auto [file, err] = LoadInventory(path_);
  ASSERT_FALSE(err) << err.message();
  ASSERT_EQ(file.Devices.size(), static_cast<size_t>(kUpdaters));
  for (const auto& d : file.Devices) {
    // Finds the updater of this device again through its identity; -1 means that the file holds a
    // device nobody wrote.
    int i = -1;
    for (int j = 0; j < kUpdaters; ++j) {
      if (IDOf(rows[j].MACAddress) == d.ObservationID) i = j;
    }
    SCOPED_TRACE(i);
    ASSERT_GE(i, 0);
    // Each updater writes its names in order, so the last round's must be left: dev-0-11 for the
    // first one.
    EXPECT_EQ(d.UserAssignedName, "dev-" + std::to_string(i) + "-" + std::to_string(kRounds - 1));
    EXPECT_EQ(d.TrustState, "KNOWN");
    // One from the starting merge and 2 times 12 from the refreshers make 25; each lost merge
    // would leave the count one lower.
    EXPECT_EQ(d.SeenCount, 1 + kRefreshers * kRounds) << "a refresh was lost";
  }
}

// ---- bounds on what a LAN may store ----

// What a device that answers every search with new, long answers sends in
// one discovery: `answers` distinct SSDP answers and mDNS names, each
// `bytes` long, numbered from `first`.
model::LocalDevice Flooding(int first, int answers, size_t bytes) {
  // The physical address is fixed, so the answers of repeated calls pile up on one device.
  model::LocalDevice d = Row("00:11:22:33:44:f1", "192.168.1.66");
  d.DiscoveryMethods = {"MDNS", "SSDP"};
  for (int i = first; i < first + answers; ++i) {
    // The number stands before the filler, so it can still be read after the text is cut to
    // kMaxFieldBytes.
    std::string tag = "answer-" + std::to_string(i) + "-";
    model::SSDPMetadata e;
    e.USN = tag + std::string(bytes, 'u');
    e.Server = tag + std::string(bytes, 's');
    e.Location = "http://192.168.1.66/" + tag + std::string(bytes, 'l');
    e.FriendlyName = tag;
    d.SSDP.push_back(std::move(e));
    d.MDNSNames.push_back(tag + std::string(bytes, 'n') + ".local");
  }
  d.Hostname = "huge-" + std::string(130000, 'h') + ".local";
  return d;
}

void ExpectWithinBounds(const model::LocalDevice& d) {
  EXPECT_LE(d.SSDP.size(), kMaxSSDPEntries);
  EXPECT_LE(d.MDNSNames.size(), kMaxMDNSNames);
  EXPECT_LE(d.Hostname.size(), kMaxFieldBytes);
  for (const auto& n : d.MDNSNames) EXPECT_LE(n.size(), kMaxFieldBytes);
  for (const auto& e : d.SSDP) {
    // Pointers let one loop measure all these fields without copying them.
    for (const std::string* t : {&e.ST, &e.USN, &e.Location, &e.Server, &e.DeviceType,
                                 &e.FriendlyName, &e.Manufacturer, &e.ModelName}) {
      EXPECT_LE(t->size(), kMaxFieldBytes);
    }
  }
}

// Each look brings 256 new answers with four texts of about 15000 bytes, some 15 MB. Without
// bounds the record would grow by that much at every refresh.
TEST(InventoryBoundsTest, AFloodingDeviceKeepsItsNewestAnswersAndTheFileStaysSmall) {
  std::vector<model::LocalDevice> stored;
  for (int refresh = 0; refresh < 20; ++refresh) {
    // Each look numbers its answers on from the last: the twentieth starts at 19 * 256 = 4864 and
    // ends at 5119, the number expected below.
    stored = MergeInventory(stored, {Flooding(refresh * 256, 256, 15000)},
                            At(base::Seconds(600 * refresh)));
    ASSERT_EQ(stored.size(), 1u);
    // Only the presence history (a time per refresh) adds to it.
    size_t bytes = base::json::Marshal(InventoryFile{stored, std::nullopt}).size();
    // Eight answers with three texts of 256 bytes and sixteen names of 256 bytes are about 10 KB,
    // which leaves room for the field names and twenty times.
    EXPECT_LT(bytes, size_t{16} << 10) << "refresh " << refresh;
  }
  const model::LocalDevice& d = stored[0];
  ExpectWithinBounds(d);
  ASSERT_EQ(d.SSDP.size(), kMaxSSDPEntries);
  EXPECT_EQ(d.SSDP.back().FriendlyName, "answer-5119-") << "the newest answer is kept";
  EXPECT_EQ(d.MDNSNames.back().rfind("answer-5119-", 0), 0u);
  EXPECT_EQ(d.Hostname.rfind("huge-hhh", 0), 0u);
}

TEST(InventoryBoundsTest, AnswersNotHeardAgainMakeRoomBeforeTheOnesThatRecur) {
  // Answers 0 to 7 fill the list exactly, so one more new answer forces one out.
  model::LocalDevice first = Flooding(0, static_cast<int>(kMaxSSDPEntries), 10);
  auto stored = MergeInventory({}, {first}, kT0);
  // The next look hears the first answer again and one new one.
  model::LocalDevice next = Flooding(100, 1, 10);
  // Nine distinct answers are now known for eight places. Answer 0 is the oldest but was heard
  // again, so answer 1 has to go, leaving 0, 2 to 7 and 100.
  next.SSDP.insert(next.SSDP.begin(), first.SSDP.front());
  next.MDNSNames.clear();
  auto out = MergeInventory(stored, {next}, At(Hours(1)));
  ASSERT_EQ(out.size(), 1u);
  const auto& ssdp = out[0].SSDP;
  ASSERT_EQ(ssdp.size(), kMaxSSDPEntries);
  EXPECT_EQ(ssdp.front().FriendlyName, "answer-0-") << "heard again: kept, in its place";
  EXPECT_EQ(ssdp.back().FriendlyName, "answer-100-");
  EXPECT_EQ(std::count_if(ssdp.begin(), ssdp.end(),
                          [](const auto& e) { return e.FriendlyName == "answer-1-"; }),
            0)
      << "the oldest answer not heard again made room";
}

TEST(InventoryBoundsTest, TextsAreCutAtACharacterBoundary) {
  struct Case {
    std::string in;
    size_t max;
    std::string want;
  };
  // A cut that falls inside a character moves back to where that character starts, so the result
  // may be shorter than the limit: two characters of three bytes with a limit of 4 leave 3 bytes.
  const std::vector<Case> cases = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"a\xc3\xa9", 2, "a"},                            // é would be cut in half
      {"\xe2\x82\xac\xe2\x82\xac", 4, "\xe2\x82\xac"},  // €€
      {"\xf0\x9f\x98\x80x", 3, ""},                     // an emoji does not fit at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(boundText(c.in, c.max), c.want);
  }
}

// 600 stored and 20 observed devices make 620, so 120 have to go. Those with a name or a trust
// state from the user and those seen now are passed over, and the rest go by age.
TEST(InventoryBoundsTest, BeyondTheDeviceCapTheOldestUnclaimedDevicesGo) {
  std::vector<model::LocalDevice> previous;
  auto mac = [](int i) {
    // Spreads the number over two bytes, since one would repeat after 256 devices.
    return base::Format("02:00:00:00:%02x:%02x", int64_t{i / 256}, int64_t{i % 256});
  };
  // Offline devices, the oldest first; every tenth is the user's.
  for (int i = 0; i < static_cast<int>(kMaxDevices) + 100; ++i) {
    // A higher number means seen later, so the order of age is the order of the numbers.
    model::LocalDevice d = Stored(mac(i), "10.0.0.1", "NEW", At(base::Seconds(i)));
    if (i % 10 == 0) d.UserAssignedName = "mine " + std::to_string(i);
    if (i % 10 == 1) d.TrustState = "TRUSTED";
    previous.push_back(d);
  }
  std::vector<model::LocalDevice> observed;
  // Numbers from 10000 up cannot meet a stored device, so all twenty are new.
  for (int i = 0; i < 20; ++i) observed.push_back(Row(mac(10000 + i), "10.0.1.1"));
  auto out = MergeInventory(previous, observed, At(Hours(1)));
  ASSERT_EQ(out.size(), kMaxDevices);
  size_t claimed = 0, visible = 0;
  std::vector<std::string> ids;
  for (const auto& d : out) {
    if (!d.UserAssignedName.empty() || d.TrustState == "TRUSTED") ++claimed;
    if (d.Reachable) ++visible;
    ids.push_back(d.ObservationID);
  }
  // Of 600 devices 60 have a name and 60 others are TRUSTED, which makes 120, or one in five.
  EXPECT_EQ(claimed, (kMaxDevices + 100) / 5) << "every named or trusted device stays";
  EXPECT_EQ(visible, 20u) << "the devices seen now stay";
  // The 120 forgotten are the oldest unclaimed ones.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), IDOf(mac(2))), 0);
  // Eight of every ten stored devices are unclaimed, so the 120 oldest of them end at number 149.
  // Number 2 is among them, and number 599 is the latest seen and stays.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), IDOf(mac(kMaxDevices + 99))), 1);
}

TEST_F(InventoryFileTest, ASaveNeverWritesWhatALoadWouldRefuse) {
  std::string before = ReadAll(path_);
  InventoryFile huge = file_;
  // This one text takes up the whole limit, so the JSON around it pushes the file over.
  huge.Devices[0].Hostname = std::string(kMaxSavedInventoryBytes, 'x');
  base::Error err = SaveInventory(path_, huge);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.kind(), base::ErrorKind::kInvalidInput);
  EXPECT_NE(err.message().find("more than the 64 MB"), std::string::npos) << err.message();
  // The size has to be checked before the old file is replaced, or the refusal would cost the user
  // the stored inventory.
  EXPECT_EQ(ReadAll(path_), before);
}

// A file that an earlier version let grow past what a save writes is still
// read, so the user's names survive, and the next write brings it down.
TEST_F(InventoryFileTest, AnOversizedFileFromAnEarlierVersionIsReadAndShrunk) {
  InventoryFile old = file_;
  old.Devices[1].UserAssignedName = "Kombuis";
  // 4600 answers of more than 15000 bytes come to over 69 million bytes, above the 67108864 a save
  // writes but well under what a load accepts.
  for (int i = 0; i < 4600; ++i) {
    model::SSDPMetadata e;
    e.USN = "answer-" + std::to_string(i) + std::string(15000, 'u');
    old.Devices[0].SSDP.push_back(std::move(e));
  }
  std::string bytes = base::json::Marshal(old);
  ASSERT_GT(bytes.size(), kMaxSavedInventoryBytes);
  // Written directly, because SaveInventory would refuse this size.
  ASSERT_FALSE(base::WriteFileAtomic(path_, bytes, 0600));

  auto [loaded, err] = LoadInventory(path_);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(loaded.Devices[1].UserAssignedName, "Kombuis");
  // An update bounds the whole file before it saves, so a simple rename is enough to shrink it.
  // The checks below need id1_ to be the first device; otherwise this name would replace the one
  // set above.
  auto [d, uerr] = UpdateDevice(path_, id1_, "Skerm", std::nullopt);
  ASSERT_FALSE(uerr) << uerr.message();
  auto [after, aerr] = LoadInventory(path_);
  ASSERT_FALSE(aerr) << aerr.message();
  EXPECT_LT(ReadAll(path_).size(), size_t{64} << 10);
  EXPECT_EQ(after.Devices[1].UserAssignedName, "Kombuis");
  ExpectWithinBounds(after.Devices[0]);
}

// The case of the letters does not matter, but nothing else is forgiven: a trailing space or an
// empty text is refused. The two roles are refused although they are valid in the file.
TEST(TrustStateTest, WhatThePageOrTheCommandLineMayHandIn) {
  struct Case {
    std::string in;
    std::optional<TrustState> want;
  };
  const std::vector<Case> cases = {
      {"TRUSTED", TrustState::kTrusted}, {"known", TrustState::kKnown},
      {"Visitor", TrustState::kVisitor}, {"WATCH", TrustState::kWatch},
      {"NEW", TrustState::kNew},         {"unknown", TrustState::kUnknown},
      {"THIS_DEVICE", std::nullopt},     {"GATEWAY", std::nullopt},
      {"IGNORED", std::nullopt},         {"", std::nullopt},
      {"TRUSTED ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseUserTrustState(c.in);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got.value(), *c.want);
      // The name written to the file must read back as the same state, or a user's choice would be
      // lost at the next load.
      EXPECT_EQ(ParseTrustState(TrustStateName(*c.want)), c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().kind(), base::ErrorKind::kInvalidInput);
      EXPECT_NE(got.error().message().find("expected TRUSTED, KNOWN, VISITOR, WATCH, NEW or "
                                           "UNKNOWN"),
                std::string::npos);
    }
  }
}

TEST_F(InventoryFileTest, ATooLongNameIsRefusedAndNothingChanges) {
  std::string before = ReadAll(path_);
  // One byte over the limit. A name from the user is refused rather than cut, unlike the texts
  // that devices announce.
  auto [d, err] = UpdateDevice(path_, id1_, std::string(kMaxFieldBytes + 1, 'n'), std::nullopt);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.kind(), base::ErrorKind::kInvalidInput);
  EXPECT_EQ(ReadAll(path_), before);
}

// A device is listed for review only while it is reachable, and then either because it is marked
// so or because its state is NEW, UNKNOWN or WATCH.
TEST(PresenceOverviewTest, CountsAndTheReviewList) {
  auto dev = [](const std::string& id, const std::string& state, bool reachable,
                bool review = false) {
    model::LocalDevice d;
    d.ObservationID = id;
    d.TrustState = state;
    d.Reachable = reachable;
    d.ReviewNeeded = review;
    return d;
  };
  struct Case {
    const char* name;
    std::vector<model::LocalDevice> devices;
    NetworkPresenceOverview want;
  };
  auto a = dev("a", "THIS_DEVICE", true);
  auto b = dev("b", "GATEWAY", true);
  auto c = dev("c", "TRUSTED", true, true);  // returned after absence
  auto d = dev("d", "KNOWN", false, true);   // offline: no review
  auto e = dev("e", "VISITOR", true);
  auto f = dev("f", "NEW", true, true);
  auto g = dev("g", "UNKNOWN", true);
  auto h = dev("h", "WATCH", false);
  // The numbers stand for visible, known, new, review, offline and total. In the mixed case c, d
  // and e count as known and f and g as new; WATCH counts as neither. Device g is listed for its
  // state alone, while d is marked but offline and so left out.
  std::vector<Case> cases = {
      {"reachable WATCH",
       {dev("w", "WATCH", true)},
       {1, 0, 0, 1, 0, 1, {dev("w", "WATCH", true)}, AccuracyMessage()}},
      {"offline NEW", {dev("n", "NEW", false, true)}, {0, 0, 1, 0, 1, 1, {}, AccuracyMessage()}},
      {"empty", {}, {0, 0, 0, 0, 0, 0, {}, AccuracyMessage()}},
      {"mixed", {a, b, c, d, e, f, g, h}, {6, 3, 2, 3, 2, 8, {c, f, g}, AccuracyMessage()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PresenceOverview(c.devices), c.want);
  }
  std::string json = base::json::Marshal(PresenceOverview({}));
  // An empty list is written as null and not as [], so a reader of this JSON has to accept null
  // here.
  EXPECT_NE(json.find("\"reviewDevices\": null"), std::string::npos) << json;
}

TEST(InventoryHelpersTest, MergeStringsKeepsFirstOccurrences) {
  // The comparison is exact, so arp and ARP are two entries. Empty texts are dropped, and ARP
  // keeps its place from the first list.
  EXPECT_EQ(mergeStrings({"MDNS", "", "ARP"}, {"arp", "ARP", "SSDP", "MDNS", ""}),
            (std::vector<std::string>{"MDNS", "ARP", "arp", "SSDP"}));
  EXPECT_EQ(mergeStrings({}, {}), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrovan::networkinventory
