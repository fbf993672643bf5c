// How long one HTTPS GET takes, split into name lookup, connect, TLS
// handshake, first byte and total. Every measurement uses a fresh client
// with its own connections, so it pays for its own lookup, connect and
// handshake. Keeps no state between calls; runs on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/time.h"
#include "model/records.h"

namespace kestrovan::httpmeasure {

// GETs `url` within `timeout` and reads the whole body. Redirects are
// followed (at most 10); the phase times are those of the last connection
// and the first byte is that of the final response, counted from
// StartedAt. Any status is a completed exchange; failures are in the
// record's Error. The caller fills TargetID.
model::HTTPMeasurement MeasureHTTP(const base::Context& ctx, const std::string& url,
                                   base::Duration timeout);

// The answer to one plain GET, as it came: redirects are not followed, and
// at most kPlainBodyLimit body bytes are kept.
struct PlainAnswer {
  bool Received = false;  // a response arrived
  int64_t StatusCode = 0;
  std::string Location;  // of a redirect, as sent
  std::string ContentType;
  std::string Body;
  bool BodyCut = false;  // the body went on past the limit
  double DurationMS = 0;
  std::string Error;
};
inline constexpr size_t kPlainBodyLimit = 64 * 1024;

// GETs `url` once within `timeout` with a fresh connection, through the
// one HTTP layer, and returns what answered without following anything.
PlainAnswer FetchPlain(const base::Context& ctx, const std::string& url, base::Duration timeout);

// Resolves a redirect's Location against the address it came from
// (absolute addresses, "//host/..." and paths, absolute or relative).
std::string ResolveReference(const std::string& base, const std::string& location);

}  // namespace kestrovan::httpmeasure
