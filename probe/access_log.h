// The access log: one JSON line per answered request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/log.h"

namespace kestrovan::probe {

// Opens the log a configuration names: "-" for standard output, otherwise a
// file appended to. Errors start with "accessLog: ".
base::Result<std::unique_ptr<base::Logger>> OpenAccessLog(const std::string& where);

struct AccessRecord {
  std::string remote;  // "ADDR:PORT" of the peer
  bool tls = false;
  std::string method;
  std::string target;  // as requested; cut to 256 bytes in the log
  int status = 0;
  int64_t bytes_in = 0;   // body bytes read
  int64_t bytes_out = 0;  // body bytes written
  double duration_ms = 0;
};

void LogAccess(base::Logger& log, const AccessRecord& r);

}  // namespace kestrovan::probe
