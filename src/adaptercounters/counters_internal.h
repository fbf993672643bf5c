// For the adaptercounters package's own files and tests: the counter sources.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/record.h"
#include "base/time.h"
#include "model/records.h"
#include "winexec/command.h"

namespace kestrovan::adaptercounters {

// One pair of counters as a source reports them.
struct counters {
  uint64_t Received = 0;
  uint64_t Sent = 0;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("ReceivedBytes", &counters::Received),
                           F("SentBytes", &counters::Sent));
  }
  bool operator==(const counters&) const = default;
};

// The Ethernet byte totals of `netstat -e` output (the first three-field
// line starting with "Bytes").
base::Result<counters> ParseNetstatCounters(std::string_view text);

// ---- the Windows sources, pure so they can be checked anywhere ----

// Runs a system tool and collects its standard output.
using ToolRunner =
    std::function<winexec::Output(const std::string& tool, const std::vector<std::string>& args)>;

// `name` as the body of a single-quoted PowerShell string.
std::string powerShellQuote(const std::string& name);
// The six arguments of the adapter-statistics query for `adapter`.
std::vector<std::string> powerShellArgs(const std::string& adapter);
// Decodes the query's output: one JSON object with ReceivedBytes and SentBytes.
base::Result<counters> parsePowerShellCounters(std::string_view output);
// PowerShell first; netstat's Ethernet totals when PowerShell fails.
base::Result<counters> readCountersWithTools(const std::string& adapter, const ToolRunner& run);

// ---- the Linux source ----

// One counter file of /sys/class/net/<adapter>/statistics: a decimal number
// and a line end.
base::Result<uint64_t> parseCounterFile(std::string_view text);
// The counters of `adapter` under `root` (normally /sys/class/net).
base::Result<counters> readSysfsCounters(const std::string& root, const std::string& adapter);

// ---- the shared procedure ----

// Reads the counters of one adapter; per platform.
base::Result<counters> readCounters(const base::Context& ctx, const std::string& adapter);

using CounterReader =
    std::function<base::Result<counters>(const base::Context& ctx, const std::string& adapter)>;

// Sample and Snapshot over any counter source. The interval is measured on
// the monotonic clock from before the first reading to after the second, so
// a wall-clock step cannot distort the rates.
std::pair<model::LocalTrafficSample, base::Error> sampleWith(const CounterReader& read,
                                                             const base::Context& ctx,
                                                             const std::string& adapter,
                                                             base::Duration window);
std::pair<model::InterfaceCounterSnapshot, base::Error> snapshotWith(const CounterReader& read,
                                                                     const base::Context& ctx,
                                                                     const std::string& adapter);

}  // namespace kestrovan::adaptercounters
