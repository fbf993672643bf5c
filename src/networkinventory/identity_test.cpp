/*
 * Checks how observed network devices are named, compared and folded together, and how vendor
 * names are read from CSV text and looked up by address. Many tests walk a table of cases and
 * stream the input or a case name into the failure message, so one failing row can be found
 * without a debugger. The Merge tests build their records with device() and mostly compute
 * expected identities through ObservationID, whose own output one test fixes as literal strings.
 * List comparisons are exact, so the order of addresses, methods and names is part of what is
 * tested.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "networkinventory/devices.h"
#include "networkinventory/devices_internal.h"

namespace kestrovan::networkinventory {
namespace {

using Strings = std::vector<std::string>;
using Records = std::vector<Strings>;

// Fields not passed in keep their defaults. ObservationID in particular stays empty, so Merge has
// to derive it; tests about a supplied identity set that field themselves afterwards.
model::LocalDevice device(std::string mac, Strings addresses, Strings methods,
                          std::string hostname = "") {
  model::LocalDevice d;
  d.MACAddress = std::move(mac);
  d.IPAddresses = std::move(addresses);
  d.DiscoveryMethods = std::move(methods);
  d.Hostname = std::move(hostname);
  return d;
}

// The steps are textual: blanks go, dashes become colons and letters become lower case. Nothing is
// validated or padded, which is why "00 - 1A - 2B" comes out as the three-group "00:1a:2b" and the
// dotted form keeps its dots. Input made only of blanks must end up empty, because ObservationID
// treats an empty result as having no physical address.
TEST(NormalizeMAC, SeparatorsBlanksAndCase) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"00-1A-2B-3C-4D-5E", "00:1a:2b:3c:4d:5e"},
      {"  00:1a:2b:3c:4d:5e\r\n", "00:1a:2b:3c:4d:5e"},
      {"00 - 1A - 2B", "00:1a:2b"},
      {"\t001A.2B3C.4D5E ", "001a.2b3c.4d5e"},  // not an address: only the steps apply
      {"\xC2\xA0"
       "AB-CD"
       "\xE2\x80\x83",
       "ab:cd"},  // Unicode white space at the ends
      {"", ""},
      {"  \t ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeMAC(c.in), c.want) << c.in;
}

// With a physical address the identity depends on that address alone, in its normalised form;
// without one it depends on the whole set of IP addresses.
TEST(ObservationID, StableAndKeyedByThePhysicalAddress) {
  // Identities are stored in the inventory file: these values must never
  // change between versions.
  EXPECT_EQ(ObservationID("", {}), "local-0c74b1b7d9060853");
  EXPECT_EQ(ObservationID("00:11:22:33:44:55", {}), "local-abe0557fd974c404");
  EXPECT_EQ(ObservationID("", {"192.168.1.9", "192.168.1.10"}), "local-4b44cee37cc5a1fc");

  // The address is normalised before it is tested for emptiness, so two blanks count as no address
  // rather than as a key of their own.
  EXPECT_EQ(ObservationID("", {}), ObservationID("  ", {}));
  std::string mac = ObservationID("00:11:22:33:44:55", {});
  // Different separators, outer blanks and other IP addresses leave the identity alone, so a
  // device keeps it when it is given a new IP.
  EXPECT_EQ(ObservationID(" 00-11-22-33-44-55 ", {"10.0.0.1"}), mac);
  EXPECT_EQ(ObservationID("00:11:22:33:44:55", {"10.0.0.2", "fe80::1"}), mac);
  // Without one, the address set in byte order is the key.
  EXPECT_EQ(ObservationID("", {"10.0.0.2", "10.0.0.1"}),
            ObservationID("", {"10.0.0.1", "10.0.0.2"}));
  // The full set is the key, so a device without a physical address gets another identity as soon
  // as it gains an IP.
  EXPECT_NE(ObservationID("", {"10.0.0.1"}), ObservationID("", {"10.0.0.1", "10.0.0.2"}));
  EXPECT_NE(ObservationID("", {"10.0.0.1"}), ObservationID("00:11:22:33:44:55", {"10.0.0.1"}));
}

// The rules have an order. Two physical addresses settle the matter alone: the second case shares
// both an IP and the host name "a" and is still false. If at least one side lacks a physical
// address, a shared IP or an equal host name is enough. Missing values never match each other, so
// two blank records are not the same device.
TEST(SameDevice, Rules) {
  struct Case {
    const char* name;
    model::LocalDevice a, b;
    bool want;
  } cases[] = {
      {"same physical address, written differently", device("00-11-22-33-44-55", {"10.0.0.1"}, {}),
       device("00:11:22:33:44:55", {"10.0.0.2"}, {}), true},
      {"different physical addresses sharing an IP",
       device("00:11:22:33:44:55", {"10.0.0.1"}, {}, "a"),
       device("00:11:22:33:44:66", {"10.0.0.1"}, {}, "a"), false},
      {"one physical address, shared IP", device("00:11:22:33:44:55", {"10.0.0.1"}, {}),
       device("", {"10.0.0.7", "10.0.0.1"}, {}), true},
      {"IP compared without case", device("", {"FE80::A"}, {}), device("", {"fe80::a"}, {}), true},
      {"host names, case and one trailing dot", device("", {"10.0.0.1"}, {}, "Printer.local."),
       device("", {"10.0.0.2"}, {}, "printer.local"), true},
      {"a name is not its domain-qualified form", device("", {}, {}, "printer"),
       device("", {}, {}, "printer.local"), false},
      {"only one trailing dot goes", device("", {}, {}, "printer.."), device("", {}, {}, "printer"),
       false},
      {"one host name missing", device("", {"10.0.0.1"}, {}, "printer"),
       device("", {"10.0.0.2"}, {}), false},
      {"nothing in common", device("", {}, {}), device("", {}, {}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameDevice(c.a, c.b), c.want) << c.name;
    // The answer may not depend on argument order, because Merge can meet the two records either
    // way round.
    EXPECT_EQ(sameDevice(c.b, c.a), c.want) << c.name << " (swapped)";
  }
}

// An mDNS or SSDP answer gives HIGH by itself. An ARP neighbour needs a host name as well, and a
// name does not lift the IPv6 neighbour or this device above MEDIUM. Method names compare without
// case, and having no method at all still gives MEDIUM.
TEST(DiscoveryConfidence, FromMethodsAndName) {
  struct Case {
    Strings methods;
    const char* hostname;
    const char* want;
  } cases[] = {
      {{"mdns"}, "", "HIGH"},
      {{"WINDOWS_ARP_NEIGHBOR", "SSDP"}, "", "HIGH"},
      {{"WINDOWS_ARP_NEIGHBOR"}, "nas", "HIGH"},
      {{"windows_arp_neighbor"}, "nas", "HIGH"},
      {{"WINDOWS_ARP_NEIGHBOR"}, "", "MEDIUM"},
      {{"WINDOWS_IPV6_NEIGHBOR"}, "nas", "MEDIUM"},
      {{"THIS_DEVICE"}, "me", "MEDIUM"},
      {{}, "", "MEDIUM"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(discoveryConfidence(device("", {}, c.methods, c.hostname)), c.want)
        << ::testing::PrintToString(c.methods) << " " << c.hostname;
  }
}

// Comparison is by exact bytes, so "b" and "B" both survive. Order follows the first occurrence,
// and empty strings are dropped even the first time.
TEST(Unique, FirstOccurrenceExactNonEmpty) {
  EXPECT_EQ(Unique({"b", "", "a", "b", "B", "a", ""}), (Strings{"b", "a", "B"}));
  EXPECT_EQ(Unique({}), Strings{});
}

TEST(Merge, FoldsOneDeviceSeenTwiceByARP) {
  // The two spellings of one physical address are equal once normalised, so the records fold
  // although they share no IP.
  auto out = Merge({device("00-11-22-33-44-55", {"192.168.1.20"}, {"WINDOWS_ARP_NEIGHBOR"}),
                    device("00:11:22:33:44:55", {"192.168.1.3"}, {"WINDOWS_ARP_NEIGHBOR"})});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].IPAddresses, (Strings{"192.168.1.20", "192.168.1.3"}));  // byte order
  EXPECT_EQ(out[0].IPv4Addresses, (Strings{"192.168.1.20", "192.168.1.3"}));
  EXPECT_TRUE(out[0].IPv6Addresses.empty());
  EXPECT_EQ(out[0].DiscoveryMethods, Strings{"WINDOWS_ARP_NEIGHBOR"});
  // The first record's spelling is kept for display, while the identity on the next line is
  // derived from the normalised form.
  EXPECT_EQ(out[0].MACAddress, "00-11-22-33-44-55");
  EXPECT_EQ(out[0].ObservationID, ObservationID("00:11:22:33:44:55", {}));
  EXPECT_EQ(out[0].Confidence, "MEDIUM");
}

TEST(Merge, DifferentPhysicalAddressesStayApart) {
  // A shared IP alone would join these two; their differing physical addresses must prevent it,
  // for instance when an IP has passed from one device to another.
  auto out = Merge({device("00:11:22:33:44:55", {"192.168.1.7"}, {"WINDOWS_ARP_NEIGHBOR"}),
                    device("00:11:22:33:44:66", {"192.168.1.7"}, {"WINDOWS_ARP_NEIGHBOR"})});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NE(out[0].ObservationID, out[1].ObservationID);
}

TEST(Merge, AnnouncementJoinsTheNeighbourRow) {
  model::LocalDevice arp = device("00:11:22:33:44:55", {"192.168.1.7"}, {"WINDOWS_ARP_NEIGHBOR"});
  // This value is not what ObservationID would derive, so finding it in the result shows that a
  // supplied identity is kept and not recomputed.
  arp.ObservationID = "local-00000000000000aa";
  arp.TrustState = "TRUSTED";
  arp.FirstSeen = base::Time::FromUnix(1, 0);
  arp.UserAssignedName = "Kombuis";
  // No physical address here, so the link to the neighbour row is the shared 192.168.1.7. The
  // second address, fe80::7, has to be carried over into the folded device.
  model::LocalDevice mdns = device("", {"192.168.1.7", "fe80::7"}, {"MDNS"}, "printer.local");
  mdns.MDNSNames = {"Printer._ipp._tcp.local"};
  mdns.Reachable = true;
  mdns.Vendor = "Acme";
  mdns.TrustState = "UNKNOWN";
  mdns.FirstSeen = base::Time::FromUnix(2, 0);
  mdns.SSDP = {{.Location = "http://192.168.1.7/d.xml"}};
  model::LocalDevice again = mdns;
  again.MDNSNames = {"Printer._ipp._tcp.local", "printer._http._tcp.local"};
  // The last record says unreachable after an earlier one said reachable, which tests that the
  // flag is combined and not overwritten.
  again.Reachable = false;

  auto out = Merge({arp, mdns, again});
  ASSERT_EQ(out.size(), 1u);
  const auto& d = out[0];
  EXPECT_EQ(d.ObservationID, "local-00000000000000aa");
  EXPECT_EQ(d.DiscoveryMethods, (Strings{"WINDOWS_ARP_NEIGHBOR", "MDNS"}));
  EXPECT_EQ(d.MDNSNames, (Strings{"Printer._ipp._tcp.local", "printer._http._tcp.local"}));
  // One identical entry comes from each of the two announcements. Merge leaves them both, unlike
  // MDNSNames, where the repeated name appears once.
  EXPECT_EQ(d.SSDP.size(), 2u);  // repeats are kept
  // The neighbour row had neither host name nor vendor, so these blanks are filled from the
  // announcement.
  EXPECT_EQ(d.Hostname, "printer.local");
  EXPECT_TRUE(d.Reachable);  // never cleared by a later observation
  EXPECT_EQ(d.Vendor, "Acme");
  // Confidence is worked out from the combined methods: the ARP row alone, without a name, would
  // be MEDIUM, and MDNS raises it.
  EXPECT_EQ(d.Confidence, "HIGH");
  EXPECT_EQ(d.IPv4Addresses, Strings{"192.168.1.7"});
  EXPECT_EQ(d.IPv6Addresses, Strings{"fe80::7"});
  // What the first observation says about the user's view of it stays.
  EXPECT_EQ(d.TrustState, "TRUSTED");
  EXPECT_EQ(d.UserAssignedName, "Kombuis");
  EXPECT_EQ(d.FirstSeen, base::Time::FromUnix(1, 0));
}

TEST(Merge, APhysicalAddressReKeysTheDevice) {
  model::LocalDevice me = device("", {"192.168.1.5"}, {"THIS_DEVICE"}, "desk");
  me.ObservationID = kThisDeviceID;
  model::LocalDevice byAddress = device("", {"192.168.1.9"}, {"MDNS"});
  // Six records become three devices. The third joins the first by IP, the fifth joins the second
  // without adding anything, and the sixth joins the second and brings a physical address. The
  // fourth shares nothing with the others.
  auto out =
      Merge({me, byAddress, device("aa-bb-cc-00-00-05", {"192.168.1.5"}, {"WINDOWS_ARP_NEIGHBOR"}),
             device("00:00:0c:00:00:09", {}, {"SSDP"}, ""), device("", {"192.168.1.9"}, {}, ""),
             device("00:00:0c:00:00:10", {"192.168.1.9"}, {"WINDOWS_ARP_NEIGHBOR"})});
  // The fourth (no addresses, no name) stands alone; the sixth re-keys the
  // device first seen at .9.
  ASSERT_EQ(out.size(), 3u);
  // Results are ordered by identity, which here is a hash, so the devices are recognised by their
  // addresses instead of by position.
  for (const auto& d : out) {
    if (d.IPAddresses == Strings{"192.168.1.5"}) {
      EXPECT_EQ(d.MACAddress, "aa-bb-cc-00-00-05");
      EXPECT_EQ(d.ObservationID, ObservationID("aa:bb:cc:00:00:05", {}));
    } else if (d.IPAddresses == Strings{"192.168.1.9"}) {
      EXPECT_EQ(d.ObservationID, ObservationID("00:00:0c:00:00:10", {}));
      // MDNS standing first shows that the neighbour row was folded into the earlier record, and
      // not the reverse.
      EXPECT_EQ(d.DiscoveryMethods, (Strings{"MDNS", "WINDOWS_ARP_NEIGHBOR"}));
    } else {
      EXPECT_EQ(d.ObservationID, ObservationID("00:00:0c:00:00:09", {}));
    }
  }
}

TEST(Merge, AddressesSortedAndSplitByFamily) {
  auto out = Merge({device("", {"fe80::1%12", "192.168.1.5", "fe80::1", "abc"}, {})});
  ASSERT_EQ(out.size(), 1u);
  // Digits sort before letters, and "fe80::1" sorts before its longer form with a zone. "abc"
  // stays in the full list although it fits neither family.
  EXPECT_EQ(out[0].IPAddresses, (Strings{"192.168.1.5", "abc", "fe80::1", "fe80::1%12"}));
  EXPECT_EQ(out[0].IPv4Addresses, Strings{"192.168.1.5"});
  EXPECT_EQ(out[0].IPv6Addresses, (Strings{"fe80::1", "fe80::1%12"}));
  // The identity is of the address set before sorting (it sorts its own copy).
  EXPECT_EQ(out[0].ObservationID,
            ObservationID("", {"abc", "fe80::1", "192.168.1.5", "fe80::1%12"}));

  struct Case {
    const char* address;
    int family;  // 4, 6 or 0 for neither list
  } cases[] = {
      {"10.0.0.1", 4},
      {"255.255.255.255", 4},
      {"0.0.0.0", 4},
      {"10.0.0.1%eth0", 4},
      {"::ffff:192.168.1.1", 4},  // IPv4-mapped
      {"::FFFF:c0a8:101", 4},     // IPv4-mapped written in hex
      {"::1", 6},
      {"::", 6},
      {"2001:db8::", 6},
      {"2001:DB8:0:0:0:0:0:1", 6},
      {"1:2:3:4:5:6:7:8", 6},
      {"64:ff9b::192.0.2.33", 6},
      {"::192.0.2.33", 6},
      {"1:2:3:4:5:6:1.2.3.4", 6},
      {"fe80::1%", 6},
      {"fe80::1%eth0%x", 6},
      {"", 0},
      {"%12", 0},
      {"abc", 0},
      {"10.0.0", 0},
      {"10.0.0.1.2", 0},
      {"10.0.0.256", 0},
      {"10.0.0.01", 0},
      {"10.0.0.1:80", 0},
      {"1:2:3:4:5:6:7:8:9", 0},
      {"1:2:3:4:5:6:7::8", 0},  // "::" standing for no group
      {"1::2::3", 0},
      {":1::", 0},
      {"1::2:", 0},
      {":::", 0},
      {"12345::", 0},
      {"1:2:3:4:5:6:7:1.2.3.4", 0},
      {"::1.2.3", 0},
      {"::1.2.3.4:5", 0},
      {"::ffff:1.2.3.04", 0},
  };
  for (const auto& c : cases) {
    auto got = Merge({device("", {c.address}, {})});
    ASSERT_EQ(got.size(), 1u);
    int family = !got[0].IPv4Addresses.empty() ? 4 : !got[0].IPv6Addresses.empty() ? 6 : 0;
    EXPECT_EQ(family, c.family) << c.address;
    // The family expression above looks at the IPv4 list first, so it would hide an address filed
    // in both lists; this bound catches that.
    EXPECT_LE(got[0].IPv4Addresses.size() + got[0].IPv6Addresses.size(), 1u) << c.address;
  }
}

TEST(Merge, DistinctDevicesOnlyGetRecomputedFields) {
  // The addresses are given out of order on purpose, and the stale confidence set below must be
  // overwritten by the computed one.
  model::LocalDevice a =
      device("00:11:22:33:44:55", {"10.0.0.2", "10.0.0.1"}, {"WINDOWS_ARP_NEIGHBOR"});
  a.ObservationID = "local-1111111111111111";
  a.IPv6Addresses = {"fe80::2"};  // moves into the address list
  a.Confidence = "LOW";
  model::LocalDevice b = device("", {"10.0.0.9"}, {"SSDP"}, "tv");
  b.ObservationID = "local-0000000000000000";
  b.SSDP = {{.Location = "x"}, {.Location = "x"}};
  b.IPv4Addresses = {"fe80::9"};  // in the wrong list: rebuilt from scratch
  model::LocalDevice me = device("", {"10.0.0.5"}, {"THIS_DEVICE"}, "desk");
  me.ObservationID = kThisDeviceID;

  // Passed in as this device, a, b and expected back as b, a, this device, because the output is
  // sorted by identity.
  auto once = Merge({me, a, b});
  ASSERT_EQ(once.size(), 3u);
  EXPECT_EQ(once[0].ObservationID, "local-0000000000000000");
  EXPECT_EQ(once[1].ObservationID, "local-1111111111111111");
  EXPECT_EQ(once[2].ObservationID, kThisDeviceID);  // sorts after every hex identity
  EXPECT_EQ(once[1].IPAddresses, (Strings{"10.0.0.1", "10.0.0.2", "fe80::2"}));
  EXPECT_EQ(once[1].IPv4Addresses, (Strings{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(once[1].IPv6Addresses, Strings{"fe80::2"});
  EXPECT_EQ(once[1].Confidence, "MEDIUM");
  // Repeats within a single record survive as well; Merge does not remove duplicates from SSDP.
  EXPECT_EQ(once[0].SSDP.size(), 2u);
  EXPECT_EQ(once[0].IPv4Addresses, Strings{"10.0.0.9"});
  // The address was supplied in the IPv4 list. It goes into the combined list first and is then
  // filed by what it parses as.
  EXPECT_EQ(once[0].IPv6Addresses, Strings{"fe80::9"});
  // SSDP among the methods gives HIGH, without regard to the host name.
  EXPECT_EQ(once[0].Confidence, "HIGH");
  // The inventory merges its stored list again: nothing may move.
  EXPECT_EQ(Merge(once), once);
}

TEST(Merge, ABridgingRecordJoinsTheFirstOnly) {
  // The third record matches the first by IP and the second by host name. It goes to the earlier
  // one, and the two are not joined afterwards even though both now carry the name "nas.local". A
  // device seen first therefore absorbs the bridge, and the order of the input matters.
  auto out = Merge({device("", {"10.0.0.1"}, {"WINDOWS_ARP_NEIGHBOR"}),
                    device("", {"10.0.0.2"}, {"MDNS"}, "nas.local"),
                    device("", {"10.0.0.1"}, {"SSDP"}, "nas.local")});
  ASSERT_EQ(out.size(), 2u);
  for (const auto& d : out) {
    if (d.IPAddresses == Strings{"10.0.0.1"}) {
      EXPECT_EQ(d.DiscoveryMethods, (Strings{"WINDOWS_ARP_NEIGHBOR", "SSDP"}));
      // The name arrived with the third record, since the first had none.
      EXPECT_EQ(d.Hostname, "nas.local");
    } else {
      EXPECT_EQ(d.DiscoveryMethods, Strings{"MDNS"});
    }
  }
  EXPECT_TRUE(Merge({}).empty());
}

// The lookup uses the first six hex digits, whatever the separators, case or outer blanks, so
// three bytes are enough and "00:00:0" with five digits is not. Locally administered addresses
// give an empty name because their prefix is not an assignment from the registry.
TEST(Vendors, FromTheEmbeddedRegistry) {
  struct Case {
    const char* mac;
    const char* want;
  } cases[] = {
      {"7c:52:59:12:34:56", "Sichuan Jiuzhou Electronic Technology Co., Ltd."},  // quoted, comma
      {"00-50-c2-aa-bb-cc", "IEEE Registration Authority"},
      {"0050C2AABBCC", "IEEE Registration Authority"},
      {" 00:50:C2 ", "IEEE Registration Authority"},
      {"08:00:30:00:00:01", "CERN"},                                 // the last of three rows
      {"90:12:34:00:00:01", "Shenzhen YOUHUA Technology Co., Ltd"},  // its tab trimmed
      {"0c:00:00:11:22:33", ""},                                     // not assigned
      {"02:00:0c:12:34:56", ""},                                     // locally administered
      {"0A:00:0C:12:34:56", ""},
      {"0a:50:c2:aa:bb:cc", ""},
      {"fe:ff:ff:ff:ff:ff", ""},
      {"00:00:0", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vendorFromMAC(c.mac), c.want) << c.mac;
}

TEST(Vendors, FirstLoadFromSeveralThreads) {
  // The vector has its full size before a thread starts, and each thread writes only its own
  // element, so the results need no lock.
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&got, i] { got[i] = vendorFromMAC("00:50:c2:00:00:01"); });
  }
  // Joining must come before the results are read, and a std::thread still joinable when destroyed
  // would end the program.
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, "IEEE Registration Authority");
}

// Just the second hex digit is examined, and its 2 bit decides: 6 is 0110 and gives true, c is
// 1100 and gives false. That is why "x3" is true despite its first character, and why text shorter
// than two characters is false.
TEST(IsLocallyAdministered, SecondHexDigit) {
  struct Case {
    const char* mac;
    bool want;
  } cases[] = {
      {"020000000000", true}, {"0A", true},  {"0a", true},  {"x3", true}, {"fE", true},
      {"06", true},           {"07", true},  {"0b", true},  {"0F", true}, {"00", false},
      {"01", false},          {"0c", false}, {"08", false}, {"0", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLocallyAdministered(c.mac), c.want) << c.mac;
}

// A quote opens a quoted field only as the field's first character, so in ` a , "b"` the blank
// makes it a bare quote and the record is dropped. A wholly empty line is no record, yet a line
// holding just "" is a record with one empty field. CR is removed before LF or at the very end of
// the text; elsewhere it is data.
TEST(ReadCSV, QuotingLineBreaksAndLineEnds) {
  struct Case {
    const char* name;
    std::string text;
    Records want;
  } cases[] = {
      {"registry shape: CRLF records, LF inside quotes",
       "Registry,Assignment,Organization Name,Organization Address\r\n"
       "MA-L,F4BD9E,\"Example Networks, Inc\",1 Example Road Springfield US 00000 \r\n"
       "MA-L,C404D8,Aviva Links Inc.,\"160 E Tasman Dr\nSTE 102 SAN JOSE CA US 95134 \"\r\n"
       "MA-L,A047D7,Best IT World,\"87, Mistry Complex,, Road \"\"A\"\", Mumbai \"\r\n",
       {{"Registry", "Assignment", "Organization Name", "Organization Address"},
        {"MA-L", "F4BD9E", "Example Networks, Inc", "1 Example Road Springfield US 00000 "},
        {"MA-L", "C404D8", "Aviva Links Inc.", "160 E Tasman Dr\nSTE 102 SAN JOSE CA US 95134 "},
        {"MA-L", "A047D7", "Best IT World", "87, Mistry Complex,, Road \"A\", Mumbai "}}},
      {"LF, no final line end", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"CRLF inside quotes becomes LF", "\"x\r\ny\",z\r\n", {{"x\ny", "z"}}},
      {"lone CR is data", "a\rb,\"c\rd\"\n", {{"a\rb", "c\rd"}}},
      {"final CR dropped", "a,b\r", {{"a", "b"}}},
      {"empty lines skipped", "\na,b\n\r\n\nc,d\n\n", {{"a", "b"}, {"c", "d"}}},
      {"empty fields", ",\n\"\",\"\"\n", {{"", ""}, {"", ""}}},
      {"quoted empty line is a record", "\"\"\n", {{""}}},
      {"only a doubled quote in quotes", "\"\"\"\",x\n", {{"\"", "x"}}},
      {"blanks are kept", " a , b \n", {{" a ", " b "}}},
      {"a quote after a blank is bare", " a , \"b\"\n", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    // Small pieces put every line end and quote pair across a boundary.
    for (size_t chunk : {0, 1, 2, 3}) {
      // The piece size may influence only how the text is fed in, never the records, so each size
      // is held to the same expected result.
      EXPECT_EQ(readCSV(c.text, chunk), c.want) << c.name << ", pieces of " << chunk;
    }
  }
}

// The first good record sets the number of fields, and records of another width are left out. In
// the fourth case the opening record is malformed, so "d,e,f" sets the width at three and "g,h" is
// dropped. A malformed record ends at its line end, except that an open quote swallows the
// following lines too.
TEST(ReadCSV, BadRecordsAreSkippedAndReadingGoesOn) {
  struct Case {
    const char* name;
    std::string text;
    Records want;
  } cases[] = {
      {"fewer or more fields than the first",
       "a,b,c\n1,2\n3,4,5\n6,7,8,9\n\"x,y\",z\n",
       {{"a", "b", "c"}, {"3", "4", "5"}}},
      {"quote inside an unquoted field", "a,b\nx\"y,z\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"text after a closing quote", "a,b\n\"x\"y,z\n\"x\"\r,z\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"a bad first record does not set the width", "\"a\"b,c\nd,e,f\ng,h\n", {{"d", "e", "f"}}},
      {"an unclosed quote runs to the end", "a,b\n\"x,y\nc,d\n", {{"a", "b"}}},
  };
  for (const auto& c : cases) {
    // Small pieces put every line end and quote pair across a boundary.
    for (size_t chunk : {0, 1, 2, 3}) {
      EXPECT_EQ(readCSV(c.text, chunk), c.want) << c.name << ", pieces of " << chunk;
    }
  }
}

TEST(ParseVendorCSV, KeysNamesAndSkippedRows) {
  // Three assignments survive. The registry and assignment are trimmed and compared without case,
  // only MA-L rows with six digits and a name that is not blank count, and the row for 778899
  // falls out because it has three fields where the header has four.
  VendorTable t = parseVendorCSV(
      "Registry,Assignment,Organization Name,Organization Address\r\n"
      "MA-L,F4BD9E,\"Example Networks, Inc\",1 Example Road\r\n"
      "MA-L,C404D8,Aviva Links Inc.,\"160 E Tasman Dr\nSTE 102\r\nSAN JOSE \"\r\n"
      "ma-l, 00aabb ,  \"Quoted \"\"Name\"\" Ltd\"\t,x\r\n"  // bare quote: skipped
      "ma-l, 00aabb ,\"  Quoted \"\"Name\"\" Ltd\t\",x\r\n"
      "MA-M,112233,Medium block,x\r\n"
      "MA-L,11223,Five digits,x\r\n"
      "MA-L,1122334,Seven digits,x\r\n"
      "MA-L,445566,  ,x\r\n"
      "MA-L,778899,Three fields\r\n"
      "MA-L,F4BD9E,Replaced,x\r\n");
  EXPECT_EQ(t.size(), 3u);
  // The later of two rows for one assignment wins, as with the last of three rows in the registry
  // test above.
  EXPECT_EQ(t.find("F4BD9E"), "Replaced");
  // The quoted address of this row spans lines, so finding the name shows that those breaks did
  // not split the record.
  EXPECT_EQ(t.find("C404D8"), "Aviva Links Inc.");
  // Doubled quotes are reduced to one, then the blanks and the tab around the name are trimmed.
  EXPECT_EQ(t.find("00AABB"), "Quoted \"Name\" Ltd");
  EXPECT_EQ(t.find("00aabb"), "");  // callers upper-case
  EXPECT_EQ(t.find("778899"), "");
  EXPECT_EQ(t.find("112233"), "");
  // A shorter key must not match as a prefix of a stored one.
  EXPECT_EQ(t.find("F4BD9"), "");

  // A first record of two fields leaves no row with a name.
  EXPECT_EQ(parseVendorCSV("MA-L,001122\nMA-L,001122,Name\n").size(), 0u);
  EXPECT_EQ(parseVendorCSV("").size(), 0u);
}

}  // namespace
}  // namespace kestrovan::networkinventory
