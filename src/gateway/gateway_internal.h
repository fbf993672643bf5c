// For the gateway package's own files and tests: the discovery's steps and sources.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "gateway/gateway.h"
#include "model/report.h"
#include "winexec/command.h"

namespace kestrovan::gateway {

// ---- steps, per platform ----

// The local address the system would use towards the internet; nothing is sent.
base::Result<std::string> outboundIPv4();
// Gateway, PossibleGateways, DNSServers and RawDiscovery for the adapter
// carrying `local_ip`.
std::pair<model::NetworkInfo, base::Error> discoverPlatform(const base::Context& ctx,
                                                            const std::string& local_ip);
// Every interface with its addresses, in the order the system lists them.
std::vector<InterfaceCandidate> listInterfaces();

// ---- the Windows tool sources, pure so they can be checked anywhere ----

// Runs a system tool and collects standard output and standard error.
using ToolRunner =
    std::function<winexec::Output(const std::string& tool, const std::vector<std::string>& args)>;

// The ipconfig /all walk: the gateway and DNS servers of the first block
// naming `local_ip` that has a gateway; nullopt when none has.
std::optional<model::NetworkInfo> fromIPConfig(const std::string& output,
                                               const std::string& local_ip);
// The arguments of the PowerShell query for the configuration of `local_ip`.
std::vector<std::string> powerShellArgs(const std::string& local_ip);
// Decodes the PowerShell query's output; `run_err` is the command's error.
std::pair<model::NetworkInfo, base::Error> fromPowerShell(const std::string& output,
                                                          const base::Error& run_err);
// ipconfig first, then PowerShell, each run through `run`.
std::pair<model::NetworkInfo, base::Error> discoverWithTools(const std::string& local_ip,
                                                             const ToolRunner& run);

// ---- the Linux sources, pure ----

// Default-route gateways of `iface` from the text of /proc/net/route,
// lowest metric first.
std::vector<std::string> gatewaysFromRouteTable(const std::string& text, const std::string& iface);
// IPv4 name servers of a resolv.conf text, in order.
std::vector<std::string> nameServersFromResolvConf(const std::string& text);

// Where the Linux discovery reads the route table and resolver settings.
struct LinuxSources {
  std::string RouteTable = "/proc/net/route";
  std::string ResolvConf = "/etc/resolv.conf";
  // The upstream servers of a local stub resolver.
  std::string StubUpstream = "/run/systemd/resolve/resolv.conf";
};
// Gateways of `iface` and the DNS servers; RawDiscovery = the texts read.
std::pair<model::NetworkInfo, base::Error> discoverFromFiles(const std::string& iface,
                                                             const LinuxSources& src);

}  // namespace kestrovan::gateway
