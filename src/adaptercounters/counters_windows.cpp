// Windows half: PowerShell's adapter statistics for the named adapter, and
// netstat's Ethernet totals when PowerShell fails. Both run hidden through
// winexec, bound to the caller's context, collecting standard output only.
#include "adaptercounters/counters_internal.h"
#include "winexec/command.h"

namespace kestrovan::adaptercounters {

base::Result<counters> readCounters(const base::Context& ctx, const std::string& adapter) {
  return readCountersWithTools(
      adapter, [&ctx](const std::string& tool, const std::vector<std::string>& args) {
        return winexec::CommandContext(ctx, tool, args).StdoutOnly();
      });
}

}  // namespace kestrovan::adaptercounters
