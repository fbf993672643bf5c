/*
 * Opens the log named by the configuration and writes one "request" entry to it for each record
 * passed in.
 */
#include "access_log.h"

#include <cmath>

#include "base/format.h"

namespace kestrovan::probe {

base::Result<std::unique_ptr<base::Logger>> OpenAccessLog(const std::string& where) {
  if (where == "-") return std::make_unique<base::Logger>(1);
  auto l = base::Logger::Open(where);
  if (!l.ok()) return base::Errorf("accessLog: %v", l.error());
  return std::move(l.value());
}

void LogAccess(base::Logger& log, const AccessRecord& r) {
  // Shortens a copy, so the caller's record keeps the full target.
  std::string path = r.target.size() > 256 ? r.target.substr(0, 256) : r.target;
  // The duration is rounded to microseconds: 12.34567 becomes 12346 after scaling and is logged as
  // 12.346.
  log.Info("request", {{"remote", r.remote},
                       {"tls", r.tls},
                       {"method", r.method},
                       {"path", path},
                       {"status", r.status},
                       {"bytes_in", r.bytes_in},
                       {"bytes_out", r.bytes_out},
                       {"duration_ms", std::round(r.duration_ms * 1000.0) / 1000.0}});
}

}  // namespace kestrovan::probe
