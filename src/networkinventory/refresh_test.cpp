/*
 * Drives Refresh through a scripted device provider and an inventory file in a temporary
 * directory, then checks both the returned result and what the file holds afterwards. The fixture
 * starts with four devices, and Look passes the same path every time, so a later look loads what
 * an earlier one saved. Tests change the provider's devices or error between looks to steer
 * Refresh into its different return paths.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "networkinventory/inventory.h"
#include "testutil/testutil.h"

namespace kestrovan::networkinventory {
namespace {

// A fixed starting instant; the tests' clocks are derived from it, so no result depends on when
// they run.
const base::Time kT0 = base::Time::FromUnix(1700000000, 0, 7200);

// Lists what it is given, or fails as an unreadable neighbour table does.
class ListedDevices : public DeviceProvider {
 public:
  std::pair<std::vector<model::LocalDevice>, base::Error> Discover(
      const base::Context&, const model::NetworkInfo&) override {
    // An error wins over the list: the devices stay set in the fake but are not returned, so any
    // devices in the result must come from elsewhere.
    if (error) return {{}, error};
    return {devices, base::Error()};
  }
  std::vector<model::LocalDevice> devices;
  base::Error error;
};

// SeenCount is left at its default, which lets a test tell a raw discovery from a merged one.
model::LocalDevice Row(const std::string& mac, const std::string& ip) {
  model::LocalDevice d;
  d.MACAddress = mac;
  d.IPAddresses = {ip};
  d.DiscoveryMethods = {"WINDOWS_ARP_NEIGHBOR"};
  d.TrustState = "NEW";
  return d;
}

// Has a gateway and no Error, so Refresh takes it as a network that was found and lets it become
// the baseline.
model::NetworkInfo Home() {
  model::NetworkInfo n;
  n.LocalIPv4 = "10.99.3.20";
  n.Gateway = "10.99.3.1";
  n.DNSServers = {"10.99.3.1"};
  return n;
}

// A set Error is enough for Refresh to skip the comparison; its text reappears in the evidence
// after "The network was not found: ".
model::NetworkInfo Offline() {
  model::NetworkInfo n;
  n.Error = "determine outbound IPv4: connect: network is unreachable";
  return n;
}

// Keeps the report's order, since the tests check which code comes last.
std::vector<std::string> Codes(const model::LocalSecurityReport& r) {
  std::vector<std::string> out;
  for (const auto& o : r.Observations) out.push_back(o.Code);
  return out;
}

class RefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 4; ++i) {
      provider_.devices.push_back(
          Row("00:11:22:33:44:0" + std::to_string(i), "10.99.3." + std::to_string(30 + i)));
    }
  }
  // `minute` counts from kT0, not from the previous look: 0, 10 and 20 are three looks ten minutes
  // apart.
  Refreshed Look(const model::NetworkInfo& network, int minute) {
    return Refresh(base::Context::Background(), &provider_, network, path_,
                   [minute] { return kT0.Add(base::Seconds(60 * minute)); });
  }
  // The raw text, so a test can prove the file was not rewritten at all. Needs an existing file,
  // as the result is unwrapped unchecked.
  std::string Bytes() { return base::ReadFile(path_).value(); }

  ListedDevices provider_;
  testutil::TempDir tmp_;
  // Must stay declared after tmp_: members are initialised in declaration order and this one is
  // built from it.
  std::string path_ = tmp_ / "network-inventory.json";
};

// An offline look (no network, so no device answers) between two normal
// ones must not make the second look report changes that did not happen.
TEST_F(RefreshTest, AnOfflineLookKeepsTheBaselineAndRaisesNoFalseChange) {
  Refreshed first = Look(Home(), 0);
  ASSERT_FALSE(first.InventoryErr) << first.InventoryErr.message();
  EXPECT_EQ(Codes(first.Security).back(), "BASELINE_CREATED");
  // Kept as the reference for the later looks; the assertion below ensures that two absent
  // baselines cannot pass as equal.
  auto stored = LoadInventory(path_).first.Baseline;
  ASSERT_TRUE(stored);

  // Copied before the clear, so the third look can bring back exactly the same devices.
  std::vector<model::LocalDevice> everyone = provider_.devices;
  provider_.devices.clear();
  // The discovery itself succeeds with an empty list here, so Refresh still merges and saves; only
  // the comparison and the new baseline are skipped.
  Refreshed offline = Look(Offline(), 10);
  ASSERT_FALSE(offline.InventoryErr) << offline.InventoryErr.message();
  ASSERT_FALSE(offline.Security.Observations.empty());
  const auto& skipped = offline.Security.Observations.back();
  EXPECT_EQ(skipped.Code, "COMPARISON_SKIPPED");
  EXPECT_EQ(skipped.Severity, "INFO");
  ASSERT_EQ(skipped.Evidence.size(), 1u);
  EXPECT_EQ(skipped.Evidence[0],
            "The network was not found: determine outbound IPv4: connect: network is "
            "unreachable");
  // Read back from disk, because the saved file is what the next look compares against.
  auto [kept, err] = LoadInventory(path_);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(kept.Baseline, stored) << "the baseline stays as the last look that found the network";
  for (const auto& d : kept.Devices) EXPECT_FALSE(d.Reachable) << "nobody answered: offline";

  provider_.devices = everyone;
  Refreshed back = Look(Home(), 20);
  std::vector<std::string> codes = Codes(back.Security);
  // The whole list is compared in order, so one extra change code fails the test as surely as a
  // missing one.
  std::vector<std::string> want = {"NEW_DEVICE", "NEW_DEVICE",        "NEW_DEVICE",
                                   "NEW_DEVICE", "GATEWAY_UNCHANGED", "DNS_UNCHANGED"};
  EXPECT_EQ(codes, want) << "no GATEWAY_CHANGED, SUBNET_CHANGED or DEVICE_COUNT_CHANGED";
}

// Covers the second reason for skipping: Error is empty, but so is the gateway.
TEST_F(RefreshTest, ALookWithoutAGatewayIsNoBaselineEither) {
  Look(Home(), 0);
  auto stored = LoadInventory(path_).first.Baseline;
  model::NetworkInfo no_gateway = Home();
  no_gateway.Gateway.clear();
  Refreshed r = Look(no_gateway, 10);
  EXPECT_EQ(Codes(r.Security).back(), "COMPARISON_SKIPPED");
  EXPECT_EQ(LoadInventory(path_).first.Baseline, stored);
}

// Refresh returns before its save when discovery fails. The fake returns no devices together with
// the error, so the four in the result can only be the stored ones.
TEST_F(RefreshTest, AFailedDiscoveryLeavesTheInventoryAsItWas) {
  Look(Home(), 0);
  std::string before = Bytes();
  provider_.error = base::Error(base::ErrorKind::kIO, "read neighbour table: permission denied");
  Refreshed r = Look(Home(), 10);
  ASSERT_TRUE(r.DiscoveryErr);
  EXPECT_FALSE(r.InventoryErr);
  EXPECT_EQ(Bytes(), before) << "nobody is marked offline for a look that failed";
  EXPECT_EQ(r.Devices.size(), 4u) << "the stored devices are what is known";
  EXPECT_EQ(Codes(r.Security).back(), "COMPARISON_SKIPPED");
  EXPECT_EQ(r.Security.Observations.back().Evidence[0],
            "The local network's devices could not be listed: read neighbour table: permission "
            "denied");
}

TEST_F(RefreshTest, AnUnreadableInventoryIsNamedAndLeftAlone) {
  // JSON cut off in the middle of the array, so loading fails although the file exists.
  ASSERT_FALSE(base::WriteFileAtomic(path_, "{\"devices\": [", 0600));
  Refreshed r = Look(Home(), 0);
  ASSERT_TRUE(r.InventoryErr);
  EXPECT_NE(r.InventoryErr.message().find(path_), std::string::npos) << r.InventoryErr.message();
  // Still the broken text: Refresh returns on a load error before it reaches the save.
  EXPECT_EQ(Bytes(), "{\"devices\": [");
  EXPECT_EQ(r.Devices.size(), 4u) << "the discovery, unmerged";
  EXPECT_EQ(Codes(r.Security).back(), "COMPARISON_SKIPPED");
}

TEST_F(RefreshTest, WithoutAnInventoryTheDiscoveryIsListedAsItCame) {
  // An empty path makes Refresh return before it locks, loads or saves anything, and the
  // comparison runs without a stored baseline.
  Refreshed r = Refresh(base::Context::Background(), &provider_, Home(), "", [] { return kT0; });
  EXPECT_FALSE(r.InventoryErr);
  EXPECT_EQ(r.Devices.size(), 4u);
  EXPECT_EQ(r.Devices[0].SeenCount, 0) << "not merged";
  EXPECT_EQ(Codes(r.Security).back(), "BASELINE_CREATED");
  EXPECT_FALSE(base::ReadFile(path_).ok());

  // A null provider returns even earlier, so nothing is written although this call does pass a
  // path.
  Refreshed none = Refresh(base::Context::Background(), nullptr, Home(), path_, [] { return kT0; });
  EXPECT_TRUE(none.Devices.empty());
  EXPECT_FALSE(base::ReadFile(path_).ok()) << "nothing discovered, nothing written";
}

}  // namespace
}  // namespace kestrovan::networkinventory
