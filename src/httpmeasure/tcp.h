// How long a TCP connection takes to open. Keeps no state between calls;
// safe from several threads at once. Runs on the calling thread.
#pragma once

#include <string>

#include "base/context.h"
#include "base/time.h"
#include "model/records.h"

namespace kestrovan::httpmeasure {

// Opens one connection to `target` ("host:port"; the host may be a name,
// resolved as part of the connect) within `timeout`, then closes it at once
// without sending anything. Failures are in the record's Error; the caller
// fills TargetID.
model::TCPMeasurement MeasureTCP(const base::Context& ctx, const std::string& target,
                                 base::Duration timeout);

}  // namespace kestrovan::httpmeasure
