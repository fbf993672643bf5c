// The probe HTTP server (kestrovan-probe): the probe API that agents use to
// validate a controlled probe and to measure throughput against it.
//
//   GET  /v1/health, /v1/meta, /v1/capabilities   JSON records
//   GET  /v1/download/{100k,1m,5m,10m,25m,50m}   that many incompressible bytes
//   POST /v1/upload                               body counted and discarded
//
// Threads: Start launches the worker threads (Config::Threads) that run
// every connection; the public functions may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "config.h"

namespace kestrovan::probe {

inline constexpr const char* kVersion = "1.0.0";

class Server {
 public:
  // Binds, loads TLS material and starts serving. Errors name what failed
  // ("listen 0.0.0.0:80: permission denied", "tls.cert /x: ...").
  static base::Result<std::unique_ptr<Server>> Start(const Config& config);
  // Stops at once (without draining) if Shutdown was not called.
  ~Server();

  // The bound address ("127.0.0.1:43121"); the port is useful with port 0.
  std::string address() const;
  uint16_t port() const;

  // Maintenance makes health answer 503 so agents stop trusting the probe
  // while it is drained; every other endpoint keeps working.
  void SetMaintenance(bool on);

  // Stops accepting, lets requests in flight finish within the drain
  // timeout, closes idle connections, and returns when all workers ended.
  void Shutdown();

  int64_t active_connections() const;

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrovan::probe
