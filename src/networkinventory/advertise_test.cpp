/*
 * Checks the discovery of devices from mDNS and SSDP answers, from single packets up to whole
 * listening windows. The first part builds DNS messages byte by byte, so that damaged ones can be
 * made as easily as good ones, and hands them to the parsers together with a fixed time. The
 * description fetch then runs against a real HTTP server on loopback. The last part drives the
 * listeners through a scripted socket, which records what is sent and how it is read, while real
 * contexts or the listeners' own bounds end the listening.
 */
#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/format.h"
#include "networkinventory/advertise_socket.h"
#include "networkinventory/devices.h"
#include "testutil/http_server_linux.h"

namespace kestrovan::networkinventory {
namespace {

using Strings = std::vector<std::string>;
using testutil::Reply;
using testutil::SeenRequest;
using testutil::TestServer;

const base::Time kAt = base::Time::FromUnix(1765800000, 250000000, 3600);

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---- DNS messages by hand ----

std::string U16(int v) {
  // Big-endian, as DNS wants its numbers: 631 is 0x0277 and comes out as the bytes 0x02 0x77. Bits
  // above the low sixteen are dropped.
  return {static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)};
}

// Turns dotted text into length-prefixed labels with a closing zero byte: "printer.local." becomes
// 7 printer 5 local 0, which is 15 bytes. Empty labels are skipped, so "." gives the bare root
// name, and a missing final dot makes no difference. Labels must be at most 63 bytes long, since a
// larger length byte has another meaning in DNS, such as a pointer.
std::string WireName(std::string_view dotted) {
  std::string out;
  while (!dotted.empty()) {
    size_t dot = dotted.find('.');
    std::string_view label = dotted.substr(0, dot);
    if (!label.empty()) {
      out += static_cast<char>(label.size());
      out += label;
    }
    // The label above was the whole rest of the name. Without this exit dot + 1 would wrap to
    // zero, nothing would be removed and the loop would not end.
    if (dot == std::string_view::npos) break;
    dotted.remove_prefix(dot + 1);
  }
  return out + std::string(1, '\0');
}

// A record whose owner is given in wire form (so it may be a pointer).
std::string Record(const std::string& owner, int type, const std::string& data) {
  // Class 0x8001 is class IN with the top bit that mDNS uses as cache flush, and 0x1194 is a
  // lifetime of 4500 seconds. The explicit length 4 matters, because the literal begins with a
  // zero byte. The data length is taken from `data`, so tests that want it to disagree with the
  // packet cut or extend the record afterwards.
  return owner + U16(type) + U16(0x8001) + std::string("\0\0\x11\x94", 4) +
         U16(static_cast<int>(data.size())) + data;
}

// The header is 12 bytes, so the body begins at offset 12, on which the compression pointers in
// these tests rely. Flags 0x8400 mark an authoritative response. The four counts are written as
// given and not compared with the body, which lets a test promise more records than it sends.
std::string Message(int questions, int answers, int authorities, int additionals,
                    const std::string& body) {
  return U16(0) + U16(0x8400) + U16(questions) + U16(answers) + U16(authorities) +
         U16(additionals) + body;
}

std::string V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
}

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// ---- ParseMDNS ----

TEST(ParseMDNSTest, AddressAndServiceAnswersBecomeDevicesOfTheSender) {
  // The A record sits in the answers, the PTR in the additional records,
  // and the PTR's target reuses "local." by a compression pointer.
  std::string a = Record(WireName("printer.local."), 1, V4(192, 168, 1, 50));
  // Header, length byte and the seven letters of "printer" come to 20, the offset of the length
  // byte before "local". The pointer is therefore 0xC0 0x14.
  size_t local_at = 12 + 1 + 7;  // "local" inside printer.local.
  std::string target = WireName("_ipp._tcp");
  // Drops the root byte that WireName adds, since the pointer itself ends the name: 4 _ipp 4 _tcp,
  // then the jump to "local".
  target.pop_back();
  target += Bytes({0xC0, static_cast<int>(local_at)});
  std::string ptr = Record(WireName("_services._dns-sd._udp.local."), 12, target);
  // `a` must come first in the body: the pointer in the second record holds an offset into it.
  auto devices = ParseMDNS(Message(0, 1, 0, 1, a + ptr), "192.168.1.50", kAt);

  // A service name is no host name: it stays a name of the sender's.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].Hostname, "printer.local");
  EXPECT_EQ(devices[0].MDNSNames, Strings{"printer.local"});
  EXPECT_EQ(devices[1].Hostname, "");
  EXPECT_EQ(devices[1].MDNSNames, Strings{"_ipp._tcp.local"});
  for (const auto& d : devices) {
    EXPECT_EQ(d.IPAddresses, Strings{"192.168.1.50"});
    EXPECT_EQ(d.DiscoveryMethods, Strings{"MDNS"});
    EXPECT_TRUE(d.Reachable);
    EXPECT_EQ(d.Confidence, "HIGH");
    EXPECT_EQ(d.TrustState, "NEW");
    EXPECT_EQ(d.FirstSeen, kAt);
    EXPECT_EQ(d.LastSeen, kAt);
    EXPECT_TRUE(d.ObservationID.empty() && d.MACAddress.empty() && d.SSDP.empty());
  }

  // One device once merged: the address joins them.
  auto merged = Merge(devices);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].Hostname, "printer.local");
  Strings names = merged[0].MDNSNames;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Strings{"_ipp._tcp.local", "printer.local"}));
}

// "host|names|addresses", the names sorted.
std::string Describe(const model::LocalDevice& d) {
  Strings names = d.MDNSNames;
  std::sort(names.begin(), names.end());
  auto join = [](const Strings& list) {
    std::string out;
    for (const auto& x : list) out += (out.empty() ? "" : ",") + x;
    return out;
  };
  return d.Hostname + "|" + join(names) + "|" + join(d.IPAddresses);
}

// Priority and weight zero, port 631, then the target. SRV(".") has the root as its target, which
// by the SRV rules says that the service isn't offered.
std::string SRV(const std::string& target) {
  return U16(0) + U16(0) + U16(631) + WireName(target);
}

// Each case is checked twice: the devices of its packets as parsed, then all of them merged. A
// host name comes from the owner of an address record or from an SRV target, while PTR names stay
// service names. The first four cases swap records and packets to show that order may change the
// parsed list but not the merged result.
TEST(ParseMDNSTest, HostNamesComeOnlyFromAddressAndSRVRecords) {
  const std::string printer_a = Record(WireName("printer.local."), 1, V4(192, 168, 1, 50));
  const std::string services =
      Record(WireName("_services._dns-sd._udp.local."), 12, WireName("_ipp._tcp.local."));
  // The instance label holds a space, which is fine because WireName splits at dots alone: "Office
  // Printer" becomes one label of 14 bytes.
  const std::string instance = "Office Printer._ipp._tcp.local.";
  const std::string ipp = Record(WireName("_ipp._tcp.local."), 12, WireName(instance));
  const std::string srv = Record(WireName(instance), 33, SRV("officeprinter.local."));
  const std::string office_a = Record(WireName("officeprinter.local."), 1, V4(192, 168, 1, 50));
  const std::string office =
      "officeprinter.local|Office Printer._ipp._tcp.local,officeprinter.local|192.168.1.50";
  // A packet that names no source comes from the printer's address. The proxy case alone gives
  // another one, and that address must not show up in the result.
  struct Packet {
    std::string bytes;
    std::string source = "192.168.1.50";
  };
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    Strings parsed;  // each packet's devices in turn
    Strings merged;
  } cases[] = {
      {"address record, then a PTR",
       {{Message(0, 2, 0, 0, printer_a + services)}},
       {"printer.local|printer.local|192.168.1.50", "|_ipp._tcp.local|192.168.1.50"},
       {"printer.local|_ipp._tcp.local,printer.local|192.168.1.50"}},
      {"a PTR, then the address record",
       {{Message(0, 1, 0, 1, services + printer_a)}},
       {"printer.local|printer.local|192.168.1.50", "|_ipp._tcp.local|192.168.1.50"},
       {"printer.local|_ipp._tcp.local,printer.local|192.168.1.50"}},
      {"the PTR's packet first",
       {{Message(0, 1, 0, 0, services)}, {Message(0, 1, 0, 0, printer_a)}},
       {"|_ipp._tcp.local|192.168.1.50", "printer.local|printer.local|192.168.1.50"},
       {"printer.local|_ipp._tcp.local,printer.local|192.168.1.50"}},
      {"the address record's packet first",
       {{Message(0, 1, 0, 0, printer_a)}, {Message(0, 1, 0, 0, services)}},
       {"printer.local|printer.local|192.168.1.50", "|_ipp._tcp.local|192.168.1.50"},
       {"printer.local|_ipp._tcp.local,printer.local|192.168.1.50"}},
      {"PTR in the answers, SRV and A in the additional records",
       {{Message(0, 1, 0, 2, ipp + srv + office_a)}},
       {office},
       {office}},
      {"SRV without an address record: the sender's host",
       {{Message(0, 1, 0, 1, ipp + srv)}},
       {office},
       {office}},
      // Answered for the printer by another host: the SRV places the
      // instance on the printer, not on the sender.
      {"answered by a proxy",
       {{Message(0, 1, 0, 2, ipp + srv + office_a), "192.168.1.2"}},
       {office},
       {office}},
      {"an instance that is not offered",
       {{Message(0, 1, 0, 1, ipp + Record(WireName(instance), 33, SRV(".")))}},
       {"|Office Printer._ipp._tcp.local|192.168.1.50"},
       {"|Office Printer._ipp._tcp.local|192.168.1.50"}},
  };
  // One list gathers the devices of all the packets of a case, because Merge has to join across
  // packets: where there are two, the address they share is what links the service to its host.
  for (const auto& c : cases) {
    std::vector<model::LocalDevice> all;
    Strings parsed;
    for (const auto& p : c.packets) {
      for (auto& d : ParseMDNS(p.bytes, p.source, kAt)) {
        // Described before the move on the next line leaves `d` unspecified.
        parsed.push_back(Describe(d));
        all.push_back(std::move(d));
      }
    }
    EXPECT_EQ(parsed, c.parsed) << c.name;
    Strings merged;
    for (const auto& d : Merge(all)) merged.push_back(Describe(d));
    EXPECT_EQ(merged, c.merged) << c.name;
  }
}

TEST(ParseMDNSTest, AddressesOfOneNameAreGatheredOnceEach) {
  std::string owner = WireName("nas.local.");
  // Offset 12 is the first byte after the header, where the first record's owner stands, so the
  // later records share that name.
  std::string pointer = Bytes({0xC0, 12});
  std::string v6 = Bytes({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x11, 0x32, 0xff, 0xfe, 0x0a, 0, 1});
  std::string mapped = Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 1, 9});
  std::string body = Record(owner, 1, V4(192, 168, 1, 9)) + Record(pointer, 28, v6) +
                     Record(pointer, 1, V4(192, 168, 1, 9)) + Record(pointer, 28, mapped);
  // The authority record is not an answer and adds nothing.
  body += Record(pointer, 1, V4(10, 9, 9, 9));
  auto devices = ParseMDNS(Message(0, 4, 1, 0, body), "192.168.1.9", kAt);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].Hostname, "nas.local");
  EXPECT_EQ(devices[0].IPAddresses,
            (Strings{"192.168.1.9", "fe80::211:32ff:fe0a:1", "::ffff:192.168.1.9"}));
}

// A packet is taken whole or not at all: in "second record missing" the first record is good, yet
// no device comes out. Packets that decode but carry no host or service name, such as a lone TXT
// record or the root name, give an empty list as well.
TEST(ParseMDNSTest, PacketsWithoutNamesOrThatDoNotDecodeGiveNothing) {
  std::string host = WireName("tv.local.");
  std::string txt = Record(WireName("tv._airplay._tcp.local."), 16, "\x05model");
  std::string good_a = Record(host, 1, V4(192, 168, 1, 7));
  std::string header_only = Message(0, 1, 0, 0, "");
  // Several cases hold bytes that a careless decoder would accept. In "PTR target past its data"
  // the closing zero lies just after the record, so reading the name without regard to the
  // record's length would yield "abc". "pointer to itself" stands at offset 12 and points to 12,
  // which must end rather than loop.
  struct Case {
    const char* name;
    std::string packet;
  } cases[] = {
      {"txt only", Message(0, 1, 0, 0, txt)},
      {"empty", ""},
      {"shorter than a header", std::string("\0\0\x84", 3)},
      {"text", "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n"},
      {"counts beyond the packet", Message(0, 60000, 0, 0, good_a)},
      {"record cut short", Message(0, 1, 0, 0, good_a.substr(0, good_a.size() - 1))},
      {"second record missing", Message(0, 2, 0, 0, good_a)},
      {"A record of five bytes", Message(0, 1, 0, 0, Record(host, 1, V4(1, 2, 3, 4) + "x"))},
      {"AAAA record of four bytes", Message(0, 1, 0, 0, Record(host, 28, V4(1, 2, 3, 4)))},
      {"pointer to itself", Message(0, 1, 0, 0, Record(Bytes({0xC0, 12}), 1, V4(1, 2, 3, 4)))},
      {"two pointers in a loop", Message(0, 1, 0, 0,
                                         Bytes({0xC0, 14, 0xC0, 12}) + U16(1) + U16(1) +
                                             "\0\0\0\0" + U16(4) + V4(1, 2, 3, 4))},
      {"pointer past the end", Message(0, 1, 0, 0, Record(Bytes({0xC0, 0xff}), 1, V4(1, 2, 3, 4)))},
      {"reserved label type", Message(0, 1, 0, 0, Record(Bytes({0x40, 0}), 1, V4(1, 2, 3, 4)))},
      {"label past the end", Message(0, 1, 0, 0, Bytes({30, 'a', 'b'}))},
      {"PTR target past its data",
       Message(0, 1, 0, 0, Record(host, 12, Bytes({3, 'a', 'b', 'c'})) + Bytes({0}))},
      {"SRV without its target", Message(0, 1, 0, 0, Record(host, 33, U16(0) + U16(0) + U16(80)))},
      {"SRV target past its data",
       Message(
           0, 1, 0, 0,
           Record(host, 33, U16(0) + U16(0) + U16(80) + Bytes({3, 'a'})) + Bytes({'b', 'c', 0}))},
      {"root name only", Message(0, 1, 0, 0, Record(Bytes({0}), 1, V4(192, 168, 1, 1)))},
      {"our own query", mdnsQuery()},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(ParseMDNS(c.packet, "192.168.1.7", kAt).empty()) << c.name;
  }
  // The same records decode once the packet is whole.
  EXPECT_EQ(ParseMDNS(Message(0, 1, 0, 0, good_a), "192.168.1.7", kAt).size(), 1u);
}

TEST(ParseMDNSTest, LongNamesAndLongPointerChainsAreBounded) {
  // A chain of 40 names, each a label and a pointer to the previous one:
  // far more pointers than one name may follow.
  std::string body;
  size_t prev = 12;
  body += WireName("a.");
  for (int i = 0; i < 40; ++i) {
    size_t here = 12 + body.size();
    body += std::string("\x01") + "b" + Bytes({0xC0, static_cast<int>(prev)});
    prev = here;
  }
  std::string chained = Bytes({0xC0, static_cast<int>(prev)});
  EXPECT_TRUE(ParseMDNS(Message(0, 1, 0, 0, body + Record(chained, 1, V4(192, 168, 1, 3))), "", kAt)
                  .empty());
  // A name of more than 255 bytes is refused, one of 255 accepted.
  std::string label(63, 'x');
  // Each 63-byte label takes 64 bytes on the wire, so the stem takes 192. A last label of 61 adds
  // 62 and the root byte 1, which makes 255; with 62 it is 256.
  std::string stem = label + "." + label + "." + label + ".";
  std::string fits = stem + std::string(61, 'y') + ".";      // 255 bytes on the wire
  std::string too_long = stem + std::string(62, 'y') + ".";  // 256
  auto ok = ParseMDNS(Message(0, 1, 0, 0, Record(WireName(fits), 1, V4(192, 168, 1, 3))), "", kAt);
  ASSERT_EQ(ok.size(), 1u);
  // Host names come back without the final dot, so it is added for the comparison.
  EXPECT_EQ(ok[0].Hostname + ".", fits);
  EXPECT_TRUE(
      ParseMDNS(Message(0, 1, 0, 0, Record(WireName(too_long), 1, V4(192, 168, 1, 3))), "", kAt)
          .empty());
}

// ---- ParseSSDP ----

TEST(ParseSSDPTest, ReadsTheHeadersOfAnAnswer) {
  // Header names come in mixed case, with spaces before the colon or none after it. A line is
  // split at its first colon, so the colons inside the USN and the URL stay in the value. The line
  // with an empty name and the one without a colon are passed over instead of failing the answer.
  std::string text =
      "HTTP/1.1 200 OK\r\n"
      "CACHE-CONTROL: max-age=1800\r\n"
      "st :  urn:schemas-upnp-org:device:MediaRenderer:1 \r\n"
      "Usn:uuid:5f9ec1b3::urn:schemas-upnp-org:device:MediaRenderer:1\r\n"
      "Location: http://192.168.1.20:49152/description.xml\r\n"
      "server: Linux/5.10 UPnP/1.0 Renderer/2.1\r\n"
      "SERVER: Linux/6.1 UPnP/1.0 Renderer/3.0\r\n"
      ": no name\r\n"
      "a line without a separator\r\n"
      "\r\n";
  auto d = ParseSSDP(text, "192.168.1.20", kAt);
  ASSERT_TRUE(d.ok()) << d.error().message();
  ASSERT_EQ(d->SSDP.size(), 1u);
  const auto& m = d->SSDP[0];
  EXPECT_EQ(m.ST, "urn:schemas-upnp-org:device:MediaRenderer:1");
  // Until a description is read the search target stands in as the device type; the SSDP listener
  // test shows it replaced.
  EXPECT_EQ(m.DeviceType, m.ST);
  EXPECT_EQ(m.USN, "uuid:5f9ec1b3::urn:schemas-upnp-org:device:MediaRenderer:1");
  EXPECT_EQ(m.Location, "http://192.168.1.20:49152/description.xml");
  EXPECT_EQ(m.Server, "Linux/6.1 UPnP/1.0 Renderer/3.0");  // the later header wins
  EXPECT_TRUE(m.FriendlyName.empty() && m.Manufacturer.empty() && m.ModelName.empty());
  EXPECT_EQ(d->IPAddresses, Strings{"192.168.1.20"});
  EXPECT_EQ(d->DiscoveryMethods, Strings{"SSDP"});
  EXPECT_TRUE(d->Hostname.empty() && d->MDNSNames.empty() && d->Vendor.empty());
  EXPECT_TRUE(d->Reachable);
  EXPECT_EQ(d->Confidence, "HIGH");
  EXPECT_EQ(d->TrustState, "NEW");
  EXPECT_EQ(d->FirstSeen, kAt);
  EXPECT_EQ(d->LastSeen, kAt);

  // Bare line feeds work as well; missing headers stay empty.
  auto bare = ParseSSDP("http/1.1 200 ok\nST: ssdp:all\n", "10.0.0.2", kAt);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->SSDP[0].ST, "ssdp:all");
  EXPECT_TRUE(bare->SSDP[0].Location.empty() && bare->SSDP[0].USN.empty());
}

// An answer must open with a 200 status line: our own search, a NOTIFY, a 404 and even a blank
// line before a good status line are refused. An empty source is an error of its own, but the last
// case fails both checks and expects the message of the first.
TEST(ParseSSDPTest, RefusesWhatIsNotAnAnswer) {
  struct Case {
    const char* text;
    const char* source;
    const char* error;
  } cases[] = {
      {"NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNTS: ssdp:alive\r\n\r\n", "192.168.1.20",
       "not an SSDP response"},
      {kSSDPSearch.data(), "192.168.1.20", "not an SSDP response"},
      {"HTTP/1.1 404 Not Found\r\nST: x\r\n\r\n", "192.168.1.20", "not an SSDP response"},
      {"", "192.168.1.20", "not an SSDP response"},
      {"\r\nHTTP/1.1 200 OK\r\n", "192.168.1.20", "not an SSDP response"},
      {"HTTP/1.1 200 OK\r\nST: x\r\n\r\n", "", "missing SSDP source"},
      // The first line decides before the source is looked at.
      {"NOTIFY * HTTP/1.1\r\n\r\n", "", "not an SSDP response"},
  };
  for (const auto& c : cases) {
    auto d = ParseSSDP(c.text, c.source, kAt);
    ASSERT_FALSE(d.ok()) << c.text;
    EXPECT_EQ(d.error().message(), c.error) << c.text;
  }
}

// ---- addresses and description locations ----

TEST(AddressTest, PrivateAndLinkLocal) {
  struct Case {
    const char* address;
    bool want;
  } cases[] = {
      {"10.0.0.1", true},
      {"10.255.255.255", true},
      {"172.16.0.1", true},
      {"172.31.255.254", true},
      {"172.15.0.1", false},
      {"172.32.0.1", false},
      {"192.168.0.1", true},
      {"192.169.0.1", false},
      {"169.254.10.20", true},
      {"169.253.0.1", false},
      {"127.0.0.1", false},
      {"8.8.8.8", false},
      {"100.64.0.1", false},
      {"224.0.0.251", false},
      {"fc00::1", true},
      {"fdab:cd::1", true},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", false},
      {"fe80::1%eth0", true},
      {"::1", false},
      {"2001:db8::1", false},
      {"::ffff:192.168.1.1", true},
      {"::ffff:8.8.8.8", false},
      {"", false},
      {"printer.local", false},
      {"192.168.1", false},
      {"192.168.01.1", false},
      {"192.168.1.256", false},
      {"fe80:::1", false},
      {"1:2:3:4:5:6:7:8:9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPrivateOrLinkLocal(c.address), c.want) << c.address;
}

// The guard wants plain http, a literal private or link-local address, no user part, and the same
// address as the sender, with IPv4-mapped forms counted as IPv4. The last rule keeps one device
// from sending the fetch to another. A host name fails even if it would resolve to the right
// address, and 0xc0.0xa8.1.1 fails although lenient parsers read it as 192.168.1.1.
TEST(AddressTest, DescriptionOnlyFromTheAnsweringLocalAddress) {
  struct Case {
    const char* url;
    const char* source;
    bool want;
  } cases[] = {
      {"http://192.168.1.1:49152/rootDesc.xml", "192.168.1.1", true},
      {"HTTP://192.168.1.1/desc.xml?x=1", "192.168.1.1", true},
      {"http://192.168.1.1/", "::ffff:192.168.1.1", true},
      {"http://[::ffff:192.168.1.1]:80/", "192.168.1.1", true},
      {"http://[fe80::1]:80/d.xml", "fe80::1", true},
      {"http://10.1.2.3", "10.1.2.3", true},
      {"http://192.168.1.1:49152/rootDesc.xml", "192.168.1.2", false},
      {"https://192.168.1.1:49152/rootDesc.xml", "192.168.1.1", false},
      {"ftp://192.168.1.1/desc.xml", "192.168.1.1", false},
      {"http://router.local:49152/rootDesc.xml", "192.168.1.1", false},
      {"http://user:pw@192.168.1.1/desc.xml", "192.168.1.1", false},
      {"http://@192.168.1.1/desc.xml", "192.168.1.1", false},
      {"http://8.8.8.8/desc.xml", "8.8.8.8", false},
      {"http://127.0.0.1:8080/desc.xml", "127.0.0.1", false},
      {"http://192.168.1.1/desc.xml", "", false},
      {"http:///desc.xml", "192.168.1.1", false},
      {"192.168.1.1/desc.xml", "192.168.1.1", false},
      {"http://192.168.1.1:port/", "192.168.1.1", false},
      {"http://192.168.1.1 /", "192.168.1.1", false},
      {"http://0xc0.0xa8.1.1/", "192.168.1.1", false},
      {"", "192.168.1.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSafeLocalDescription(c.url, c.source), c.want) << c.url << " from " << c.source;
  }
}

// ---- UPnP descriptions ----

TEST(UPnPDescriptionTest, ReadsTheDeviceElementByLocalNames) {
  // Elements match by local name, whatever their prefix. Only text directly inside an element
  // counts: "Living room " and "router" are joined, and the nested b element between them is left
  // out. The embedded device has a friendlyName too, which must not replace that of the outer one.
  auto m = ParseUPnPDescription(
      "<?xml version=\"1.0\"?>\n"
      "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" xmlns:u=\"urn:x\">"
      "<specVersion><major>1</major></specVersion>"
      "<u:device>"
      "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
      "<u:friendlyName>Living room <b>ignored</b>router</u:friendlyName>"
      "<manufacturer>AT&amp;T &#x263A;</manufacturer>"
      "<modelName><![CDATA[X<1>]]></modelName>"
      "<deviceList><device><friendlyName>embedded</friendlyName></device></deviceList>"
      "</u:device></root>");
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->DeviceType, "urn:schemas-upnp-org:device:InternetGatewayDevice:1");
  EXPECT_EQ(m->FriendlyName, "Living room router");
  EXPECT_EQ(m->Manufacturer, "AT&T \u263A");
  EXPECT_EQ(m->ModelName, "X<1>");
  EXPECT_TRUE(m->ST.empty() && m->USN.empty() && m->Server.empty() && m->Location.empty());

  // Descriptions declared as Latin-1 come out as UTF-8.
  auto latin1 = ParseUPnPDescription(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
      "<root><device><manufacturer>Caf\xe9</manufacturer></device></root>");
  ASSERT_TRUE(latin1.ok()) << latin1.error().message();
  EXPECT_EQ(latin1->Manufacturer, "Caf\xc3\xa9");

  // Without a device element the description says nothing, which is no error.
  auto bare = ParseUPnPDescription("<root><URLBase>http://x/</URLBase></root>");
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare->DeviceType.empty() && bare->FriendlyName.empty());
}

TEST(UPnPDescriptionTest, ExpandsNoDeclaredEntities) {
  // Ten times ten: lol2 would expand to a hundred copies of "lol", and each further level would
  // multiply that by ten. The document is refused for declaring entities at all, so the size never
  // comes into play.
  std::string bomb =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE root [\n"
      " <!ENTITY lol \"lol\">\n"
      " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
      " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
      "]>\n"
      "<root><device><friendlyName>&lol2;</friendlyName></device></root>";
  auto refused = ParseUPnPDescription(bomb);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Has(refused.error().message(), "document type")) << refused.error().message();

  // An entity that was never declared stays as written.
  auto kept =
      ParseUPnPDescription("<root><device><friendlyName>&lol2;</friendlyName></device></root>");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->FriendlyName, "&lol2;");

  // Empty, non-XML, unclosed and wrongly closed input are errors, unlike a well-formed document
  // that merely has no device element.
  for (const char* broken : {"", "not xml", "<root><device>", "<root></wrong>"}) {
    EXPECT_FALSE(ParseUPnPDescription(broken).ok()) << broken;
  }
}

TEST(UPnPDescriptionTest, ADocumentTypeIsReadUnlessItDeclaresEntities) {
  const std::string body =
      "<root><device><friendlyName>Den TV &amp; &tv;</friendlyName>"
      "<manufacturer>Orvane</manufacturer></device></root>";
  // A document type passes as long as it declares no entity, so external identifiers and element
  // or attribute declarations are fine. Refused are general, external and parameter entities, and
  // also spellings that an exact search for the keyword would miss: lower case, and a space after
  // the exclamation mark. The declaration inside a conditional section is found too.
  struct Case {
    const char* doctype;
    bool accepted;
  } cases[] = {
      {"<!DOCTYPE root>", true},
      {"<!DOCTYPE root SYSTEM \"http://192.168.1.9/root.dtd\">", true},
      {"<!DOCTYPE root PUBLIC \"-//Orvane//DTD Device 1.0//EN\" \"device.dtd\">", true},
      {"<!DOCTYPE root [ <!ELEMENT root ANY> <!ATTLIST root v CDATA #IMPLIED> ]>", true},
      {"<!DOCTYPE root [ <!ENTITY tv \"Television\"> ]>", false},
      {"<!DOCTYPE root [ <!ENTITY tv SYSTEM \"file:///etc/passwd\"> ]>", false},
      {"<!DOCTYPE root [ <!ENTITY % p \"x\"> ]>", false},
      {"<!DOCTYPE root [ <!entity tv \"x\"> ]>", false},
      {"<!DOCTYPE root [ <! ENTITY tv \"x\"> ]>", false},
      {"<!DOCTYPE root [ <![INCLUDE[ <!ENTITY tv \"x\"> ]]> ]>", false},
  };
  for (const auto& c : cases) {
    auto m =
        ParseUPnPDescription("<?xml version=\"1.0\"?>\n" + std::string(c.doctype) + "\n" + body);
    if (!c.accepted) {
      ASSERT_FALSE(m.ok()) << c.doctype;
      EXPECT_EQ(m.error().message(),
                "UPnP description: document type declarations with entities are not accepted")
          << c.doctype;
      // A refused description holds no value, so the checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(m.ok()) << c.doctype << ": " << m.error().message();
    // The undeclared reference is kept as written, never looked up.
    EXPECT_EQ(m->FriendlyName, "Den TV & &tv;") << c.doctype;
    EXPECT_EQ(m->Manufacturer, "Orvane") << c.doctype;
  }
}

// ---- description fetch over loopback ----

const char* kDescription =
    "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
    "<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
    "<friendlyName>Shelf NAS</friendlyName><manufacturer>Orvane</manufacturer>"
    "<modelName>DS-2</modelName></device></root>";

// Calls fetchDescription and not FetchSSDPDescription, whose guard refuses loopback. The source
// given is the address the server is reached at, so the connection check passes.
TEST(DescriptionFetchTest, ReadsTheDescriptionFromTheSource) {
  TestServer srv([](const SeenRequest&) {
    return Reply{testutil::Response(200, "OK", kDescription, "Content-Type: text/xml\r\n")};
  });
  std::string url = srv.URL("/desc.xml");
  auto m = fetchDescription(base::Context::Background(), url, "127.0.0.1");
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->Location, url);
  EXPECT_EQ(m->DeviceType, "urn:schemas-upnp-org:device:MediaServer:1");
  EXPECT_EQ(m->FriendlyName, "Shelf NAS");
  EXPECT_EQ(m->Manufacturer, "Orvane");
  EXPECT_EQ(m->ModelName, "DS-2");
  // These come from the headers of the SSDP answer, not from the description; the listener joins
  // the two.
  EXPECT_TRUE(m->ST.empty() && m->USN.empty() && m->Server.empty());
  ASSERT_EQ(srv.requests().size(), 1u);
  EXPECT_EQ(srv.requests()[0].method, "GET");
  EXPECT_EQ(srv.requests()[0].target, "/desc.xml");
}

TEST(DescriptionFetchTest, ConnectsOnlyToTheAnsweringAddress) {
  TestServer srv(
      [](const SeenRequest&) { return Reply{testutil::Response(200, "OK", kDescription)}; });
  // Loopback is neither private nor link-local: the public guard refuses it
  // before any connection.
  auto guarded = FetchSSDPDescription(base::Context::Background(), srv.URL("/d.xml"), "127.0.0.1");
  ASSERT_FALSE(guarded.ok());
  EXPECT_EQ(guarded.error().message(), "SSDP description URL is not the responding local address");
  auto elsewhere = FetchSSDPDescription(base::Context::Background(), "http://192.168.1.1:1/d.xml",
                                        "192.168.1.2");
  ASSERT_FALSE(elsewhere.ok());
  EXPECT_EQ(elsewhere.error().message(),
            "SSDP description URL is not the responding local address");

  // Past the guard, the connection itself is refused when it would go
  // anywhere but the source.
  for (const char* source : {"127.0.0.2", "::1", "", "nonsense"}) {
    // The URL leads to 127.0.0.1. The first two sources are valid addresses but other ones, and
    // the last two are no addresses at all; all four must give the same refusal instead of
    // skipping the check.
    auto m = fetchDescription(base::Context::Background(), srv.URL("/d.xml"), source);
    ASSERT_FALSE(m.ok()) << source;
    EXPECT_EQ(m.error().message(), "description connection left source address") << source;
  }
  // What counts is the address that localhost resolves to, not the text of the URL.
  auto named =
      fetchDescription(base::Context::Background(),
                       "http://localhost:" + std::to_string(srv.port()) + "/d.xml", "192.168.1.1");
  ASSERT_FALSE(named.ok());
  EXPECT_EQ(named.error().message(), "description connection left source address");
  // None of the refusals above may cost a connection: a check made only after connecting would
  // leave a count here.
  EXPECT_EQ(srv.connections(), 0);
}

TEST(DescriptionFetchTest, StatusOtherThanOKFailsAndRedirectsAreNotFollowed) {
  TestServer srv([](const SeenRequest& req) {
    if (req.target == "/moved") {
      return Reply{testutil::Response(302, "Found", "see elsewhere", "Location: /desc.xml\r\n")};
    }
    if (req.target == "/gone") return Reply{testutil::Response(404, "Not Found", "")};
    return Reply{testutil::Response(200, "OK", kDescription)};
  });
  auto moved = fetchDescription(base::Context::Background(), srv.URL("/moved"), "127.0.0.1");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().message(), "description HTTP 302");
  auto gone = fetchDescription(base::Context::Background(), srv.URL("/gone"), "127.0.0.1");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message(), "description HTTP 404");
  // The target of the redirect would have answered with a good description, so the request log is
  // what proves it was never asked for.
  for (const auto& r : srv.requests()) EXPECT_NE(r.target, "/desc.xml");
}

TEST(DescriptionFetchTest, BodiesOverTheBoundFail) {
  // Exactly 65,536 bytes is still a description.
  std::string whole = kDescription;
  // Cuts off the closing root tag, 7 bytes, and puts an XML comment full of blanks before it. For
  // a description of w bytes the sum is (w - 7) + 4 + (65536 - w - 7) + 3 + 7 = 65536.
  std::string padded = whole.substr(0, whole.size() - 7) + "<!--" +
                       std::string(65536 - whole.size() - 7, ' ') + "-->" + "</root>";
  ASSERT_EQ(padded.size(), 65536u);
  TestServer srv([&](const SeenRequest& req) {
    if (req.target == "/exact") return Reply{testutil::Response(200, "OK", padded)};
    if (req.target == "/declared") {
      return Reply{testutil::Response(200, "OK", padded + " ")};
    }
    // No length given: the body runs on until the server gives up.
    Reply r{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n<root><device>"};
    // Sixteen blocks of 4096 blanks are 65,536 bytes, which with the opening tags already sent is
    // over the bound. No length announces this, so the size error has to come from counting while
    // reading, and before the 1.2 s limit runs out.
    r.repeat = std::string(4096, ' ');
    r.repeat_ms = 3000;
    return r;
  });
  auto exact = fetchDescription(base::Context::Background(), srv.URL("/exact"), "127.0.0.1");
  ASSERT_TRUE(exact.ok()) << exact.error().message();
  EXPECT_EQ(exact->FriendlyName, "Shelf NAS");
  for (const char* path : {"/declared", "/endless"}) {
    auto m = fetchDescription(base::Context::Background(), srv.URL(path), "127.0.0.1");
    ASSERT_FALSE(m.ok()) << path;
    EXPECT_EQ(m.error().message(), "description larger than 65536 bytes") << path;
  }
}

TEST(DescriptionFetchTest, SlowServersAndEndedContextsFail) {
  TestServer srv([](const SeenRequest& req) {
    Reply r{testutil::Response(200, "OK", kDescription)};
    if (req.target == "/slow") r.stall_forever = true;
    return r;
  });
  auto slow = fetchDescription(base::Context::Background(), srv.URL("/slow"), "127.0.0.1");
  ASSERT_FALSE(slow.ok());
  EXPECT_TRUE(Has(slow.error().message(), "timeout: no description within 1.2s"))
      << slow.error().message();
  testutil::UnansweredListener silent;
  auto start = base::MonoNow();
  auto unconnected =
      fetchDescription(base::Context::Background(), silent.URL("/d.xml"), "127.0.0.1");
  ASSERT_FALSE(unconnected.ok());
  EXPECT_EQ(unconnected.error().message(),
            "get \"" + silent.URL("/d.xml") + "\": timeout: no connection within 800ms");
  // Shows that the 800 ms connect limit did its work: 1100 ms leaves slack for a busy machine and
  // still lies below the 1.2 s limit for the whole fetch.
  EXPECT_LT(base::MonoNow() - start, std::chrono::milliseconds(1100));

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // A lambda can't capture a structured binding before C++20, so the thread gets a named copy.
  base::CancelFunc cancel_soon = cancel;
  std::thread canceller([cancel_soon] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel_soon();
  });
  auto cancelled = fetchDescription(ctx, srv.URL("/slow"), "127.0.0.1");
  // Joined before the assertions: an ASSERT that fails leaves the test, and destroying a thread
  // that is still joinable would end the program.
  canceller.join();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(cancelled.error().Is(base::Canceled())) << cancelled.error().message();

  // Uses the context cancelled above. /fast would answer at once, so the log check below shows
  // that an ended context sends no request.
  auto ended = fetchDescription(ctx, srv.URL("/fast"), "127.0.0.1");
  ASSERT_FALSE(ended.ok());
  EXPECT_TRUE(ended.error().Is(base::Canceled()));
  for (const auto& r : srv.requests()) EXPECT_NE(r.target, "/fast");

  // A refused connection is a transport error.
  int port = srv.port();
  // The port was read first and is given up with the server, so nothing listens there any more.
  srv.Stop();
  auto refused = fetchDescription(base::Context::Background(),
                                  "http://127.0.0.1:" + std::to_string(port) + "/", "127.0.0.1");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Has(refused.error().message(), "connect")) << refused.error().message();
}

// ---- listeners on a scripted socket ----

struct Sent {
  std::string payload, group;
  uint16_t port;
};

// Hands out scripted datagrams; once they are used up, `after` answers
// (by default: nothing within the wait, after waiting it).
class ScriptedSocket : public DatagramSocket {
 public:
  using Step = std::function<base::Result<std::optional<Datagram>>(base::Duration timeout)>;

  base::Error SendTo(std::string_view payload, const std::string& group, uint16_t port) override {
    // Records the call even when send_error is set, and copies the payload, because the view may
    // not outlive the call.
    sent.push_back({std::string(payload), group, port});
    return send_error;
  }

  // Notes each call before answering it, so the tests can check how often, with which capacity and
  // for how long the listener asked. Scripted datagrams come back at once; when they are used up
  // `after` answers if it is set, and otherwise the call times out.
  base::Result<std::optional<Datagram>> Receive(size_t capacity, base::Duration timeout) override {
    ++receives;
    capacities.push_back(capacity);
    max_wait = std::max(max_wait, timeout);
    if (!script.empty()) {
      Datagram d = script.front();
      script.pop_front();
      return std::optional<Datagram>(std::move(d));
    }
    if (after) return after(timeout);
    // Really sleeps: timeouts don't count towards the listener's datagram bound, so returning at
    // once would turn its loop into a spin until the context ends.
    std::this_thread::sleep_for(timeout);
    return std::optional<Datagram>();
  }

  std::deque<Datagram> script;
  Step after;
  base::Error send_error;
  std::vector<Sent> sent;
  size_t receives = 0;
  std::vector<size_t> capacities;
  base::Duration max_wait{0};
};

TEST(ListenerTest, MDNSSendsTheEnumerationQueryAndGathersAnswers) {
  std::string query = mdnsQuery();
  // Identifier and flags zero, one question, no records.
  std::string want = U16(0) + U16(0) + U16(1) + U16(0) + U16(0) + U16(0) +
                     WireName("_services._dns-sd._udp.local.") + U16(12) + U16(1);
  ASSERT_EQ(query, want);

  ScriptedSocket sock;
  sock.script.push_back(
      {Message(0, 1, 0, 0, Record(WireName("printer.local."), 1, V4(192, 168, 1, 50))),
       "192.168.1.50"});
  // Doesn't decode, and must neither end the listening nor hide the answer after it.
  sock.script.push_back({"garbage", "192.168.1.60"});
  sock.script.push_back(
      {Message(0, 1, 0, 0, Record(WireName("speaker.local."), 1, V4(192, 168, 1, 61))),
       "192.168.1.61"});
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), base::Milliseconds(400));
  auto [devices, err] = listenMDNS(ctx, sock);
  // The error says how the listening ended, not that it failed: a full window ends with the
  // deadline's error, and the devices come along with it.
  EXPECT_TRUE(err.Is(base::DeadlineExceeded())) << err.message();
  ASSERT_EQ(sock.sent.size(), 1u);
  EXPECT_EQ(sock.sent[0].payload, query);
  EXPECT_EQ(sock.sent[0].group, "224.0.0.251");
  EXPECT_EQ(sock.sent[0].port, 5353);
  for (size_t c : sock.capacities) EXPECT_EQ(c, 9000u);
  EXPECT_LE(sock.max_wait, base::Milliseconds(250));
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].Hostname, "printer.local");
  EXPECT_EQ(devices[1].Hostname, "speaker.local");

  ScriptedSocket failing;
  failing.send_error = base::Error("send to 224.0.0.251:5353: network is unreachable");
  auto [none, send_err] = listenMDNS(ctx, failing);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(send_err.message(), "send to 224.0.0.251:5353: network is unreachable");
  EXPECT_EQ(failing.receives, 0u);
}

std::string SSDPAnswer(const std::string& location, const std::string& usn) {
  return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nST: upnp:rootdevice\r\nUSN: " + usn +
         "\r\nLOCATION: " + location + "\r\nSERVER: Linux UPnP/1.0 nasd/4\r\n\r\n";
}

// Five datagrams give four devices and two fetches. The first two name the same location and share
// one fetch, the third names a location on another address, the fourth gets a 500 from the server,
// and the fifth is no answer at all and is dropped.
TEST(ListenerTest, SSDPReadsEachSafeDescriptionOnceWithinTheWindow) {
  TestServer srv([](const SeenRequest& req) {
    if (req.target == "/broken.xml") return Reply{testutil::Response(500, "Oops", "")};
    return Reply{testutil::Response(200, "OK", kDescription)};
  });
  std::mutex mu;
  Strings fetched;
  // Stands in for the network: the device's location is served on loopback.
  DescriptionFetch fetch = [&](const base::Context& c, const std::string& location,
                               const std::string& source) {
    {
      // Fetches may run on several worker threads at once, so the list is guarded. The lock is let
      // go before the request, which keeps the fetches parallel.
      std::lock_guard lock(mu);
      fetched.push_back(location + " from " + source);
    }
    std::string path = location.substr(location.find('/', 7));
    auto m = fetchDescription(c, srv.URL(path), "127.0.0.1");
    // fetchDescription writes the URL it was given, here the loopback one. The device's own is put
    // back so that the listener gets what the real network would have given.
    if (m.ok()) m->Location = location;
    return m;
  };
  ScriptedSocket sock;
  std::string nas = "http://192.168.1.20:5000/desc.xml";
  sock.script.push_back({SSDPAnswer(nas, "uuid:nas::upnp:rootdevice"), "192.168.1.20"});
  sock.script.push_back({SSDPAnswer(nas, "uuid:nas::urn:x:service:1"), "192.168.1.20"});
  // Points at another device: header only.
  sock.script.push_back({SSDPAnswer(nas, "uuid:cam::upnp:rootdevice"), "192.168.1.30"});
  sock.script.push_back(
      {SSDPAnswer("http://192.168.1.40/broken.xml", "uuid:tv::upnp:rootdevice"), "192.168.1.40"});
  sock.script.push_back({"NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\n\r\n", "192.168.1.50"});
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), base::Milliseconds(1000));
  auto [devices, err] = listenSSDP(ctx, sock, fetch);
  EXPECT_TRUE(err.Is(base::DeadlineExceeded())) << err.message();

  ASSERT_EQ(sock.sent.size(), 1u);
  EXPECT_EQ(sock.sent[0].payload, kSSDPSearch);
  EXPECT_EQ(sock.sent[0].group, "239.255.255.250");
  EXPECT_EQ(sock.sent[0].port, 1900);
  for (size_t c : sock.capacities) EXPECT_EQ(c, 16384u);
  // Several workers may fetch at once, so the order of the entries isn't fixed.
  std::sort(fetched.begin(), fetched.end());
  EXPECT_EQ(fetched, (Strings{"http://192.168.1.20:5000/desc.xml from 192.168.1.20",
                              "http://192.168.1.40/broken.xml from 192.168.1.40"}));

  ASSERT_EQ(devices.size(), 4u);
  // Both answers get the one description: its friendly name becomes the host name and its
  // manufacturer the vendor, while ST, USN and server stay those of each answer's own headers.
  for (int i : {0, 1}) {
    const auto& d = devices[static_cast<size_t>(i)];
    EXPECT_EQ(d.IPAddresses, Strings{"192.168.1.20"});
    EXPECT_EQ(d.Hostname, "Shelf NAS");
    EXPECT_EQ(d.Vendor, "Orvane");
    ASSERT_EQ(d.SSDP.size(), 1u);
    const auto& m = d.SSDP[0];
    EXPECT_EQ(m.ST, "upnp:rootdevice");
    EXPECT_EQ(m.USN, i == 0 ? "uuid:nas::upnp:rootdevice" : "uuid:nas::urn:x:service:1");
    EXPECT_EQ(m.Server, "Linux UPnP/1.0 nasd/4");
    EXPECT_EQ(m.Location, nas);
    EXPECT_EQ(m.DeviceType, "urn:schemas-upnp-org:device:MediaServer:1");
    EXPECT_EQ(m.FriendlyName, "Shelf NAS");
    EXPECT_EQ(m.ModelName, "DS-2");
  }
  // Neither has a description, one because its location wasn't its own address and one because the
  // fetch failed. They are kept all the same, with the search target as device type.
  for (int i : {2, 3}) {
    const auto& d = devices[static_cast<size_t>(i)];
    EXPECT_TRUE(d.Hostname.empty() && d.Vendor.empty());
    EXPECT_EQ(d.SSDP[0].DeviceType, "upnp:rootdevice");
    EXPECT_TRUE(d.SSDP[0].FriendlyName.empty());
  }
  EXPECT_EQ(srv.requests().size(), 2u);
}

// Datagrams faster than every wait, without end. A receive that begins
// well after `deadline` counts as late (the margin only absorbs the moment
// between the listener's check and its call).
ScriptedSocket::Step Flood(std::function<std::string(size_t)> make, base::Duration every,
                           std::atomic<size_t>* late, std::optional<base::MonoTime> deadline) {
  // The counter lives on the heap and is shared, because std::function may copy the closure and a
  // by-value capture is const inside it.
  auto n = std::make_shared<size_t>(0);
  return [=](base::Duration timeout) -> base::Result<std::optional<Datagram>> {
    if (deadline && base::MonoNow() > *deadline + std::chrono::milliseconds(50)) ++*late;
    // Sleeps no longer than the wait asked for and still delivers a datagram each time, so the
    // listener never sees a timeout.
    std::this_thread::sleep_for(std::min(every, timeout));
    return std::optional<Datagram>(Datagram{make((*n)++), "192.168.1.77"});
  };
}

std::string NamedAnswer(size_t i) {
  return Message(0, 1, 0, 0,
                 Record(WireName("host" + std::to_string(i) + ".local."), 1,
                        V4(192, 168, 1, static_cast<uint8_t>(i))));
}

// At one datagram every 5 ms a window of 300 ms holds some 60 at most, far below the bounds of
// 1024 datagrams and 256 devices, so the deadline is what must end it.
TEST(ListenerTest, TheWindowEndsListeningHoweverFastAnswersCome) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), base::Milliseconds(300));
  std::atomic<size_t> late{0};
  ScriptedSocket mdns;
  mdns.after = Flood(NamedAnswer, base::Milliseconds(5), &late, ctx.Deadline());
  auto [devices, err] = listenMDNS(ctx, mdns);
  EXPECT_TRUE(err.Is(base::DeadlineExceeded())) << err.message();
  EXPECT_EQ(late.load(), 0u) << "a receive began after the deadline";
  EXPECT_LT(mdns.receives, kMaxDatagramsPerListener) << "ended by the count, not the window";
  // One device for each receive: what came in before the end is not lost, the last datagram
  // included.
  EXPECT_EQ(devices.size(), mdns.receives);

  auto [sctx, scancel] = base::WithTimeout(base::Context::Background(), base::Milliseconds(300));
  ScriptedSocket ssdp;
  // An empty location means there is nothing to fetch, which `never` checks by failing the test
  // when called.
  ssdp.after = Flood([](size_t i) { return SSDPAnswer("", "uuid:" + std::to_string(i)); },
                     base::Milliseconds(5), &late, sctx.Deadline());
  DescriptionFetch never = [](const base::Context&, const std::string&, const std::string&) {
    ADD_FAILURE() << "no location, no fetch";
    return base::Result<model::SSDPMetadata>(base::Error("unexpected"));
  };
  auto [answers, serr] = listenSSDP(sctx, ssdp, never);
  EXPECT_TRUE(serr.Is(base::DeadlineExceeded())) << serr.message();
  EXPECT_EQ(late.load(), 0u);
  EXPECT_EQ(answers.size(), ssdp.receives);
}

TEST(ListenerTest, AFloodIsBoundedInDatagramsAndDevices) {
  // No deadline at all: only the bounds end these.
  auto ctx = base::Context::Background();
  std::atomic<size_t> late{0};

  ScriptedSocket garbage;
  garbage.after =
      Flood([](size_t) { return std::string("not dns"); }, base::Duration(0), &late, std::nullopt);
  auto [none, err] = listenMDNS(ctx, garbage);
  EXPECT_TRUE(none.empty());
  // Undecodable datagrams yield no devices and so never reach that bound; the count of receives is
  // what stops them.
  EXPECT_EQ(garbage.receives, kMaxDatagramsPerListener);

  ScriptedSocket failing;
  // A receive error doesn't end the listening, but it counts like a datagram. Without that, a
  // socket that fails at once would keep a context without a deadline busy for ever.
  failing.after = [](base::Duration) -> base::Result<std::optional<Datagram>> {
    return base::Error("receive: connection reset");
  };
  EXPECT_TRUE(listenMDNS(ctx, failing).first.empty());
  EXPECT_EQ(failing.receives, kMaxDatagramsPerListener);

  // Three names a datagram: the device bound ends it part-way.
  ScriptedSocket many;
  // The names run h0, h1, h2 and so on and share one address, yet each counts as a device of its
  // own: the listener doesn't merge.
  many.after = Flood(
      [](size_t i) {
        std::string body;
        for (size_t k = 0; k < 3; ++k) {
          body += Record(WireName("h" + std::to_string(i * 3 + k) + ".local."), 1, V4(10, 0, 0, 1));
        }
        return Message(0, 3, 0, 0, body);
      },
      base::Duration(0), &late, std::nullopt);
  auto [devices, merr] = listenMDNS(ctx, many);
  EXPECT_EQ(devices.size(), kMaxDevicesPerListener);
  // (256 + 2) / 3 is 86: after 85 datagrams there are 255 devices, and the 86th adds one of its
  // three names before the bound stops it.
  EXPECT_EQ(many.receives, (kMaxDevicesPerListener + 2) / 3);

  ScriptedSocket answers;
  answers.after = Flood([](size_t i) { return SSDPAnswer("", "uuid:" + std::to_string(i)); },
                        base::Duration(0), &late, std::nullopt);
  auto [ssdp, serr] = listenSSDP(ctx, answers, FetchSSDPDescription);
  EXPECT_EQ(ssdp.size(), kMaxDevicesPerListener);
}

// With no deadline, only the cancel after 100 ms or one of the bounds can end this. At 5 ms each
// about 20 datagrams arrive by then, and the last two checks tell the endings apart.
TEST(ListenerTest, CancellingEndsListening) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  ScriptedSocket sock;
  std::atomic<size_t> late{0};
  sock.after = Flood(NamedAnswer, base::Milliseconds(5), &late, std::nullopt);
  base::CancelFunc cancel_soon = cancel;
  std::thread canceller([cancel_soon] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel_soon();
  });
  auto [devices, err] = listenMDNS(ctx, sock);
  canceller.join();
  EXPECT_TRUE(err.Is(base::Canceled())) << err.message();
  EXPECT_LT(sock.receives, kMaxDatagramsPerListener);
}

// A window out of range isn't cut to the nearest limit but replaced: 5 s becomes 2.5 s, not 4 s.
// Exactly 4 s is still accepted, and a single nanosecond more is not.
TEST(WindowTest, OutOfRangeWindowsBecomeTheDefault) {
  struct Case {
    base::Duration requested, want;
  } cases[] = {
      {base::Duration(0), base::Milliseconds(2500)},
      {base::Milliseconds(-1), base::Milliseconds(2500)},
      {base::Seconds(5), base::Milliseconds(2500)},
      {base::Seconds(4) + base::Nanoseconds(1), base::Milliseconds(2500)},
      {base::Seconds(4), base::Seconds(4)},
      {base::Milliseconds(1), base::Milliseconds(1)},
      {base::Milliseconds(2500), base::Milliseconds(2500)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(advertisementWindow(c.requested), c.want) << base::DurationString(c.requested);
  }
}

}  // namespace
}  // namespace kestrovan::networkinventory
