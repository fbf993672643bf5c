// Which endpoint of the probe API a request line names. Pure: the server's
// sessions and the request fuzzer share it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovan::probe {

enum class Endpoint {
  kHealth,
  kMeta,
  kCapabilities,
  kDownload,
  kUpload,
  kNotFound,
  kMethodNotAllowed
};

struct Route {
  Endpoint endpoint = Endpoint::kNotFound;
  int64_t download_bytes = 0;  // for kDownload
  const char* allow = "";      // for kMethodNotAllowed: the Allow header
  bool head = false;           // a HEAD request: headers only
};

// The path without its query, with repeated slashes merged (agents append
// "/v1/..." to a base address that may end in "/").
std::string NormalizePath(std::string_view target);

// `offered`: the download sizes (bytes) this probe serves.
Route Resolve(std::string_view method, std::string_view target,
              const std::vector<int64_t>& offered);

}  // namespace kestrovan::probe
