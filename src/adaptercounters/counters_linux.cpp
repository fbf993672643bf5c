// Linux half: the kernel keeps per-interface byte totals under
// /sys/class/net/<adapter>/statistics; reading them starts no process.
#include "adaptercounters/counters_internal.h"

namespace kestrovan::adaptercounters {

base::Result<counters> readCounters(const base::Context& ctx, const std::string& adapter) {
  // Like a cancelled command on Windows, an ended context reads nothing.
  if (base::Error err = ctx.Err()) return err;
  return readSysfsCounters("/sys/class/net", adapter);
}

}  // namespace kestrovan::adaptercounters
