// The adapter byte counters a run samples before and around its
// measurements, behind an interface so runs can be tested without an
// adapter.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "model/records.h"

namespace kestrovan::networkinventory {

class LocalTrafficProvider {
 public:
  virtual ~LocalTrafficProvider() = default;
  // Two readings `window` apart and the rates between them.
  virtual base::Result<model::LocalTrafficSample> Sample(const base::Context& ctx,
                                                         const std::string& adapter,
                                                         base::Duration window) = 0;
  // One reading of the adapter's counters.
  virtual base::Result<model::InterfaceCounterSnapshot> Snapshot(const base::Context& ctx,
                                                                 const std::string& adapter) = 0;
};

}  // namespace kestrovan::networkinventory
