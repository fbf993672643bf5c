// The agent's side of the probe API: one HTTP client for every probe
// request, and the validation that decides whether a controlled probe is
// the probe it claims to be and speaks a compatible API before any figure
// measured against it is trusted.
//
// Threads: a Client keeps no state of its own beyond the shared HTTP
// client; several validations may run at once from different threads.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "base/record.h"
#include "base/time.h"
#include "httpclient/httpclient.h"
#include "model/targets.h"
#include "probemodel/probemodel.h"

namespace kestrovan::probeclient {

// Bodies of the JSON endpoints are read up to this size; a longer one is
// cut off there and fails to decode.
inline constexpr size_t kMaxJSONBody = 1 << 20;

class Client {
 public:
  explicit Client(std::shared_ptr<httpclient::Client> http) : HTTP(std::move(http)) {}

  // Checks the probe behind `target` over its API and returns the verdict
  // with every failed check as a warning, in the order checked. Never fails
  // as a call; bound it with `ctx`.
  probemodel::Validation Validate(const base::Context& ctx, const model::Target& target) const;

  // GETs `url` into `dest`: the transport error unchanged, "HTTP %d" for a
  // status other than 200 (the body is not read), else the JSON decoding
  // error of at most kMaxJSONBody bytes of the body. *answered becomes true
  // when the status was 200, decodable or not.
  template <class Record>
  base::Error get(const base::Context& ctx, const std::string& url, Record* dest,
                  bool* answered = nullptr) const {
    std::string body;
    if (auto err = fetch(ctx, url, &body)) return err;
    if (answered) *answered = true;
    return base::json::Unmarshal(body, dest);
  }

  // Every probe request goes through this client (keep-alive across a
  // probe's requests, the 15 s limit per request).
  std::shared_ptr<httpclient::Client> HTTP;
  // The clock for Validation::CheckedAt (replaced in tests).
  std::function<base::Time()> now = [] { return base::Time::Now(); };

 private:
  base::Error fetch(const base::Context& ctx, const std::string& url, std::string* body) const;
};

// A Client on the process-wide connection pool with an overall limit of 15
// seconds per request, body included.
Client New();

}  // namespace kestrovan::probeclient
