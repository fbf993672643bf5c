// For the ping package's own files and tests: the steps of an echo series.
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

// RunFor with the attempts made by `native`.
std::vector<model::PingSample> runFor(const base::Context& ctx, const std::string& target,
                                      base::Duration phase, base::Duration timeout,
                                      const NativePing& native);
// The text of a successful native reply.
std::string replyRaw(const std::string& ipv4, int64_t rtt_ms, int64_t ttl);

}  // namespace kestrovan::ping
