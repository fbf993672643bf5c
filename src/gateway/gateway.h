// Network discovery: which local IPv4 address and adapter carry traffic to
// the internet, and the default gateway and DNS servers of that adapter.
// Runs on the calling thread; child processes (Windows) are bounded by the
// caller's context. Holds no state besides compiled patterns, so several
// discoveries may run at once.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "model/report.h"

namespace kestrovan::gateway {

// One network interface as the system lists it.
struct InterfaceCandidate {
  std::string Name;
  int64_t Index = 0;
  std::vector<std::string> Addresses;  // "192.168.1.20/24"
};

// Fills AdapterName, AdapterIndex, LocalIPv4, Gateway, PossibleGateways,
// DNSServers and RawDiscovery. On failure the record holds at most
// RawDiscovery; callers put the error's text into Error.
std::pair<model::NetworkInfo, base::Error> Discover(const base::Context& ctx);

// The name and index of the first candidate holding `local_ip` in prefix
// form ("" and 0 when none does).
std::pair<std::string, int64_t> SelectAdapter(const std::vector<InterfaceCandidate>& candidates,
                                              const std::string& local_ip);

}  // namespace kestrovan::gateway
