/*
 * Checks how neighbour rows are read, merged and named, first from table text, then through a
 * discovery whose sources are fakes, and on Linux also from netlink bytes and the live tables.
 * Expected rows go through one helper that compares address, physical address and reachability in
 * order, and then the fields common to table rows. The discovery tests fill a fake, turn it into
 * sources, run discoverWith and inspect both the merged devices and the log of calls. The fake
 * must outlive the sources made from it, because their callbacks point back into it. The netlink
 * tests build messages from small byte helpers, so lengths and padding follow the kernel's own
 * macros.
 */
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "base/files.h"
#include "networkinventory/devices.h"
#include "networkinventory/devices_internal.h"
#include "networkinventory/neighbors_platform.h"
#include "testutil/testutil.h"

#if defined(__linux__)
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#endif

namespace kestrovan::networkinventory {
namespace {

using Strings = std::vector<std::string>;

// One fixed moment handed to the parsers and returned by the fake clock. Rows are compared with it
// exactly, so a parser that read the real clock itself would fail.
const base::Time kAt = base::Time::FromUnix(1765800000, 250000000, 3600);

// A file that cannot be read records a failure with its name but does not end the test, since a
// helper that returns a value cannot use ASSERT. The caller goes on with empty text.
std::string Fixture(const std::string& name) {
  auto text = base::ReadFile(testutil::TestData(name));
  EXPECT_TRUE(text.ok()) << name;
  return text.ok() ? text.value() : "";
}

// A device without addresses gives "" instead of being left out, so the result has one entry per
// device and its size can stand for the device count.
Strings Addresses(const Devices& devices) {
  Strings out;
  for (const auto& d : devices) out.push_back(d.IPAddresses.empty() ? "" : d.IPAddresses[0]);
  return out;
}

// The fields every table row carries whatever its content.
void ExpectRow(const model::LocalDevice& d, const char* tag) {
  // Rows come out of the parsers without an ID; the IDs are looked at only on the result of a
  // whole discovery.
  EXPECT_TRUE(d.ObservationID.empty());
  EXPECT_EQ(d.IPAddresses.size(), 1u);
  EXPECT_TRUE(d.IPv4Addresses.empty() && d.IPv6Addresses.empty());
  // Compared with the lookup itself and not with a fixed vendor name, so a change of the vendor
  // data does not break the row tests.
  EXPECT_EQ(d.Vendor, vendorFromMAC(d.MACAddress));
  EXPECT_TRUE(d.Hostname.empty());
  EXPECT_EQ(d.DiscoveryMethods, Strings{tag});
  EXPECT_EQ(d.FirstSeen, kAt);
  EXPECT_EQ(d.LastSeen, kAt);
  EXPECT_EQ(d.Confidence, "MEDIUM");
  EXPECT_EQ(d.TrustState, "NEW");
}

// What differs from row to row. The tag is passed separately because it is the same for a whole
// table.
struct Row {
  std::string address, mac;
  bool reachable;
};

void ExpectRows(const Devices& got, const std::vector<Row>& want, const char* tag,
                const std::string& what) {
  // ASSERT leaves only this helper, which keeps the loop below from indexing past the end of
  // `got`; the calling test carries on with its next case. Rows are then compared by position, so
  // their order counts.
  ASSERT_EQ(Addresses(got).size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    // ExpectRow adds no text of its own, so this trace is what tells which input and which row a
    // failure there belongs to.
    SCOPED_TRACE(what + " row " + std::to_string(i));
    EXPECT_EQ(got[i].IPAddresses, Strings{want[i].address});
    EXPECT_EQ(got[i].MACAddress, want[i].mac);
    EXPECT_EQ(got[i].Reachable, want[i].reachable);
    ExpectRow(got[i], tag);
  }
}

// The unresolved neighbour is told apart by its type field and not by its zero address: RowRules
// below has a zero address of type "static" that stays reachable.
TEST(ParseARP, CapturedOutput) {
  // Headers, column titles, broadcast and multicast rows of two interfaces
  // leave the four neighbours; the unresolved one is kept but unreachable.
  ExpectRows(ParseARP(Fixture("arp_a.txt"), kAt),
             {{"192.168.1.1", "a4:91:b1:2c:3d:4e", true},
              {"192.168.1.33", "00:11:32:0a:bb:cc", true},
              {"192.168.1.57", "da:a1:19:6e:02:f1", true},
              {"192.168.1.90", "00:00:00:00:00:00", false}},
             kARPNeighborTag, "arp_a.txt");
}

TEST(ParseARP, RowRules) {
  struct Case {
    const char* text;
    std::vector<Row> want;
  } cases[] = {
      {"10.0.0.1 00-11-22-33-44-55 INVALID\r\n10.0.0.2 00-11-22-33-44-56 Invalid",
       {{"10.0.0.1", "00:11:22:33:44:55", false}, {"10.0.0.2", "00:11:22:33:44:56", false}}},
      {"10.0.0.1 00-11-22-33-44-55", {}},                   // two fields
      {"10.0.0.1 001122334455 dynamic", {}},                // no separator
      {"10.0.0.1 dynamic 00-11-22-33-44-55", {}},           // fields out of order
      {"\t10.0.0.1\t\t00:11:22:33:44:55  static  extra\n",  // colons, tabs, extra fields
       {{"10.0.0.1", "00:11:22:33:44:55", true}}},
      {"fe80::1 00-11-22-33-44-55 dynamic", {{"fe80::1", "00:11:22:33:44:55", true}}},
      {"::ffff:10.0.0.1 00-11-22-33-44-55 dynamic",
       {{"::ffff:10.0.0.1", "00:11:22:33:44:55", true}}},
      {"fe80::1%12 00-11-22-33-44-55 dynamic", {}},  // a zone does not parse
      {"10.0.0.1 00-00-00-00-00-00 static", {{"10.0.0.1", "00:00:00:00:00:00", true}}},
      {"10.0.0.255 FF-FF-FF-FF-FF-FF static\n224.0.0.1 01-00-5E-00-00-01 static", {}},
      {"224.0.0.1 01-00-5f-00-00-01 static", {{"224.0.0.1", "01:00:5f:00:00:01", true}}},
      {"10.0.0.1 AB-cd-EF-01-02-03 dynamic", {{"10.0.0.1", "ab:cd:ef:01:02:03", true}}},
      // Not a physical address, but only the separators are checked.
      {"10.0.0.1 -- dynamic", {{"10.0.0.1", "::", true}}},
      {"Interface: 10.0.0.5 --- 0xb\r\n  Internet Address  Physical Address  Type\r\n", {}},
      {"", {}},
      {"\r\n\r\n", {}},
  };
  // The input text doubles as the label, so a failure shows the row that caused it.
  for (const auto& c : cases) ExpectRows(ParseARP(c.text, kAt), c.want, kARPNeighborTag, c.text);
}

// The address test of both parsers: standard text only, as written.
TEST(ParseARP, AddressForms) {
  const char* valid[] = {
      "1.2.3.4",
      "0.0.0.0",
      "255.255.255.255",
      "::",
      "::1",
      "2001:db8::",
      "1:2:3:4:5:6:7:8",
      "::2:3:4:5:6:7:8",
      "1:2:3:4:5:6:7::",
      "1:2:3:4:5:6:1.2.3.4",
      "::1.2.3.4",
      "fe80::5efe:10.0.0.1",
      "FE80::ABCD:0000:0:1",
  };
  // "::" has to stand for at least one group, which is why eight written groups with a "::" before
  // or after them are refused. Leading zeros are refused in dotted parts, also in the tail of an
  // IPv6 address.
  const char* invalid[] = {
      "1.2.3",
      "1.2.3.4.5",
      "01.2.3.4",
      "1.2.3.256",
      "1.2.3.-4",
      "1.2.3.4.",
      "1:2:3:4:5:6:7:8:9",
      "1::2::3",
      "1:2:3:4:5:6:7:8::",
      "::1:2:3:4:5:6:7:8",
      "12345::1",
      ":1::2",
      "1:",
      "1::2:",
      "g::1",
      "1:2:3:4:5:6:7:1.2.3.4",
      "::1.2.3",
      "::01.2.3.4",
      "1.2.3.4::",
      "[::1]",
      "fe80::1%12",
      "fe80::1%",
      "Internet",
      "0x0a.0.0.1",
  };
  for (const char* a : valid) {
    // The rest of the row is known to be good, so the address alone decides whether a row comes
    // back.
    auto got = ParseARP(std::string(a) + " 00-11-22-33-44-55 dynamic", kAt);
    // The address must return exactly as written: "FE80::ABCD:0000:0:1" keeps its capitals and its
    // written zeros.
    EXPECT_EQ(Addresses(got), Strings{a}) << a;
  }
  for (const char* a : invalid) {
    EXPECT_TRUE(ParseARP(std::string(a) + " 00-11-22-33-44-55 dynamic", kAt).empty()) << a;
  }
}

TEST(ParseARP, LongLineEndsReading) {
  // The rows carry different addresses, so the result shows which side of the long line was read.
  const std::string before = "10.0.0.1 00-11-22-33-44-55 dynamic\r\n";
  const std::string after = "10.0.0.2 00-11-22-33-44-56 dynamic\r\n";
  // A row padded close to the limit still counts, and so do the rows after it.
  std::string padded = "10.0.0.3 00-11-22-33-44-57 dynamic" + std::string(60000, ' ') + "\r\n";
  // The padded line has 34 + 60000 = 60034 characters before its line ending, below the 65536 of
  // 64 KiB.
  EXPECT_EQ(Addresses(ParseARP(before + padded + after, kAt)),
            (Strings{"10.0.0.1", "10.0.0.3", "10.0.0.2"}));
  // Past 64 KiB the reading stops; what came before stays.
  std::string huge = std::string(70000, 'x') + "\r\n";
  EXPECT_EQ(Addresses(ParseARP(before + huge + after, kAt)), Strings{"10.0.0.1"});
  // The IPv6 parser has the same limit, checked here with plain "\n" line endings.
  EXPECT_EQ(
      Addresses(ParseIPv6Neighbors(
          "fe80::1 00-11-22-33-44-55 Stale\n" + huge + "fe80::2 00-11-22-33-44-56 Stale\n", kAt)),
      Strings{"fe80::1"});
}

// The last expected address keeps its bare "%" at the end: the sign is tolerated when the address
// is tested but not removed from the result.
TEST(ParseIPv6Neighbors, CapturedOutput) {
  // Loopback rows without addresses, multicast rows, an unreachable
  // neighbour, a zoned address, an ISATAP row with an IPv4 "physical"
  // address, an all-zero address and an IPv4-mapped row all drop out.
  ExpectRows(ParseIPv6Neighbors(Fixture("netsh_ipv6_neighbors.txt"), kAt),
             {{"2a02:8106:21a:6c00::1", "a4:91:b1:2c:3d:4e", true},
              {"fe80::1", "a4:91:b1:2c:3d:4e", true},
              {"fe80::1c9f:7d4e:9b21:3a55", "da:a1:19:6e:02:f1", true},
              {"fe80::211:32ff:fe0a:bbcc%", "00:11:32:0a:bb:cc", true}},
             kIPv6NeighborTag, "netsh_ipv6_neighbors.txt");
}

TEST(ParseIPv6Neighbors, RowRules) {
  struct Case {
    const char* text;
    std::vector<Row> want;
  } cases[] = {
      {"fe80::1 00-11-22-33-44-55 Stale", {{"fe80::1", "00:11:22:33:44:55", true}}},
      {"fe80::1 00-11-22-33-44-55 Unreachable", {{"fe80::1", "00:11:22:33:44:55", true}}},
      {"fe80::1 00-11-22-33-44-55", {{"fe80::1", "00:11:22:33:44:55", true}}},  // two fields do
      {"fe80::1%  00-11-22-33-44-55 Stale", {{"fe80::1%", "00:11:22:33:44:55", true}}},
      {"fe80::1%% 00-11-22-33-44-55 Stale", {}},  // only one "%" goes
      {"fe80::1%12 00-11-22-33-44-55 Stale", {}},
      {"fe80::2 Unreachable", {}},
      {"fe80::2                          Incomplete", {}},
      {"ff02::1 33-33-00-00-00-01 Permanent", {}},
      {"ff02::1:ff00:1 33-33-FF-00-00-01 Permanent", {}},
      {"ff02::1 33-34-00-00-00-01 Permanent", {{"ff02::1", "33:34:00:00:00:01", true}}},
      {"fe80::3 00-00-00-00-00-00 Permanent", {}},
      {"fe80::3 ff-ff-ff-ff-ff-ff Permanent", {}},
      // IPv4 multicast addresses are no concern of this table.
      {"fe80::3 01-00-5e-00-00-01 Permanent", {{"fe80::3", "01:00:5e:00:00:01", true}}},
      {"192.168.1.1 00-11-22-33-44-55 Reachable", {}},
      {"::ffff:192.168.1.1 00-11-22-33-44-55 Reachable", {}},
      {"::ffff:c0a8:101 00-11-22-33-44-55 Reachable", {}},
      {"::ffff:0:c0a8:101 00-11-22-33-44-55 Reachable",  // IPv4-translated is IPv6
       {{"::ffff:0:c0a8:101", "00:11:22:33:44:55", true}}},
      {"fe80::5efe:192.168.1.1 192.168.1.1 Permanent", {}},
      {"Internet Address  Physical Address  Type", {}},
      {"----------  -----------------  -----------", {}},
  };
  // A loop body in braces only for its length; each text is again its own failure label.
  for (const auto& c : cases) {
    ExpectRows(ParseIPv6Neighbors(c.text, kAt), c.want, kIPv6NeighborTag, c.text);
  }
}

// A match sets the trust state and raises the confidence to HIGH. Without a match, existing values
// stay and empty ones are filled in, each on its own: an empty trust state beside "HIGH" becomes
// "NEW" while the confidence remains "HIGH".
TEST(ApplyRoles, MarksThisComputerAndGateway) {
  model::NetworkInfo network;
  network.LocalIPv4 = "192.168.1.20";
  network.Gateway = "192.168.1.1";
  struct Case {
    Strings addresses;
    const char* trust;  // before
    const char* confidence;
    const char* want_trust;
    const char* want_confidence;
  } cases[] = {
      {{"192.168.1.20"}, "NEW", "MEDIUM", "THIS_DEVICE", "HIGH"},
      {{"fe80::1", "192.168.1.1"}, "NEW", "MEDIUM", "GATEWAY", "HIGH"},
      // The later matching address decides.
      {{"192.168.1.1", "192.168.1.20"}, "NEW", "MEDIUM", "THIS_DEVICE", "HIGH"},
      {{"192.168.1.20", "192.168.1.1"}, "THIS_DEVICE", "HIGH", "GATEWAY", "HIGH"},
      // Exact text: no case folding, no zone removal.
      {{"192.168.1.20 ", "192.168.1.1%1"}, "NEW", "MEDIUM", "NEW", "MEDIUM"},
      {{"192.168.1.7"}, "THIS_DEVICE", "HIGH", "THIS_DEVICE", "HIGH"},
      {{"192.168.1.7"}, "", "", "NEW", "MEDIUM"},
      {{}, "", "HIGH", "NEW", "HIGH"},
  };
  for (const auto& c : cases) {
    // A new single device per case, so no role carries over from the case before.
    Devices devices(1);
    devices[0].IPAddresses = c.addresses;
    devices[0].TrustState = c.trust;
    devices[0].Confidence = c.confidence;
    ApplyRoles(devices, network);
    EXPECT_EQ(devices[0].TrustState, c.want_trust) << ::testing::PrintToString(c.addresses);
    EXPECT_EQ(devices[0].Confidence, c.want_confidence) << ::testing::PrintToString(c.addresses);
  }

  // One address that is both: the gateway check comes second.
  network.Gateway = network.LocalIPv4;
  // Local address and gateway are now the same text, so the order of the two checks is the only
  // thing that can decide the result.
  Devices both(1);
  both[0].IPAddresses = {"192.168.1.20"};
  ApplyRoles(both, network);
  EXPECT_EQ(both[0].TrustState, "GATEWAY");
}

// ---- the discovery through its seams ----

model::LocalDevice Advertised(const std::string& address, const std::string& name) {
  // Empty arguments leave the lists empty instead of adding an empty string. Advertised("", "") is
  // thus a record with neither name nor address, which gives a reverse lookup nothing to work
  // with.
  model::LocalDevice d;
  if (!address.empty()) d.IPAddresses = {address};
  d.Hostname = name;
  if (!name.empty()) d.MDNSNames = {name};
  d.DiscoveryMethods = {"MDNS"};
  d.Reachable = true;
  d.Confidence = "HIGH";
  d.TrustState = "NEW";
  return d;
}

// Sources that log their calls and answer from fixed lists.
struct FakeSources {
  // Guards `calls` and `looked_up`, because reverse lookups arrive from several threads at once.
  // The tests read both without the lock, after discoverWith has returned.
  std::mutex mu;
  Strings calls;
  base::Result<Devices> ipv4 = Devices{};
  base::Result<Devices> ipv6 = Devices{};
  Devices advertised;
  std::map<std::string, std::string> names;  // reverse lookups
  Strings looked_up;
  base::Duration window{};
  // Starts as true so that a later false proves two things: advertise was called, and it was given
  // an empty progress callback.
  bool progress_given = true;

  // Takes `mu` itself and the mutex is not recursive, so it must not be called by code that
  // already holds the lock.
  void Log(const std::string& call) {
    std::lock_guard lock(mu);
    calls.push_back(call);
  }

  // The callbacks capture `this` and read the fields when they are called. Answers changed after
  // Make still take effect, but the fake must neither move nor be destroyed while the sources are
  // in use.
  discoverySources Make() {
    discoverySources s;
    s.readIPv4 = [this](const base::Context&) {
      Log("ipv4");
      return ipv4;
    };
    s.readIPv6 = [this](const base::Context&) {
      Log("ipv6");
      return ipv6;
    };
    s.advertise = [this](const base::Context&, base::Duration w, const ProgressFunc& progress) {
      Log("advertise");
      window = w;
      progress_given = static_cast<bool>(progress);
      // Rows come together with a deadline error, as when the listening window simply runs out.
      // The tests below expect discoverWith to keep these rows and report no error.
      return std::pair<Devices, base::Error>{advertised, base::DeadlineExceeded()};
    };
    s.reverseName = [this](const base::Context&, const std::string& address) {
      // One lock covers the whole lookup, so "reverse" is pushed directly; calling Log here would
      // lock the same mutex twice.
      std::lock_guard lock(mu);
      looked_up.push_back(address);
      calls.push_back("reverse");
      auto it = names.find(address);
      // An unknown address gives an empty name, the same answer resolveHostname gives when there
      // is none.
      return it == names.end() ? std::string() : it->second;
    };
    s.hostname = [this] {
      Log("hostname");
      return std::string("desk-01");
    };
    s.now = [] { return kAt; };
    return s;
  }
};

// The pointer leads into `devices` and is valid only while that vector lives unchanged. Callers
// check for null with ASSERT before they use it.
const model::LocalDevice* Find(const Devices& devices, const std::string& address) {
  for (const auto& d : devices) {
    if (std::find(d.IPAddresses.begin(), d.IPAddresses.end(), address) != d.IPAddresses.end()) {
      return &d;
    }
  }
  return nullptr;
}

// Seven records go in: two IPv4 rows, two IPv6 rows, two advertisements and this computer. The
// gateway's rows share a physical address and the NAS row shares its IP address with an
// advertisement, so two pairs merge and five devices remain.
TEST(Discover, SourcesInOrder) {
  FakeSources fake;
  fake.ipv4 = ParseARP(
      "192.168.1.1 a4-91-b1-2c-3d-4e dynamic\n"
      "192.168.1.33 00-11-32-0a-bb-cc dynamic\n",
      kAt);
  fake.ipv6 = ParseIPv6Neighbors(
      "fe80::1 a4-91-b1-2c-3d-4e Reachable\n"
      "fe80::9 3c-2a-f4-01-02-03 Stale\n",
      kAt);
  fake.advertised = {Advertised("192.168.1.33", "nas.local"), Advertised("", "")};
  fake.names = {{"192.168.1.1", "router.lan."}, {"fe80::9", "printer.lan"}};
  model::NetworkInfo network;
  network.LocalIPv4 = "192.168.1.20";
  network.Gateway = "192.168.1.1";

  auto [devices, err] = discoverWith(fake.Make(), base::Context::Background(), network);
  ASSERT_FALSE(err) << err.message();
  // The four lookups belong to the four table rows. This computer and the NAS advertisement
  // already have names, and the other advertisement has no address to look up.
  EXPECT_EQ(fake.calls, (Strings{"ipv4", "ipv6", "hostname", "advertise", "reverse", "reverse",
                                 "reverse", "reverse"}));
  // Make leaves the window alone, so this is the default from discoverySources handed through to
  // advertise.
  EXPECT_EQ(fake.window, base::Milliseconds(2500));
  EXPECT_FALSE(fake.progress_given);
  // Only records without a name are looked up, each by its own first address.
  std::sort(fake.looked_up.begin(), fake.looked_up.end());
  EXPECT_EQ(fake.looked_up, (Strings{"192.168.1.1", "192.168.1.33", "fe80::1", "fe80::9"}));

  // Merged: the gateway's two rows, the NAS with its advertisement, the
  // printer, this computer, and the advertisement without an address.
  ASSERT_EQ(devices.size(), 5u);
  // Strictly less, so the devices are sorted by ID and no two of them share one.
  for (size_t i = 1; i < devices.size(); ++i) {
    EXPECT_LT(devices[i - 1].ObservationID, devices[i].ObservationID);
  }
  const auto* gateway = Find(devices, "192.168.1.1");
  ASSERT_NE(gateway, nullptr);
  // Addresses and methods of merged rows keep source order, the IPv4 table first.
  EXPECT_EQ(gateway->IPAddresses, (Strings{"192.168.1.1", "fe80::1"}));
  EXPECT_EQ(gateway->DiscoveryMethods, (Strings{kARPNeighborTag, kIPv6NeighborTag}));
  EXPECT_EQ(gateway->Hostname, "router.lan.");  // the fake's answer as given
  EXPECT_EQ(gateway->TrustState, "GATEWAY");
  EXPECT_EQ(gateway->Confidence, "HIGH");
  const auto* nas = Find(devices, "192.168.1.33");
  ASSERT_NE(nas, nullptr);
  EXPECT_EQ(nas->DiscoveryMethods, (Strings{kARPNeighborTag, "MDNS"}));
  EXPECT_EQ(nas->MACAddress, "00:11:32:0a:bb:cc");
  // The reverse lookup of this address found nothing, so the name can only come from the
  // advertisement.
  EXPECT_EQ(nas->Hostname, "nas.local");
  EXPECT_EQ(nas->TrustState, "NEW");
  const auto* printer = Find(devices, "fe80::9");
  ASSERT_NE(printer, nullptr);
  EXPECT_EQ(printer->Hostname, "printer.lan");
  const auto* self = Find(devices, "192.168.1.20");
  ASSERT_NE(self, nullptr);
  // The record for this computer is built from LocalIPv4, the host name and the clock and not from
  // a table row, which is why it has no physical address.
  EXPECT_EQ(self->ObservationID, kThisDeviceID);
  EXPECT_EQ(self->Hostname, "desk-01");
  EXPECT_EQ(self->DiscoveryMethods, Strings{kLocalInterfaceTag});
  EXPECT_EQ(self->FirstSeen, kAt);
  EXPECT_EQ(self->LastSeen, kAt);
  EXPECT_TRUE(self->Reachable);
  EXPECT_EQ(self->TrustState, "THIS_DEVICE");
  EXPECT_EQ(self->Confidence, "HIGH");
  EXPECT_TRUE(self->MACAddress.empty());
}

// The IPv4 table is the one source whose failure ends the discovery. Its error comes back
// unchanged, and the log shows that no other source was asked, so the advertisement prepared here
// must not appear.
TEST(Discover, IPv4TableFailureStopsEverything) {
  FakeSources fake;
  base::Error failure("exit status 1");
  fake.ipv4 = failure;
  fake.advertised = {Advertised("192.168.1.33", "nas.local")};
  model::NetworkInfo network;
  network.LocalIPv4 = "192.168.1.20";
  auto [devices, err] = discoverWith(fake.Make(), base::Context::Background(), network);
  EXPECT_EQ(err, failure);
  EXPECT_TRUE(devices.empty());
  EXPECT_EQ(fake.calls, Strings{"ipv4"});
}

TEST(Discover, OtherSourcesFailOrAreEmpty) {
  // The IPv6 table failing costs only its rows.
  FakeSources fake;
  fake.ipv4 = ParseARP("192.168.1.1 a4-91-b1-2c-3d-4e dynamic", kAt);
  fake.ipv6 = base::Error("exit status 1");
  fake.advertised = {Advertised("192.168.1.40", "tv.local")};
  model::NetworkInfo network;
  network.LocalIPv4 = "192.168.1.20";
  discoverySources src = fake.Make();
  // Set after Make, to show that a window other than the default reaches advertise.
  src.window = base::Seconds(1);
  auto [devices, err] = discoverWith(src, base::Context::Background(), network);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(fake.window, base::Seconds(1));
  // The IPv4 row, the advertised device and this computer; the failed IPv6 table adds nothing and
  // is not reported.
  EXPECT_EQ(devices.size(), 3u);
  EXPECT_NE(Find(devices, "192.168.1.40"), nullptr);

  // Nothing but the advertisements, and no record of this computer
  // without its address.
  FakeSources bare;
  bare.advertised = {Advertised("192.168.1.40", "tv.local")};
  // An empty NetworkInfo has no local address. The host name is then not even asked for, which the
  // count of zero below confirms.
  auto [only, err2] = discoverWith(bare.Make(), base::Context::Background(), model::NetworkInfo{});
  ASSERT_FALSE(err2) << err2.message();
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].Hostname, "tv.local");
  EXPECT_EQ(std::count(bare.calls.begin(), bare.calls.end(), "hostname"), 0);

  // Nothing found is a success with an empty list and not an error.
  FakeSources none;
  auto [empty, err3] = discoverWith(none.Make(), base::Context::Background(), model::NetworkInfo{});
  EXPECT_FALSE(err3);
  EXPECT_TRUE(empty.empty());
}

TEST(Discover, ReverseLookupsRunSideBySide) {
  // Forty unnamed neighbours. Each lookup waits until as many lookups as
  // allowed are under way (or a generous budget passes), so a sequential
  // walk would never see more than one and an unbounded one more than the
  // bound.
  constexpr int kRows = 40;
  std::string arp;
  // Row i gets the address 10.0.0.(i + 1) and i as the last byte of its physical address. The
  // distinct physical addresses keep the forty rows from merging.
  for (int i = 0; i < kRows; ++i) {
    char row[96];
    std::snprintf(row, sizeof row, "10.0.0.%d 00-11-22-33-44-%02x dynamic\n", i + 1, i);
    arp += row;
  }
  FakeSources fake;
  fake.ipv4 = ParseARP(arp, kAt);
  // Only reverseName is replaced below; the other callbacks still answer from `fake`.
  discoverySources src = fake.Make();

  std::mutex mu;
  std::condition_variable cv;
  int in_flight = 0, most = 0, calls = 0;
  bool gave_up = false;  // a broken bound waits once, not for every lookup
  // Captures the locals by reference, so discoverWith has to finish all its lookups before it
  // returns. The counters are read without the lock afterwards on the same ground.
  src.reverseName = [&](const base::Context&, const std::string& address) {
    std::unique_lock lock(mu);
    ++calls;
    // The peak is updated before the waiters are woken, because it is what their condition looks
    // at.
    most = std::max(most, ++in_flight);
    cv.notify_all();
    // Waiting releases the lock, which lets further lookups come in and be counted. The condition
    // uses the peak, which does not fall again, and not the current number: once 32 have met, the
    // remaining 40 - 32 = 8 pass straight through, where they could otherwise wait for company
    // that is not coming.
    if (!gave_up && !cv.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return most >= kMaxConcurrentLookups; })) {
      gave_up = true;
    }
    --in_flight;
    // Every third address has no name.
    int last = std::stoi(address.substr(address.rfind('.') + 1));
    return last % 3 == 0 ? std::string() : "host-" + address;
  };

  auto [devices, err] = discoverWith(src, base::Context::Background(), model::NetworkInfo{});
  ASSERT_FALSE(err) << err.message();
  // One lookup per row, none repeated or left out, also for rows that get no name.
  EXPECT_EQ(calls, kRows);
  // Equality checks both directions: fewer would mean too little overlap, more would mean the
  // bound is not kept.
  EXPECT_EQ(most, kMaxConcurrentLookups);
  ASSERT_EQ(devices.size(), static_cast<size_t>(kRows));
  for (const auto& d : devices) {
    ASSERT_EQ(d.IPAddresses.size(), 1u);
    const std::string& address = d.IPAddresses[0];
    int last = std::stoi(address.substr(address.rfind('.') + 1));
    // The name of its own address, as a sequential walk would have given it.
    EXPECT_EQ(d.Hostname, last % 3 == 0 ? "" : "host-" + address);
    char mac[32];
    std::snprintf(mac, sizeof mac, "00:11:22:33:44:%02x", last - 1);
    EXPECT_EQ(d.MACAddress, mac);
  }
}

// The context is cancelled before the first call, so even loopback, which may well have a name,
// must give an empty one. The second call has a live context and fails on the text alone.
TEST(ResolveHostname, NothingWithoutAnAnswer) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  EXPECT_EQ(resolveHostname(ctx, "127.0.0.1"), "");
  EXPECT_EQ(resolveHostname(base::Context::Background(), "not an address"), "");
  // Loopback may or may not have a name here; if it has, it has no root dot.
  std::string name = resolveHostname(base::Context::Background(), "127.0.0.1");
  EXPECT_TRUE(name.empty() || name.back() != '.') << name;
}

#if defined(__linux__)

// ---- the kernel's tables ----

std::string Attr(uint16_t type, const std::string& value) {
  // The length field covers header and value but not the padding, while the next attribute starts
  // at a multiple of four. A six-byte physical address has length 4 + 6 = 10 and takes up 12
  // bytes.
  rtattr a{};
  a.rta_len = static_cast<uint16_t>(RTA_LENGTH(value.size()));
  a.rta_type = type;
  std::string out(reinterpret_cast<const char*>(&a), sizeof a);
  out += value;
  out.resize(RTA_ALIGN(out.size()), '\0');
  return out;
}

std::string Message(uint16_t type, const std::string& payload) {
  nlmsghdr h{};
  // As with attributes, the length leaves out the padding: a payload of three bytes gives 16 + 3 =
  // 19, and the message is then filled with zeros to 20 so that another can follow directly.
  h.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(payload.size()));
  h.nlmsg_type = type;
  h.nlmsg_flags = NLM_F_MULTI;
  h.nlmsg_seq = 1;
  std::string out(reinterpret_cast<const char*>(&h), sizeof h);
  out += payload;
  out.resize(NLMSG_ALIGN(out.size()), '\0');
  return out;
}

// Takes ints so that values above 0x7f need no cast at the call. Zero bytes are kept, which a
// string made from a plain C literal would lose; the physical address below begins with one.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

const std::string kMAC = Bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});

std::string V4(int a, int b, int c, int d) {
  return Bytes({a, b, c, d});
}

// The sixteen bytes of fe80::`last` in network order.
std::string FE80(int last) {
  return Bytes({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, last});
}

// One RTM_NEWNEIGH message; an empty `lladdr` leaves the attribute out.
std::string Neighbor(uint8_t family, uint16_t state, const std::string& dst,
                     const std::string& lladdr, uint8_t flags = 0) {
  ndmsg nd{};
  nd.ndm_family = family;
  nd.ndm_ifindex = 4;
  nd.ndm_state = state;
  nd.ndm_flags = flags;
  std::string payload(reinterpret_cast<const char*>(&nd), sizeof nd);
  // The first attribute must start on an aligned offset after the fixed part, which is where the
  // decoder and the Framing test look for it.
  payload.resize(NLMSG_ALIGN(payload.size()), '\0');
  payload += Attr(NDA_DST, dst);
  if (!lladdr.empty()) payload += Attr(NDA_LLADDR, lladdr);
  // No row takes anything from this attribute, so its presence also checks that the decoder passes
  // over attributes it has no use for.
  payload += Attr(NDA_PROBES, Bytes({1, 0, 0, 0}));
  return Message(RTM_NEWNEIGH, payload);
}

// The end marker carries a status: zero for a complete dump, a negative errno for one that failed
// on the way.
std::string Done(int32_t code = 0) {
  return Message(NLMSG_DONE, std::string(reinterpret_cast<const char*>(&code), sizeof code));
}

TEST(DecodeNeighborDump, CapturedDumps) {
  // This host's tables: a loopback entry without resolution and one
  // neighbour in IPv4; multicast mappings, loopback entries and a failed
  // neighbour in IPv6.
  auto v4 = decodeNeighborDump(Fixture("netlink_neigh_ipv4.bin"), AF_INET, kAt);
  EXPECT_FALSE(v4.err) << v4.err.message();
  EXPECT_TRUE(v4.done);
  ExpectRows(v4.rows, {{"192.0.2.1", "02:fc:00:00:00:05", true}}, kARPNeighborTag, "ipv4 dump");
  auto v6 = decodeNeighborDump(Fixture("netlink_neigh_ipv6.bin"), AF_INET6, kAt);
  EXPECT_FALSE(v6.err) << v6.err.message();
  EXPECT_TRUE(v6.done);
  // Every entry of this dump is filtered out, yet it ends with `done` and no error: an empty table
  // is a valid answer.
  EXPECT_TRUE(v6.rows.empty());
}

// State and physical address decide together. A failed neighbour that still has its address is
// kept as unreachable in IPv4 but dropped in IPv6. The NUD_NOARP entry drops out because of its
// state, since the zero address alone is accepted in the IPv4 case after it. Entries of another
// family or with a missing or short destination are skipped without an error, and so is an error
// message with code zero, which is an acknowledgement.
TEST(DecodeNeighborDump, RowRules) {
  struct Case {
    const char* what;
    uint8_t family;
    std::string message;
    std::vector<Row> want;
  } cases[] = {
      {"reachable",
       AF_INET,
       Neighbor(AF_INET, NUD_REACHABLE, V4(10, 0, 0, 1), kMAC),
       {{"10.0.0.1", "00:11:22:33:44:55", true}}},
      {"stale",
       AF_INET,
       Neighbor(AF_INET, NUD_STALE, V4(10, 0, 0, 1), kMAC),
       {{"10.0.0.1", "00:11:22:33:44:55", true}}},
      {"permanent",
       AF_INET,
       Neighbor(AF_INET, NUD_PERMANENT, V4(10, 0, 0, 1), kMAC),
       {{"10.0.0.1", "00:11:22:33:44:55", true}}},
      {"failed with address: the tool's invalid",
       AF_INET,
       Neighbor(AF_INET, NUD_FAILED, V4(10, 0, 0, 1), kMAC),
       {{"10.0.0.1", "00:11:22:33:44:55", false}}},
      {"failed", AF_INET, Neighbor(AF_INET, NUD_FAILED, V4(10, 0, 0, 1), ""), {}},
      {"incomplete", AF_INET, Neighbor(AF_INET, NUD_INCOMPLETE, V4(10, 0, 0, 1), ""), {}},
      {"no state", AF_INET, Neighbor(AF_INET, NUD_NONE, V4(10, 0, 0, 1), kMAC), {}},
      {"no resolution",
       AF_INET,
       Neighbor(AF_INET, NUD_NOARP, V4(127, 0, 0, 1), Bytes({0, 0, 0, 0, 0, 0})),
       {}},
      {"zero address",
       AF_INET,
       Neighbor(AF_INET, NUD_STALE, V4(10, 0, 0, 1), Bytes({0, 0, 0, 0, 0, 0})),
       {{"10.0.0.1", "00:00:00:00:00:00", true}}},
      {"broadcast",
       AF_INET,
       Neighbor(AF_INET, NUD_PERMANENT, V4(10, 0, 0, 255),
                Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff})),
       {}},
      {"multicast",
       AF_INET,
       Neighbor(AF_INET, NUD_PERMANENT, V4(224, 0, 0, 251),
                Bytes({0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb})),
       {}},
      {"proxy entry",
       AF_INET,
       Neighbor(AF_INET, NUD_REACHABLE, V4(10, 0, 0, 1), kMAC, NTF_PROXY),
       {}},
      {"other family", AF_INET, Neighbor(AF_INET6, NUD_REACHABLE, FE80(1), kMAC), {}},
      {"short destination", AF_INET, Neighbor(AF_INET, NUD_REACHABLE, Bytes({10, 0, 0}), kMAC), {}},
      {"no destination",
       AF_INET,
       Message(RTM_NEWNEIGH,
               [] {
                 // Built by hand because Neighbor adds a destination to all its messages.
                 ndmsg nd{};
                 nd.ndm_family = AF_INET;
                 nd.ndm_state = NUD_REACHABLE;
                 return std::string(reinterpret_cast<const char*>(&nd), sizeof nd) +
                        Attr(NDA_LLADDR, kMAC);
               }()),
       {}},
      {"ipv6 delay",
       AF_INET6,
       Neighbor(AF_INET6, NUD_DELAY, FE80(1), kMAC),
       {{"fe80::1", "00:11:22:33:44:55", true}}},
      {"ipv6 probe",
       AF_INET6,
       Neighbor(AF_INET6, NUD_PROBE, FE80(2), kMAC),
       {{"fe80::2", "00:11:22:33:44:55", true}}},
      {"ipv6 failed", AF_INET6, Neighbor(AF_INET6, NUD_FAILED, FE80(1), kMAC), {}},
      {"ipv6 zero address",
       AF_INET6,
       Neighbor(AF_INET6, NUD_STALE, FE80(1), Bytes({0, 0, 0, 0, 0, 0})),
       {}},
      {"ipv6 multicast",
       AF_INET6,
       Neighbor(AF_INET6, NUD_STALE, FE80(1), Bytes({0x33, 0x33, 0, 0, 0, 1})),
       {}},
      {"ipv4-mapped",
       AF_INET6,
       Neighbor(AF_INET6, NUD_STALE, Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}),
                kMAC),
       {}},
      {"other message types",
       AF_INET,
       Message(NLMSG_NOOP, "") + Message(RTM_NEWROUTE, std::string(12, '\0')) +
           Message(NLMSG_ERROR, std::string(20, '\0')),  // an acknowledgement
       {}},
  };
  for (const auto& c : cases) {
    // The end marker follows the message under test, so `done` proves that a skipped message does
    // not stop the decoding.
    auto got = decodeNeighborDump(c.message + Done(), c.family, kAt);
    EXPECT_FALSE(got.err) << c.what << ": " << got.err.message();
    EXPECT_TRUE(got.done) << c.what;
    ExpectRows(got.rows, c.want, c.family == AF_INET ? kARPNeighborTag : kIPv6NeighborTag, c.what);
  }
}

TEST(DecodeNeighborDump, Framing) {
  // Two good messages with different addresses, so the results below show how far the decoder got.
  std::string a = Neighbor(AF_INET, NUD_REACHABLE, V4(10, 0, 0, 1), kMAC);
  std::string b = Neighbor(AF_INET, NUD_STALE, V4(10, 0, 0, 2), kMAC);

  // A datagram without the end marker: more follows.
  auto part = decodeNeighborDump(a + b, AF_INET, kAt);
  EXPECT_FALSE(part.err);
  EXPECT_FALSE(part.done);
  EXPECT_EQ(Addresses(part.rows), (Strings{"10.0.0.1", "10.0.0.2"}));
  // Nothing after the end marker is read.
  auto done = decodeNeighborDump(a + Done() + b, AF_INET, kAt);
  EXPECT_TRUE(done.done);
  EXPECT_EQ(Addresses(done.rows), Strings{"10.0.0.1"});

  // An error answer starts with a negative errno, followed by the header of the request it
  // answers; the sixteen zero bytes below fill that place.
  int32_t eperm = -EPERM;
  std::string refused =
      Message(NLMSG_ERROR, std::string(reinterpret_cast<const char*>(&eperm), sizeof eperm) +
                               std::string(16, '\0'));
  std::string bad_attr = a;
  // The first attribute claims more than the message holds.
  uint16_t huge = 0x400;
  // The offset is 16 bytes of message header plus 12 of ndmsg, so the write lands on the first
  // attribute's length field. 0x400 claims 1024 bytes in a message of 56.
  std::memcpy(bad_attr.data() + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ndmsg)), &huge, sizeof huge);
  // All inputs begin with the good message `a`. A failing end marker sets both `done` and the
  // error. The cut message announces 56 bytes and has 48. In "bad length" the input after `a` is
  // 16 bytes, a full header, so it is the announced length of 0x08080808 that is refused. "abc" is
  // shorter than the 12 bytes of ndmsg.
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
    bool done;
  } failures[] = {
      {"kernel refuses", a + refused + b, "netlink: operation not permitted", false},
      {"dump failed part-way", a + Done(-EBUSY), "netlink: device or resource busy", true},
      {"truncated", a + b.substr(0, b.size() - 8), "netlink: truncated message", false},
      {"bad length", a + std::string(4, '\x08') + std::string(12, '\0'),
       "netlink: truncated message", false},
      {"bad attribute", a + bad_attr, "netlink: malformed neighbour message", false},
      {"short neighbour", a + Message(RTM_NEWNEIGH, "abc"), "netlink: malformed neighbour message",
       false},
  };
  for (const auto& f : failures) {
    auto got = decodeNeighborDump(f.bytes, AF_INET, kAt);
    // The whole text is compared, so the "netlink: " prefix and the system's wording of the errno
    // are part of the expectation.
    EXPECT_EQ(got.err.message(), f.error) << f.what;
    EXPECT_EQ(got.done, f.done) << f.what;
    // The rows before the fault are kept.
    EXPECT_EQ(Addresses(got.rows), Strings{"10.0.0.1"}) << f.what;
  }
  EXPECT_TRUE(decodeNeighborDump("", AF_INET, kAt).rows.empty());
  // Leftover bytes too few for a header are ignored, unlike a message whose header is there but
  // whose body is cut short.
  EXPECT_FALSE(decodeNeighborDump("abc", AF_INET, kAt).err);  // less than a header
}

// Feeds the live rows back through the text parsers, which ties the two sets of filter rules
// together without knowing what this host has in its tables.
TEST(PlatformNeighbors, ReadsThisHostsTables) {
  // The tables may be empty here; reading them must still work, and every
  // row must be one the text parsers would also have kept.
  auto v4 = readIPv4Neighbors(base::Context::Background());
  ASSERT_TRUE(v4.ok()) << v4.error().message();
  for (const auto& d : v4.value()) {
    ASSERT_EQ(d.IPAddresses.size(), 1u);
    // The type "dynamic" is supplied here, so a row that is unreachable in the live table passes
    // too; only the address and the physical address are judged.
    auto again = ParseARP(d.IPAddresses[0] + " " + d.MACAddress + " dynamic", kAt);
    ASSERT_EQ(again.size(), 1u) << d.IPAddresses[0] << " " << d.MACAddress;
    EXPECT_EQ(d.DiscoveryMethods, Strings{kARPNeighborTag});
  }
  auto v6 = readIPv6Neighbors(base::Context::Background());
  ASSERT_TRUE(v6.ok()) << v6.error().message();
  for (const auto& d : v6.value()) {
    ASSERT_EQ(d.IPAddresses.size(), 1u);
    auto again = ParseIPv6Neighbors(d.IPAddresses[0] + " " + d.MACAddress + " Stale", kAt);
    ASSERT_EQ(again.size(), 1u) << d.IPAddresses[0] << " " << d.MACAddress;
    // Holds for whatever the host has, because failed IPv6 neighbours are dropped instead of being
    // kept as unreachable.
    EXPECT_TRUE(d.Reachable);
  }

  // A cancelled context must give the cancellation error and not an empty table, which a caller
  // could take for a host without neighbours.
  auto [ended, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto none = readIPv4Neighbors(ended);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().Is(base::Canceled())) << none.error().message();
  // An empty name would mean that it could not be read, so this check needs a host that has one.
  EXPECT_FALSE(localHostname().empty());
}

#endif  // __linux__

}  // namespace
}  // namespace kestrovan::networkinventory
