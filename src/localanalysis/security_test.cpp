/*
 * Runs Security on made-up networks and device lists and compares the observations it returns, in
 * order, with the expected ones. Device and Net supply the inputs, Codes reduces a report to its
 * codes, and CurrentBaseline makes the earlier state that Security compares against; some tests
 * overwrite fields of that baseline or build one by hand. The last test calls subnet and
 * deviceEvidence directly and passes a baseline through JSON and back.
 */
#include "localanalysis/security.h"

#include <gtest/gtest.h>

#include "localanalysis/security_internal.h"

namespace kestrovan::localanalysis {
namespace {

using Strings = std::vector<std::string>;

// Every device gets the same two addresses and two discovery methods, so evidence texts can be
// compared literally. A device made from a trust state alone has no name, identity, host name or
// vendor.
model::LocalDevice Device(std::string trust, std::string name = "", std::string id = "",
                          std::string host = "", std::string vendor = "") {
  model::LocalDevice d;
  d.TrustState = std::move(trust);
  d.UserAssignedName = std::move(name);
  d.ObservationID = std::move(id);
  d.Hostname = std::move(host);
  d.Vendor = std::move(vendor);
  d.IPAddresses = {"192.168.1.20", "fe80::20"};
  d.DiscoveryMethods = {"WINDOWS_ARP_NEIGHBOR", "MDNS"};
  return d;
}

// The list of possible gateways is built from the record's field, because the parameter has been
// moved from by then. A test that wants several gateways overwrites the list afterwards.
model::NetworkInfo Net(std::string gateway = "192.168.1.1",
                       Strings dns = {"192.168.1.1", "1.1.1.1"},
                       std::string local = "192.168.1.10") {
  model::NetworkInfo n;
  n.Gateway = std::move(gateway);
  n.PossibleGateways = {n.Gateway};
  n.DNSServers = std::move(dns);
  n.LocalIPv4 = std::move(local);
  return n;
}

// Keeps the report's order, so comparing the result checks the sequence of observations as well as
// which ones were made.
Strings Codes(const model::LocalSecurityReport& r) {
  Strings out;
  for (const auto& o : r.Observations) out.push_back(o.Code);
  return out;
}

TEST(Security, ObservationsAgainstTheBaseline) {
  const Baseline base = CurrentBaseline(Net(), {Device("KNOWN"), Device("KNOWN")});
  struct Case {
    const char* name;
    model::NetworkInfo net;
    std::vector<model::LocalDevice> devices;
    std::optional<Baseline> previous;
    Strings codes;
  } cases[] = {
      {"first check",
       Net(),
       {Device("KNOWN"), Device("KNOWN")},
       std::nullopt,
       {"BASELINE_CREATED"}},
      {"nothing changed, DNS in another order",
       Net("192.168.1.1", {"1.1.1.1", "192.168.1.1"}),
       {Device("KNOWN"), Device("TRUSTED")},
       base,
       {"GATEWAY_UNCHANGED", "DNS_UNCHANGED", "NO_OBVIOUS_ANOMALIES"}},
      {"gateway changed",
       Net("192.168.1.254"),
       {Device("KNOWN"), Device("KNOWN")},
       base,
       {"GATEWAY_CHANGED", "DNS_UNCHANGED"}},
      {"a new device comes first",
       Net(),
       {Device("KNOWN"), Device("NEW")},
       base,
       {"NEW_DEVICE", "GATEWAY_UNCHANGED", "DNS_UNCHANGED"}},
      {"an unknown device",
       Net(),
       {Device("UNKNOWN"), Device("KNOWN")},
       base,
       {"UNKNOWN_DEVICE", "GATEWAY_UNCHANGED", "DNS_UNCHANGED"}},
      {"a repeated DNS server is a change",
       Net("192.168.1.1", {"192.168.1.1", "1.1.1.1", "1.1.1.1"}),
       {Device("KNOWN"), Device("KNOWN")},
       base,
       {"GATEWAY_UNCHANGED", "DNS_CHANGED"}},
      {"an IPv6-only local address changes the stored subnet",
       Net("192.168.1.1", {"192.168.1.1", "1.1.1.1"}, "2001:db8::10"),
       {Device("KNOWN"), Device("KNOWN")},
       base,
       {"GATEWAY_UNCHANGED", "DNS_UNCHANGED", "SUBNET_CHANGED"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Security(c.net, c.devices, c.previous);
    EXPECT_EQ(Codes(r), c.codes);
    EXPECT_EQ(r.DevicesVisible, static_cast<int64_t>(c.devices.size()));
  }
  // Counts, and the texts of a first check.
  auto first = Security(Net(), {Device("NEW"), Device("UNKNOWN"), Device("KNOWN")}, std::nullopt);
  EXPECT_EQ(first.NewDevices, 1);
  EXPECT_EQ(first.UnknownDevices, 1);
  const auto& created = first.Observations.back();
  EXPECT_EQ(created.Severity, "INFO");
  EXPECT_EQ(created.Summary, "A local-network comparison baseline was created.");
  EXPECT_EQ(created.Evidence,
            Strings{"Future checks can compare gateway, DNS, subnet, and visible device count."});
}

TEST(Security, EvidenceTexts) {
  Baseline b;
  b.Gateway = "10.0.0.1";
  b.DNSServers = {"10.0.0.1"};
  b.Subnet = "10.1.2.0/24";
  b.DeviceCount = 0;
  b.TrustedIdentities = {{"printer", "local-aaaa"}};
  // An fe80:: address has no IPv4 network, so the current subnet is empty, and so is the DNS list.
  // That is why two of the expected texts end in "current []." and "current .".
  model::NetworkInfo net = Net("10.0.0.254", {}, "fe80::1");
  net.PossibleGateways = {"10.0.0.254", "10.0.0.1"};
  auto named = Device("TRUSTED", "Printer", "local-bbbb");
  auto r = Security(net, {named, Device("KNOWN"), Device("KNOWN")}, b);
  ASSERT_EQ(Codes(r),
            (Strings{"MULTIPLE_GATEWAYS", "GATEWAY_CHANGED", "DNS_CHANGED", "SUBNET_CHANGED",
                     "DEVICE_COUNT_CHANGED", "TRUSTED_IDENTITY_CHANGED"}));
  // Observations[i] is not bounds-checked, so the ASSERT_EQ on the six codes has to come first.
  // The call at(0) throws if an observation has no evidence.
  auto evidence = [&](size_t i) { return r.Observations[i].Evidence.at(0); };
  EXPECT_EQ(evidence(0), "Gateways [10.0.0.254 10.0.0.1]");
  EXPECT_EQ(evidence(1), "Previous 10.0.0.1; current 10.0.0.254.");
  EXPECT_EQ(evidence(2), "Previous [10.0.0.1]; current [].");
  EXPECT_EQ(evidence(3), "Previous 10.1.2.0/24; current .");
  EXPECT_EQ(evidence(4), "Previous 0; current 3.");
  EXPECT_EQ(evidence(5), "Device Printer was local-aaaa and is now local-bbbb.");
  EXPECT_EQ(r.Observations[5].Confidence, "MEDIUM");
}

// A named device is matched however its name is cased, in any script, and
// against baselines whose keys were only ASCII-lowered when stored.
TEST(Security, TrustedNamesMatchWithoutRegardToCase) {
  // Goes through CurrentBaseline, so the key is stored folded: "ÉKRANT" becomes "ékrant".
  auto stored = [](const std::string& name) {
    return CurrentBaseline(Net(), {Device("TRUSTED", name, "local-1")});
  };
  // Sets the key directly, past the folding, so it can hold what ASCII-only lowering leaves
  // behind: "Ékrant" keeps its accented capital.
  auto old_file = [](const std::string& key) {
    Baseline b = CurrentBaseline(Net(), {});
    b.TrustedIdentities = {{key, "local-1"}};
    return b;
  };
  struct Case {
    const char* name;
    Baseline previous;
    std::string now;  // the name the device with another identity carries
    bool fires;
  } cases[] = {
      {"ASCII", stored("Printer"), "PRINTER", true},
      {"accented capital", stored("Ékrant"), "ÉKRANT", true},
      {"stored in capitals", stored("ÉKRANT"), "ékrant", true},
      {"circumflex", stored("Skêrm"), "SKÊRM", true},
      {"diaeresis", stored("Ëlsa"), "ëlsa", true},
      {"Cyrillic", stored("Принтер"), "ПРИНТЕР", true},
      {"an old file's ASCII-lowered key", old_file("Ékrant"), "ékrant", true},
      {"an old file's key, now in capitals", old_file("Ékrant"), "ÉKRANT", true},
      {"an old file's key with a capital inside", old_file("skÊrm"), "Skêrm", true},
      {"another letter is another name", stored("Ékrant"), "Ekrant", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Security(Net(), {Device("TRUSTED", c.now, "local-2")}, c.previous);
    auto it = std::find_if(r.Observations.begin(), r.Observations.end(),
                           [](const auto& o) { return o.Code == "TRUSTED_IDENTITY_CHANGED"; });
    // An ASSERT, because the evidence check dereferences the iterator, which must not happen when
    // the search ended without a match.
    ASSERT_EQ(it != r.Observations.end(), c.fires);
    if (c.fires) {
      // The text carries the name as the device has it now, not the folded key.
      EXPECT_EQ(it->Evidence.at(0), "Device " + c.now + " was local-1 and is now local-2.");
    }
    // The same device under the same identity is no change.
    auto same = Security(Net(), {Device("TRUSTED", c.now, "local-1")}, c.previous);
    for (const auto& o : same.Observations) EXPECT_NE(o.Code, "TRUSTED_IDENTITY_CHANGED");
  }
  // What is stored is the folded name.
  EXPECT_EQ(stored("ÉKRANT").TrustedIdentities,
            (std::map<std::string, std::string>{{"ékrant", "local-1"}}));
}

TEST(Security, DeviceCountNeedsAMaterialChange) {
  // The size of the change does not decide alone. A rise of three fires from 4 (75 percent) but
  // not from 10 (30 percent), and a fall fires from 8 to 4 (half) but not from 7 to 4 (about 43
  // percent) or from 5 to 3 (40 percent).
  struct Case {
    int64_t before, now;
    bool fires;
  } cases[] = {{4, 7, true},  {10, 13, false}, {0, 3, true},
               {5, 3, false}, {8, 4, true},    {7, 4, false}};
  for (const auto& c : cases) {
    // The baseline is made from no devices and just its count is overwritten, so no stored
    // identity can add a code and the network stays equal.
    Baseline b = CurrentBaseline(Net(), {});
    b.DeviceCount = c.before;
    std::vector<model::LocalDevice> devices(static_cast<size_t>(c.now), Device("KNOWN"));
    Strings codes = Codes(Security(Net(), devices, b));
    bool fired = std::find(codes.begin(), codes.end(), "DEVICE_COUNT_CHANGED") != codes.end();
    EXPECT_EQ(fired, c.fires) << c.before << " -> " << c.now;
  }
}

TEST(Security, Pieces) {
  EXPECT_EQ(subnet("10.1.2.3"), "10.1.2.0/24");
  // An IPv4 address wrapped in IPv6 form still yields its IPv4 network.
  EXPECT_EQ(subnet("::ffff:192.168.7.9"), "192.168.7.0/24");
  EXPECT_EQ(subnet("fe80::1"), "");
  EXPECT_EQ(subnet("not an address"), "");
  EXPECT_EQ(deviceEvidence(Device("NEW")),
            "Unidentified device at 192.168.1.20, fe80::20; discovery WINDOWS_ARP_NEIGHBOR, MDNS.");
  // The label falls back from the user's name to the host name, then the vendor, then
  // "Unidentified device". The length given to substr covers the label and " at ", here 4 + 4 = 8.
  EXPECT_EQ(deviceEvidence(Device("NEW", "", "", "", "Acme")).substr(0, 8), "Acme at ");
  EXPECT_EQ(deviceEvidence(Device("NEW", "", "", "nas.local", "Acme")).substr(0, 13),
            "nas.local at ");
  EXPECT_EQ(deviceEvidence(Device("NEW", "Den NAS", "", "nas.local")).substr(0, 11), "Den NAS at ");

  // Only named devices the user trusts or knows; a later name wins.
  auto b = CurrentBaseline(
      Net(), {Device("TRUSTED", "Printer", "local-1"), Device("VISITOR", "Phone", "local-2"),
              Device("WATCH", "Cam", "local-3"), Device("NEW", "New", "local-4"),
              Device("UNKNOWN", "X", "local-5"), Device("KNOWN", "PRINTER", "local-6")});
  // "Printer" and "PRINTER" fold to one key, and the later local-6 replaces local-1. The devices
  // in the other four trust states have names too but are left out, while the device count below
  // includes all six.
  EXPECT_EQ(b.TrustedIdentities, (std::map<std::string, std::string>{{"printer", "local-6"}}));
  EXPECT_EQ(b.Subnet, "192.168.1.0/24");
  EXPECT_EQ(b.DeviceCount, 6);

  // Its stored form: DNS servers always an array, no identities no key.
  EXPECT_EQ(base::json::Marshal(CurrentBaseline(Net("192.168.1.1", {}), {}), 0),
            R"({"gateway":"192.168.1.1","dns_servers":[],"subnet":"192.168.1.0/24",)"
            R"("device_count":0})");
  Baseline back;
  ASSERT_FALSE(base::json::Unmarshal(base::json::Marshal(b, 0), &back));
  EXPECT_EQ(back, b);
}

}  // namespace
}  // namespace kestrovan::localanalysis
