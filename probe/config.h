// The probe server's configuration file: who the probe is (the identity it
// reports), what it offers, where it listens, and the limits that protect it
// from misbehaving clients. JSON, camelCase keys; every key is optional
// except identity.probeId. Unknown keys are start-up errors, so a typo does
// not silently fall back to a default.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "probemodel/probemodel.h"

namespace kestrovan::probe {

// The download payloads of the protocol: name and size in bytes (decimal).
struct PayloadSize {
  const char* name;
  int64_t bytes;
};
inline constexpr PayloadSize kPayloadSizes[] = {{"100k", 100'000},   {"1m", 1'000'000},
                                                {"5m", 5'000'000},   {"10m", 10'000'000},
                                                {"25m", 25'000'000}, {"50m", 50'000'000}};

struct TLSConfig {
  std::string Cert;  // PEM certificate chain
  std::string Key;   // PEM private key

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("cert", &TLSConfig::Cert), F("key", &TLSConfig::Key));
  }
};

struct Limits {
  // A new connection must complete its TLS handshake and first request
  // header within this time (a client that drips its header loses its slot).
  int64_t HeaderTimeoutMS = 5'000;
  // A kept-alive connection may wait this long for its next request.
  int64_t IdleTimeoutMS = 60'000;
  // A body transfer slower than this over any RateWindowMS is dropped.
  int64_t MinRateBytesPerSec = 32'768;
  int64_t RateWindowMS = 10'000;
  // At this many connections a new one takes the slot of the connection
  // that has waited longest for a request; with none waiting it is closed.
  int64_t MaxConnections = 512;
  // The same per client address, so that one client cannot crowd out the
  // others; its own waiting connections make room first.
  int64_t MaxConnectionsPerClient = 32;
  // On SIGTERM, requests in flight get this long to finish.
  int64_t DrainTimeoutMS = 10'000;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(
        F("headerTimeoutMs", &Limits::HeaderTimeoutMS), F("idleTimeoutMs", &Limits::IdleTimeoutMS),
        F("minRateBytesPerSec", &Limits::MinRateBytesPerSec),
        F("rateWindowMs", &Limits::RateWindowMS), F("maxConnections", &Limits::MaxConnections),
        F("maxConnectionsPerClient", &Limits::MaxConnectionsPerClient),
        F("drainTimeoutMs", &Limits::DrainTimeoutMS));
  }
};

struct Config {
  probemodel::Identity Identity;
  std::string APIVersion = "v1";
  std::vector<std::string> Tests = {"latency", "download", "upload"};
  std::vector<std::string> HTTPVersions = {"HTTP/1.1"};
  std::vector<int64_t> DownloadSizes = {100'000,    1'000'000,  5'000'000,
                                        10'000'000, 25'000'000, 50'000'000};
  int64_t MaxUploadBytes = 50'000'000;
  std::string Listen = "0.0.0.0:8080";
  TLSConfig TLS;
  // Health answers 503 while this is set, or while MaintenanceFile exists.
  bool Maintenance = false;
  std::string MaintenanceFile;
  // JSON-lines access log: a path, "-" for standard output, empty for none.
  std::string AccessLog;
  // Worker threads; 0: one per processor.
  int64_t Threads = 0;
  probe::Limits Limits;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(
        F("identity", &Config::Identity), F("apiVersion", &Config::APIVersion),
        F("tests", &Config::Tests), F("httpVersions", &Config::HTTPVersions),
        F("downloadSizes", &Config::DownloadSizes), F("maxUploadBytes", &Config::MaxUploadBytes),
        F("listen", &Config::Listen), F("tls", &Config::TLS),
        F("maintenance", &Config::Maintenance), F("maintenanceFile", &Config::MaintenanceFile),
        F("accessLog", &Config::AccessLog), F("threads", &Config::Threads),
        F("limits", &Config::Limits));
  }
};

// Decodes and checks a configuration text. Errors name the key and what
// was expected: "identity.enabled: cannot decode string (boolean expected)".
base::Result<Config> ParseConfig(std::string_view text);
// Reads and parses the file; errors start with "config PATH: ".
base::Result<Config> LoadConfig(const std::string& path);

// Splits "HOST:PORT" ("[::1]:8080", ":8080" for every address).
base::Error SplitListen(const std::string& listen, std::string* host, uint16_t* port);

}  // namespace kestrovan::probe
