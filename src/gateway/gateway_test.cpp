/*
 * Checks the discovery from its pure parsing steps up to a run on the real host. The parsers get
 * fixture files or inline text, the Windows tool sequence runs against a fake runner that records
 * its calls, and the Linux sources are pointed at files in the test data directory. Only the last
 * test touches the host's own network, and it is skipped when discovery fails there. The fixtures
 * are found through the KV_TESTDATA environment variable, which has to be set before the tests
 * run.
 */
#include "gateway/gateway.h"

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "base/files.h"
#include "gateway/gateway_internal.h"

namespace kestrovan::gateway {
namespace {

using Strings = std::vector<std::string>;

// An unreadable file marks the test as failed but lets it go on with empty text. The variable must
// be set, because a std::string cannot be built from the null pointer getenv returns otherwise.
std::string Fixture(const std::string& name) {
  auto r = base::ReadFile(std::string(std::getenv("KV_TESTDATA")) + "/" + name);
  EXPECT_TRUE(r.ok()) << name;
  return r.ok() ? r.value() : "";
}

TEST(IPConfig, CRLFBlockGivesGatewayAndContinuedDNSServersInOrder) {
  std::string out = Fixture("ipconfig_wifi.txt");
  // Guards the fixture itself: with its line endings converted to plain LF, the test would no
  // longer exercise CRLF input.
  ASSERT_NE(out.find("\r\n"), std::string::npos);
  auto info = fromIPConfig(out, "192.168.1.20");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Gateway, "192.168.1.1");
  EXPECT_EQ(info->PossibleGateways, Strings{"192.168.1.1"});
  EXPECT_EQ(info->DNSServers, (Strings{"192.168.1.1", "8.8.8.8"}));
  EXPECT_EQ(info->RawDiscovery, out);  // the whole output, as the tool wrote it
}

TEST(IPConfig, IPv6OnGatewayLineYieldsNoGatewayAndIPv6ContinuationStopsDNS) {
  EXPECT_FALSE(fromIPConfig(Fixture("ipconfig_v6_gateway_first.txt"), "10.0.0.12"));
  // Same rules, inline: after an IPv6 continuation a later IPv4 line is not taken.
  std::string text =
      "adapter\n   IPv4 Address : 10.1.1.5\n   Default Gateway . : 10.1.1.1\n"
      "   DNS Servers . : 10.1.1.53\n      fe80::53%7\n      10.1.1.54\n";
  auto info = fromIPConfig(text, "10.1.1.5");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->DNSServers, Strings{"10.1.1.53"});
}

TEST(IPConfig, PrefixMatchQualifiesAndEarlierBlocksKeepTheirDNSServers) {
  // 10.0.0.1 qualifies both blocks: the first by itself (no gateway), the
  // second through 10.0.0.12.
  auto info = fromIPConfig(Fixture("ipconfig_two_blocks.txt"), "10.0.0.1");
  ASSERT_TRUE(info);
  // The gateway comes from the second block while the DNS list is gathered across blocks, so the
  // two need not belong to the same adapter block.
  EXPECT_EQ(info->Gateway, "10.0.0.254");
  EXPECT_EQ(info->DNSServers, (Strings{"10.0.0.2", "1.1.1.1"}));
  EXPECT_FALSE(fromIPConfig(Fixture("ipconfig_wifi.txt"), "172.16.0.9"));
  // An empty address has to be turned down explicitly where matching is by substring, since an
  // empty string is found in any text.
  EXPECT_FALSE(fromIPConfig(Fixture("ipconfig_wifi.txt"), ""));
}

TEST(IPConfig, LaterGatewayLineOverwritesAndColonLineEndsContinuation) {
  std::string text =
      "x 10.2.0.7\nDefault Gateway : 10.2.0.1\nDefault Gateway : 10.2.0.2\n"
      "DNS Servers : 10.2.0.53\n   Lease : 10.2.0.99\n  10.2.0.98\n";
  auto info = fromIPConfig(text, "10.2.0.7");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Gateway, "10.2.0.2");
  EXPECT_EQ(info->PossibleGateways, (Strings{"10.2.0.1", "10.2.0.2"}));
  EXPECT_EQ(info->DNSServers, Strings{"10.2.0.53"});
}

TEST(PowerShell, ArgumentsAreExactAndCarryTheAddress) {
  auto args = powerShellArgs("192.168.1.20");
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ((Strings{args.begin(), args.begin() + 5}),
            (Strings{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command"}));
  // Exit code 2 signals that no configuration holds the address. The @( ) wrappers keep a single
  // value a JSON list, which the decoder needs: it refuses a bare string for Gateways. The pattern
  // lets only dotted IPv4 servers through.
  EXPECT_EQ(args[5],
            "$ip='192.168.1.20'; $c=Get-NetIPConfiguration | Where-Object "
            "{$_.IPv4Address.IPAddress -eq $ip} | Select-Object -First 1; if($null -eq $c){exit "
            "2}; [pscustomobject]@{Gateways=@($c.IPv4DefaultGateway.NextHop);DNS=@($c.DNSServer."
            "ServerAddresses|Where-Object {$_ -match '^\\d+\\.\\d+\\.\\d+\\.\\d+$'})}|ConvertTo-"
            "Json -Compress");
}

TEST(PowerShell, DecodesAnswers) {
  struct Case {
    const char* out;
    const char* gateway;
    Strings possible;
    Strings dns;
  } cases[] = {
      {"{\"Gateways\":[\" 192.168.1.1 \"],\"DNS\":[\"192.168.1.1\",\"1.1.1.1\"]}\r\n",
       "192.168.1.1",
       {" 192.168.1.1 "},
       {"192.168.1.1", "1.1.1.1"}},
      {"{\"gateways\":[],\"dns\":[\"10.0.0.53\"]}", "", {}, {"10.0.0.53"}},
      {"{\"Gateways\":[null,\"10.0.0.1\"],\"DNS\":[]}", "", {"", "10.0.0.1"}, {}},
      {"{\"DNS\":[\"10.0.0.53\"],\"Other\":{\"x\":1}}", "", {}, {"10.0.0.53"}},
  };
  for (const auto& c : cases) {
    auto [info, err] = fromPowerShell(c.out, base::Error());
    EXPECT_FALSE(err) << c.out << ": " << err.message();
    EXPECT_EQ(info.Gateway, c.gateway) << c.out;
    EXPECT_EQ(info.PossibleGateways, c.possible) << c.out;
    EXPECT_EQ(info.DNSServers, c.dns) << c.out;
    EXPECT_EQ(info.RawDiscovery, c.out);
  }
}

TEST(PowerShell, CommandAndDecodingFailuresKeepOnlyTheOutput) {
  auto [info, err] = fromPowerShell("", base::Error("exit status 2"));
  EXPECT_EQ(err.message(), "PowerShell network discovery: exit status 2");
  // The whole record equals a default one because the output, the only thing kept on failure, was
  // empty too.
  EXPECT_EQ(info, model::NetworkInfo{});
  // In turn: text ahead of the JSON, JSON cut short, and a string where a list is expected. Each
  // is an error, yet the output stays in RawDiscovery.
  for (const char* bad : {"WARNING: module not loaded\r\n{\"Gateways\":[]}",
                          "{\"Gateways\":", "{\"Gateways\":\"10.0.0.1\"}"}) {
    auto [i2, e2] = fromPowerShell(bad, base::Error());
    EXPECT_TRUE(e2) << bad;
    EXPECT_EQ(i2.RawDiscovery, bad);
    EXPECT_TRUE(i2.Gateway.empty());
  }
}

// The Windows tools are faked here: they cannot exist on this host.
struct FakeTools {
  // Keyed by tool name. A tool without an entry answers with a default Output, as operator[]
  // creates one.
  std::map<std::string, winexec::Output> outputs;
  // Each call is recorded as the tool and its first argument only, such as "powershell.exe
  // -NoProfile".
  std::vector<std::string> calls;
  ToolRunner Runner() {
    // The runner captures this, so the FakeTools object must outlive it.
    return [this](const std::string& tool, const Strings& args) {
      calls.push_back(tool + (args.empty() ? "" : " " + args[0]));
      return outputs[tool];
    };
  }
};

TEST(DiscoverWithTools, IPConfigFirstThenPowerShell) {
  FakeTools tools;
  tools.outputs["ipconfig.exe"] = {Fixture("ipconfig_wifi.txt"), {}};
  auto [info, err] = discoverWithTools("192.168.1.20", tools.Runner());
  EXPECT_FALSE(err);
  EXPECT_EQ(info.Gateway, "192.168.1.1");
  // A gateway found by ipconfig ends the search; PowerShell is not started.
  EXPECT_EQ(tools.calls, Strings{"ipconfig.exe /all"});

  // A qualifying block without a gateway falls through to PowerShell, whose
  // empty gateway list is still a success.
  FakeTools t2;
  t2.outputs["ipconfig.exe"] = {"adapter\n IPv4 : 10.9.9.9\n Default Gateway . . :\n", {}};
  t2.outputs["powershell.exe"] = {"{\"Gateways\":[],\"DNS\":[\"10.9.9.53\"]}", {}};
  auto [i2, e2] = discoverWithTools("10.9.9.9", t2.Runner());
  EXPECT_FALSE(e2);
  EXPECT_EQ(i2.Gateway, "");
  EXPECT_EQ(i2.DNSServers, Strings{"10.9.9.53"});
  EXPECT_EQ(t2.calls, (Strings{"ipconfig.exe /all", "powershell.exe -NoProfile"}));

  // A failing ipconfig is not surfaced; PowerShell's failure is.
  FakeTools t3;
  t3.outputs["ipconfig.exe"] = {"", base::Error("exit status 1")};
  t3.outputs["powershell.exe"] = {"", base::Error("exit status 2")};
  auto [i3, e3] = discoverWithTools("10.9.9.9", t3.Runner());
  EXPECT_EQ(e3.message(), "PowerShell network discovery: exit status 2");
}

// The address is placed inside a single-quoted PowerShell string, where a quote in it would end
// the literal and run the rest as commands. The empty call list shows that the refusal comes
// before either tool starts.
TEST(DiscoverWithTools, RefusesAnAddressThatIsNotADottedQuad) {
  FakeTools tools;
  auto [info, err] = discoverWithTools("1.2.3.4'; Remove-Item x; '", tools.Runner());
  EXPECT_TRUE(err);
  EXPECT_TRUE(tools.calls.empty());
}

TEST(SelectAdapter, MatchesTheWholeAddressBeforeTheSlash) {
  std::vector<InterfaceCandidate> c = {
      {"lo", 1, {"127.0.0.1/8"}},
      {"Ethernet", 4, {"10.0.0.12/24", "fe80::1/64"}},
      {"Wi-Fi", 7, {"10.0.0.1/24"}},
  };
  EXPECT_EQ(SelectAdapter(c, "10.0.0.1"), (std::pair<std::string, int64_t>{"Wi-Fi", 7}));
  EXPECT_EQ(SelectAdapter(c, "10.0.0.12"), (std::pair<std::string, int64_t>{"Ethernet", 4}));
  EXPECT_EQ(SelectAdapter(c, "10.0.0.9"), (std::pair<std::string, int64_t>{"", 0}));
}

TEST(LinuxSources, RouteTableGatewaysOfTheInterfaceByMetric) {
  std::string table = Fixture("proc_net_route.txt");
  // The order follows the metric, lowest first, so the .254 gateway leads and becomes Gateway in
  // the next test.
  EXPECT_EQ(gatewaysFromRouteTable(table, "wlan0"), (Strings{"192.168.1.254", "192.168.1.1"}));
  EXPECT_EQ(gatewaysFromRouteTable(table, "eth0"), Strings{"10.0.0.254"});
  EXPECT_TRUE(gatewaysFromRouteTable(table, "eth9").empty());
  EXPECT_TRUE(gatewaysFromRouteTable("", "eth0").empty());
}

TEST(LinuxSources, LocalStubIsReplacedByItsUpstreamServers) {
  std::string dir = std::getenv("KV_TESTDATA");
  LinuxSources src{dir + "/proc_net_route.txt", dir + "/resolv_stub.conf",
                   dir + "/resolv_upstream.conf"};
  auto [info, err] = discoverFromFiles("wlan0", src);
  EXPECT_FALSE(err);
  EXPECT_EQ(info.Gateway, "192.168.1.254");
  EXPECT_EQ(info.DNSServers, (Strings{"192.168.1.1", "9.9.9.9"}));
  // Each text in RawDiscovery follows a "# path" line, so the stub's file and its upstream file
  // can be told apart.
  EXPECT_NE(info.RawDiscovery.find("# " + src.ResolvConf + "\n# managed"), std::string::npos);
  EXPECT_NE(info.RawDiscovery.find("# " + src.StubUpstream + "\nnameserver 192.168.1.1"),
            std::string::npos);
  EXPECT_NE(info.RawDiscovery.find("wlan0\t00000000"), std::string::npos);

  // Without the stub's file the loopback server is what there is.
  src.StubUpstream = dir + "/missing.conf";
  EXPECT_EQ(discoverFromFiles("wlan0", src).first.DNSServers, Strings{"127.0.0.53"});
  // A missing route table is an error, whereas the missing upstream file above only left the
  // loopback server in place.
  src.RouteTable = dir + "/missing";
  EXPECT_TRUE(discoverFromFiles("wlan0", src).second);
}

TEST(Discover, FindsThisHostsOutboundAdapter) {
  auto [info, err] = Discover(base::Context::Background());
  // Any error from Discover skips the test, so the checks below hold only for hosts where
  // discovery succeeds.
  if (err) GTEST_SKIP() << "no IPv4 route here: " << err.message();
  EXPECT_FALSE(info.LocalIPv4.empty());
  EXPECT_FALSE(info.AdapterName.empty());
  EXPECT_GT(info.AdapterIndex, 0);
  EXPECT_FALSE(info.RawDiscovery.empty());
}

}  // namespace
}  // namespace kestrovan::gateway
