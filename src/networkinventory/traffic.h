// The adapter byte counters a run samples before and around its
// measurements, behind an interface so runs can be tested without an
// adapter, and the arithmetic that turns two readings into rates.
//
// Where the counters come from is per platform: on Windows PowerShell's
// adapter statistics for the named adapter, with netstat's Ethernet totals
// as the fallback; on Linux the kernel's per-interface statistics.
//
// Sample and Snapshot block the calling thread (Sample for its whole
// window, which the context can cut short). The provider keeps no state,
// so several samples may run at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/record.h"
#include "base/time.h"
#include "model/records.h"
#include "winexec/command.h"

namespace kestrovan::networkinventory {

// Both operations return their record together with the error: the record
// is filled as far as the readings got (its Error text set where the
// failure belongs to the measurement), so callers may store it either way.
class LocalTrafficProvider {
 public:
  virtual ~LocalTrafficProvider() = default;
  // Two readings `window` apart and the rates between them.
  virtual std::pair<model::LocalTrafficSample, base::Error> Sample(const base::Context& ctx,
                                                                   const std::string& adapter,
                                                                   base::Duration window) = 0;
  // One reading of the adapter's counters.
  virtual std::pair<model::InterfaceCounterSnapshot, base::Error> Snapshot(
      const base::Context& ctx, const std::string& adapter) = 0;
};

// The provider for the platform the program runs on.
std::shared_ptr<LocalTrafficProvider> NewPlatformProvider();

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

// Joins two snapshots into a sample; an error in either carries over and
// leaves the rates 0.
model::LocalTrafficSample SampleFromSnapshots(const model::InterfaceCounterSnapshot& a,
                                              const model::InterfaceCounterSnapshot& b);

// Receive and transmit rates in Mbps between two counter pairs `d` apart.
// A counter that went down (reset or wrap) counts as no traffic; a zero or
// negative interval gives 0.
std::pair<double, double> CalculateRates(uint64_t rx0, uint64_t rx1, uint64_t tx0, uint64_t tx1,
                                         base::Duration d);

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

}  // namespace kestrovan::networkinventory
