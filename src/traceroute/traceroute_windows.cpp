// Windows half: the system's tracert, run hidden through winexec.
#include "traceroute/traceroute_internal.h"

namespace kestrovan::traceroute {

winexec::Output runPlatform(const base::Context& ctx, const std::string& target, int max_hops,
                            base::Duration timeout) {
  return winexec::CommandContext(ctx, "tracert.exe", tracertArgs(target, max_hops, timeout))
      .Combined();
}

}  // namespace kestrovan::traceroute
