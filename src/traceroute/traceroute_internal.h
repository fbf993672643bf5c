// For the traceroute package's own files and tests: the steps of a trace.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/time.h"
#include "model/records.h"
#include "winexec/command.h"

namespace kestrovan::traceroute {

// The tracer's output and error (per platform): tracert on Windows, the
// native tracer here.
winexec::Output runPlatform(const base::Context& ctx, const std::string& target, int max_hops,
                            base::Duration timeout);

// tracert's arguments: no name lookups, at most `max_hops`, `timeout` per reply.
std::vector<std::string> tracertArgs(const std::string& target, int max_hops,
                                     base::Duration timeout);

// Whether `target` may be handed to a tracer: a host name or an address,
// never something a tool could read as an option.
bool validTarget(const std::string& target);

// The hop lines of tracert-style output, in order.
std::vector<model::TraceHop> parseHops(const std::string& raw);

// Each place where the median latency rises by 50 ms or more from one
// answering hop to the next.
std::vector<model::TraceIncrease> majorIncreases(const std::vector<model::TraceHop>& hops);

// The native tracer: UDP probes with rising TTL, three per hop, all sent at
// once; answers come through each socket's error queue (no privilege
// needed). Probe i goes to port base_port + i. Prints tracert's layout.
winexec::Output nativeTrace(const base::Context& ctx, const std::string& target, int max_hops,
                            base::Duration timeout, int base_port = 33434);

}  // namespace kestrovan::traceroute
