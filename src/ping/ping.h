// ICMP echo towards an IPv4 host: counted series (the gateway ping) and
// timed series (loaded-latency phases), one sample per request.
//
// Threads: Run and RunFor block the caller. Each attempt runs its blocking
// system call on a short-lived thread of its own behind a hard deadline; a
// call that outlives its waiter finishes alone and its sample is dropped.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/time.h"
#include "model/records.h"

namespace kestrovan::ping {

// At most `count` attempts 250 ms apart; shorter when the context ends.
// A target that cannot be resolved gives `count` failed samples. An attempt
// this process was not permitted to make (model::kErrorNotPermitted) ends
// the series: the next ones would be refused alike.
std::vector<model::PingSample> Run(const base::Context& ctx, const std::string& target, int count,
                                   base::Duration timeout);

// Attempts 250 ms apart until `phase` has passed (or the context ends).
// After an attempt that was not permitted no more are made, but the series
// still lasts its phase: a load running beside it keeps its time.
std::vector<model::PingSample> RunFor(const base::Context& ctx, const std::string& target,
                                      base::Duration phase, base::Duration timeout);

// The one change that lets this program send echo requests, for samples
// of kind model::kErrorNotPermitted; names the program's own path.
std::string NotPermittedRemedy();

// The dotted text of an IPv4 address, also when written as an IPv4-mapped
// IPv6 address ("::ffff:192.0.2.1"); empty for anything else.
std::string IPv4Text(const std::string& text);

}  // namespace kestrovan::ping
