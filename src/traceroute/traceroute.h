// The path to a host: the system's tracer runs, its text output (tracert's
// layout on every platform) is parsed into hops, the hops are named by
// reverse lookup and large latency jumps are marked. Runs on the calling
// thread; the context bounds the whole trace.
#pragma once

#include <string>

#include "base/context.h"
#include "base/time.h"
#include "model/records.h"

namespace kestrovan::traceroute {

// Never fails as a call: failures are in the record's Error. The caller
// fills TargetID.
model::TraceResult Run(const base::Context& ctx, const std::string& target, int max_hops,
                       base::Duration timeout);

}  // namespace kestrovan::traceroute
