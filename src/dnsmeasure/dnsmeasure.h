// One timed name lookup against one resolver: the system's own, or a DNS
// server asked directly with a hand-built UDP query for an A record. Keeps
// no state between calls; safe from several threads at once.
#pragma once

#include <string>

#include "base/context.h"
#include "base/time.h"
#include "model/records.h"

namespace kestrovan::dnsmeasure {

// Server "system" asks the system resolver; anything else is HOST:PORT of a
// DNS server. Failures are in the record's Error, among them replies that
// give no address: an empty Error means addresses came back.
model::DNSMeasurement Measure(const base::Context& ctx, const model::DNSTarget& target,
                              base::Duration timeout, const std::string& name);

}  // namespace kestrovan::dnsmeasure
