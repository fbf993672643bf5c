/*
 * Maps a method and request target to an endpoint by exact, case-sensitive comparison of the
 * cleaned path. The path is matched first and the method second, so an unknown path is not found
 * whatever the method. No state outlives a call.
 */
#include "route.h"

#include "config.h"

namespace kestrovan::probe {

std::string NormalizePath(std::string_view target) {
  // Cut first, so slashes inside the query play no part: "//v1///health?a=//b" becomes
  // "/v1/health".
  if (auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
  std::string path;
  path.reserve(target.size());
  for (char c : target) {
    if (c == '/' && !path.empty() && path.back() == '/') continue;
    path += c;
  }
  return path;
}

Route Resolve(std::string_view method, std::string_view target,
              const std::vector<int64_t>& offered) {
  Route r;
  const std::string path = NormalizePath(target);
  const bool get = method == "GET" || method == "HEAD";
  r.head = method == "HEAD";
  auto only = [&](Endpoint e, bool allowed, const char* allow) {
    if (allowed) {
      r.endpoint = e;
    } else {
      r.endpoint = Endpoint::kMethodNotAllowed;
      r.allow = allow;
    }
    // Returns a copy of r, so other fields must be set before this is called.
    return r;
  };
  if (path == "/v1/health") return only(Endpoint::kHealth, get, "GET, HEAD");
  if (path == "/v1/meta") return only(Endpoint::kMeta, get, "GET, HEAD");
  if (path == "/v1/capabilities") return only(Endpoint::kCapabilities, get, "GET, HEAD");
  if (path == "/v1/upload") return only(Endpoint::kUpload, method == "POST", "POST");
  constexpr std::string_view kDownload = "/v1/download/";
  if (path.compare(0, kDownload.size(), kDownload) == 0) {
    std::string_view name = std::string_view(path).substr(kDownload.size());
    for (const auto& p : kPayloadSizes) {
      if (name != p.name) continue;
      // A known size name that this probe does not offer falls through to kNotFound, even for a
      // POST.
      for (int64_t bytes : offered) {
        if (bytes == p.bytes) {
          r.download_bytes = bytes;
          return only(Endpoint::kDownload, get, "GET, HEAD");
        }
      }
    }
  }
  r.endpoint = Endpoint::kNotFound;
  return r;
}

}  // namespace kestrovan::probe
