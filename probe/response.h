// The bytes of a response other than a download's body: the header block
// every answer starts with, and the JSON bodies of the API. Pure, so the
// exact wire text can be checked without a socket.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/time.h"
#include "config.h"

namespace kestrovan::probe {

inline constexpr const char* kJSONType = "application/json";
inline constexpr const char* kOctetStreamType = "application/octet-stream";

// The header block: status line, the headers every answer carries, `extra`
// (complete "Name: value\r\n" lines), and "Connection: close" unless the
// connection stays open for another request.
std::string ResponseHead(int status, int64_t length, std::string_view type, std::string_view extra,
                         bool keep_alive);

// {"error":"MESSAGE"}; the message is inserted as is (the server's own texts
// need no escaping).
std::string ErrorBody(std::string_view message);

// The API's records, compact JSON. Health and meta carry the current time.
std::string HealthBody(const Config& config, bool maintenance);
std::string MetaBody(const Config& config, int64_t uptime_seconds, bool tls);
std::string CapabilitiesBody(const Config& config);
std::string UploadBody(const Config& config, int64_t received_bytes, double processing_ms);

}  // namespace kestrovan::probe
