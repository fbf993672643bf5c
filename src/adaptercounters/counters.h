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
#include <memory>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "model/records.h"

namespace kestrovan::adaptercounters {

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

// Joins two snapshots into a sample; an error in either carries over and
// leaves the rates 0.
model::LocalTrafficSample SampleFromSnapshots(const model::InterfaceCounterSnapshot& a,
                                              const model::InterfaceCounterSnapshot& b);

// Receive and transmit rates in Mbps between two counter pairs `d` apart.
// A counter that went down (reset or wrap) counts as no traffic; a zero or
// negative interval gives 0.
std::pair<double, double> CalculateRates(uint64_t rx0, uint64_t rx1, uint64_t tx0, uint64_t tx1,
                                         base::Duration d);

}  // namespace kestrovan::adaptercounters
