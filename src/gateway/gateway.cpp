/*
 * Works out the default gateway, DNS servers and adapter that belong to the machine's outbound
 * IPv4 address. Discover obtains that address, passes it to discoverPlatform and then matches it
 * to an adapter. Two ways of gathering the rest are here: discoverWithTools parses ipconfig output
 * and falls back to PowerShell, while discoverFromFiles reads the Linux routing table and resolver
 * files. The parsers work on plain text, and the tools are run through a callback, so both ways
 * can be driven with prepared input. The raw text is kept in RawDiscovery beside the parsed
 * values.
 */
#include "gateway/gateway.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "base/files.h"
#include "base/format.h"
#include "base/record.h"
#include "gateway/gateway_internal.h"

namespace kestrovan::gateway {
namespace {

// A dotted quad between word boundaries (octets above 255 match too). The
// tools write in the console's code page, so the pattern reads bytes.
const RE2& ipv4RE() {
  static const RE2 re = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    // The outer parentheses are the one capture group, which PartialMatch copies into its
    // argument; the repeated inner group does not capture.
    return RE2(R"((\b(?:\d{1,3}\.){3}\d{1,3}\b))", o);
  }();
  return re;
}

std::optional<std::string> FirstIPv4(std::string_view text) {
  re2::StringPiece in(text.data(), text.size());
  std::string m;
  if (RE2::PartialMatch(in, ipv4RE(), &m)) return m;
  return std::nullopt;
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

// The search resumes after the inserted text, so a replacement is not itself replaced. `from` must
// not be empty, or the loop would never end.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

// Empty parts are kept, and text without the separator comes back as a single part. `sep` must not
// be empty.
std::vector<std::string> Split(const std::string& s, std::string_view sep) {
  std::vector<std::string> parts;
  size_t start = 0, pos;
  while ((pos = s.find(sep, start)) != std::string::npos) {
    parts.push_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
  parts.push_back(s.substr(start));
  return parts;
}

// Accepts digits and exactly three dots, with no check on the octets' range. A quote, space or
// letter fails, which the script built in powerShellArgs depends on.
bool IsDottedQuadText(const std::string& s) {
  int dots = 0;
  for (char c : s) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3 && !s.empty();
}

// The PowerShell query's answer.
struct PowerShellAnswer {
  std::vector<std::string> Gateways;
  std::vector<std::string> DNS;
  // These keys must match the property names that the script in powerShellArgs puts in its JSON.
  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("Gateways", &PowerShellAnswer::Gateways),
                           F("DNS", &PowerShellAnswer::DNS));
  }
};

}  // namespace

std::pair<std::string, int64_t> SelectAdapter(const std::vector<InterfaceCandidate>& candidates,
                                              const std::string& local_ip) {
  std::string prefix = local_ip + "/";
  for (const auto& c : candidates) {
    for (const auto& a : c.Addresses) {
      if (a.compare(0, prefix.size(), prefix) == 0) return {c.Name, c.Index};
    }
  }
  return {"", 0};
}

// Looks for the blank-line-separated block that mentions the local address and reads its labelled
// lines. The labels are the English ones, so output in another language gives nullopt and leaves
// the answer to PowerShell.
std::optional<model::NetworkInfo> fromIPConfig(const std::string& output,
                                               const std::string& local_ip) {
  model::NetworkInfo info;
  std::string text = ReplaceAll(output, "\r\n", "\n");
  for (const auto& block : Split(text, "\n\n")) {
    // An empty address would be found in every block, so it is ruled out first.
    if (local_ip.empty() || block.find(local_ip) == std::string::npos) continue;
    bool collect_dns = false;
    for (const auto& line : Split(block, "\n")) {
      if (line.find("Default Gateway") != std::string::npos) {
        if (auto ip = FirstIPv4(line)) {
          info.Gateway = *ip;
          info.PossibleGateways.push_back(*ip);
        }
        collect_dns = false;
      } else if (line.find("DNS Servers") != std::string::npos) {
        if (auto ip = FirstIPv4(line)) info.DNSServers.push_back(*ip);
        // Further servers follow on lines of their own without a label, so the state carries over
        // to the next line.
        collect_dns = true;
      } else if (collect_dns) {
        auto ip = FirstIPv4(Trim(line));
        // A colon marks a new labelled setting, whose address must not be taken for another DNS
        // server.
        if (ip && line.find(':') == std::string::npos) {
          info.DNSServers.push_back(*ip);
        } else {
          collect_dns = false;
        }
      } else {
        collect_dns = false;
      }
    }
    if (!info.Gateway.empty()) {
      info.RawDiscovery = output;
      return info;
    }
  }
  return std::nullopt;
}

// The address goes between single quotes unescaped, so callers must check it first, as
// discoverWithTools does. The @(...) wrappers keep a single gateway or server a JSON array, which
// the list fields of PowerShellAnswer expect.
std::vector<std::string> powerShellArgs(const std::string& local_ip) {
  std::string script =
      "$ip='" + local_ip +
      "'; $c=Get-NetIPConfiguration | Where-Object {$_.IPv4Address.IPAddress -eq $ip} | "
      "Select-Object -First 1; if($null -eq $c){exit 2}; "
      "[pscustomobject]@{Gateways=@($c.IPv4DefaultGateway.NextHop);DNS=@($c.DNSServer."
      "ServerAddresses|Where-Object {$_ -match '^\\d+\\.\\d+\\.\\d+\\.\\d+$'})}|ConvertTo-Json "
      "-Compress";
  return {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command", script};
}

std::pair<model::NetworkInfo, base::Error> fromPowerShell(const std::string& output,
                                                          const base::Error& run_err) {
  model::NetworkInfo info;
  // Stored before any check, so the error returns carry the output too and Discover can pass it
  // on.
  info.RawDiscovery = output;
  if (run_err) return {info, base::Errorf("PowerShell network discovery: %w", run_err)};
  PowerShellAnswer answer;
  if (auto err = base::json::Unmarshal(output, &answer)) return {info, err};
  info.PossibleGateways = answer.Gateways;
  if (!answer.Gateways.empty()) info.Gateway = Trim(answer.Gateways.front());
  info.DNSServers = answer.DNS;
  return {info, base::Error()};
}

std::pair<model::NetworkInfo, base::Error> discoverWithTools(const std::string& local_ip,
                                                             const ToolRunner& run) {
  // The address is spliced into a PowerShell script: only a dotted quad may go there.
  if (!IsDottedQuadText(local_ip)) {
    return {model::NetworkInfo{},
            base::Errorf(base::ErrorKind::kInvalidInput,
                         "PowerShell network discovery: invalid local address %q", local_ip)};
  }
  auto ipconfig = run("ipconfig.exe", {"/all"});
  // PowerShell runs only when ipconfig failed or its text gave no gateway for this address.
  if (!ipconfig.Err) {
    if (auto info = fromIPConfig(ipconfig.Text, local_ip)) return {*info, base::Error()};
  }
  auto ps = run("powershell.exe", powerShellArgs(local_ip));
  return fromPowerShell(ps.Text, ps.Err);
}

// Picks the default routes from the kernel's table, optionally for one interface, and returns
// their gateways with the lowest metric first and without repeats.
std::vector<std::string> gatewaysFromRouteTable(const std::string& text, const std::string& iface) {
  struct Route {
    long metric;
    std::string gw;
  };
  std::vector<Route> routes;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // heading
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string name, dest, gw, flags, refcnt, use, metric, mask;
    if (!(f >> name >> dest >> gw >> flags >> refcnt >> use >> metric >> mask)) continue;
    if (!iface.empty() && name != iface) continue;
    char* end = nullptr;
    unsigned long fl = std::strtoul(flags.c_str(), &end, 16);
    // A default route has zero destination and mask; the two flag bits say that it is up and goes
    // through a gateway. Flags 0003 pass, 0001 does not.
    if (dest != "00000000" || mask != "00000000" || !(fl & 0x1) || !(fl & 0x2)) continue;
    // For example, 0101A8C0 has C0 as its lowest byte, then A8, 01 and 01, which gives
    // 192.168.1.1.
    unsigned long v = std::strtoul(gw.c_str(), &end, 16);
    if (*end != '\0' || gw.size() != 8 || v == 0) continue;
    // The kernel prints the address as a host-order number of a
    // network-order value: the first octet is the lowest byte.
    std::string ip =
        base::Format("%d.%d.%d.%d", static_cast<int>(v & 0xff), static_cast<int>((v >> 8) & 0xff),
                     static_cast<int>((v >> 16) & 0xff), static_cast<int>((v >> 24) & 0xff));
    routes.push_back({std::strtol(metric.c_str(), nullptr, 10), ip});
  }
  // Stable, so routes of equal metric keep the table's order; the first one becomes the chosen
  // gateway in discoverFromFiles.
  std::stable_sort(routes.begin(), routes.end(),
                   [](const Route& a, const Route& b) { return a.metric < b.metric; });
  std::vector<std::string> out;
  for (const auto& r : routes) {
    if (std::find(out.begin(), out.end(), r.gw) == out.end()) out.push_back(r.gw);
  }
  return out;
}

std::vector<std::string> nameServersFromResolvConf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Cuts off a comment; without one, find_first_of gives npos and the whole line stays.
    line = line.substr(0, line.find_first_of("#;"));
    std::istringstream f(line);
    std::string key, value;
    if (!(f >> key >> value) || key != "nameserver") continue;
    // IPv6 servers fail the dotted-quad check and are left out; a repeated server keeps its first
    // place.
    if (IsDottedQuadText(value) && std::find(out.begin(), out.end(), value) == out.end()) {
      out.push_back(value);
    }
  }
  return out;
}

// Only an unreadable routing table is an error. The resolver files are optional, and a table
// without a default route leaves the gateway empty.
std::pair<model::NetworkInfo, base::Error> discoverFromFiles(const std::string& iface,
                                                             const LinuxSources& src) {
  model::NetworkInfo info;
  auto route = base::ReadFile(src.RouteTable);
  if (!route.ok()) return {info, base::Errorf("read routing table: %w", route.error())};
  info.RawDiscovery = "# " + src.RouteTable + "\n" + route.value();
  info.PossibleGateways = gatewaysFromRouteTable(route.value(), iface);
  if (!info.PossibleGateways.empty()) info.Gateway = info.PossibleGateways.front();

  auto resolv = base::ReadFile(src.ResolvConf);
  if (resolv.ok()) {
    info.RawDiscovery += "\n# " + src.ResolvConf + "\n" + resolv.value();
    info.DNSServers = nameServersFromResolvConf(resolv.value());
  }
  // A local stub (127.0.0.53 and the like) says nothing about the line:
  // report the servers it forwards to when they are known.
  bool only_loopback = std::all_of(info.DNSServers.begin(), info.DNSServers.end(),
                                   [](const std::string& s) { return s.rfind("127.", 0) == 0; });
  // all_of is true for an empty list, so the upstream file is also consulted when no server was
  // found at all.
  if (only_loopback && !src.StubUpstream.empty()) {
    auto upstream = base::ReadFile(src.StubUpstream);
    if (upstream.ok()) {
      auto servers = nameServersFromResolvConf(upstream.value());
      servers.erase(std::remove_if(servers.begin(), servers.end(),
                                   [](const std::string& s) { return s.rfind("127.", 0) == 0; }),
                    servers.end());
      info.RawDiscovery += "\n# " + src.StubUpstream + "\n" + upstream.value();
      // Replaces the list only when a non-loopback server remains, so otherwise the stub's address
      // is still reported.
      if (!servers.empty()) info.DNSServers = servers;
    }
  }
  return {info, base::Error()};
}

std::pair<model::NetworkInfo, base::Error> Discover(const base::Context& ctx) {
  auto ip = outboundIPv4();
  if (!ip.ok())
    return {model::NetworkInfo{}, base::Errorf("determine outbound IPv4: %w", ip.error())};
  auto [info, err] = discoverPlatform(ctx, ip.value());
  if (err) {
    // On failure only the raw text goes back, so partly filled fields cannot pass for a result.
    model::NetworkInfo failed;
    failed.RawDiscovery = info.RawDiscovery;
    return {failed, err};
  }
  info.LocalIPv4 = ip.value();
  // An address that no listed adapter holds leaves the name empty and the index 0, which is not
  // treated as an error.
  auto [name, index] = SelectAdapter(listInterfaces(), info.LocalIPv4);
  info.AdapterName = name;
  info.AdapterIndex = index;
  return {info, base::Error()};
}

}  // namespace kestrovan::gateway
