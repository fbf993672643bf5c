// ICMP echo towards an IPv4 host: counted series (the gateway ping) and
// timed series (loaded-latency phases), one sample per request.
//
// Threads: Run and RunFor block the caller. Each attempt runs its blocking
// system call on a short-lived thread of its own behind a hard deadline; a
// call that outlives its waiter finishes alone and its sample is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "model/records.h"

namespace kestrovan::ping {

// At most `count` attempts 250 ms apart; shorter when the context ends.
// A target that cannot be resolved gives `count` failed samples.
std::vector<model::PingSample> Run(const base::Context& ctx, const std::string& target, int count,
                                   base::Duration timeout);

// Attempts 250 ms apart until `phase` has passed (or the context ends).
std::vector<model::PingSample> RunFor(const base::Context& ctx, const std::string& target,
                                      base::Duration phase, base::Duration timeout);

// ---- steps ----

// The IPv4 dotted text to ping for an address or host name.
base::Result<std::string> resolveTarget(const base::Context& ctx, const std::string& target);

// `count` (at least 1) failed samples numbered from 1, all carrying `err`.
std::vector<model::PingSample> failedSamples(const std::string& target, int count,
                                             const base::Error& err);

// One echo by the system, blocking for at most about `timeout`.
using NativePing =
    std::function<model::PingSample(const std::string& ipv4, int64_t seq, base::Duration timeout)>;
model::PingSample nativePingOnce(const std::string& ipv4, int64_t seq, base::Duration timeout);

// One attempt guarded by a hard deadline of the clamped timeout (1 ms to
// 60 s) plus 250 ms; `native` defaults to nativePingOnce.
model::PingSample pingOnce(const base::Context& ctx, const std::string& ipv4, int64_t seq,
                           base::Duration timeout, const NativePing& native = nullptr);

// The dotted text of an IPv4 address, also when written as an IPv4-mapped
// IPv6 address ("::ffff:192.0.2.1"); empty for anything else.
std::string ipv4Text(const std::string& text);

// The text of a successful native reply.
std::string replyRaw(const std::string& ipv4, int64_t rtt_ms, int64_t ttl);

}  // namespace kestrovan::ping
