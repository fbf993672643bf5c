// For the dnsmeasure package's own files and tests: DNS messages built and parsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace kestrovan::dnsmeasure {

// A query message for the A record of `name`.
struct Query {
  std::vector<uint8_t> Bytes;
  uint16_t ID = 0;
};
// "invalid DNS name" for an empty name, an empty label or one over 63 bytes.
base::Result<Query> query(const std::string& name);
// The same with a chosen identifier (the random one is drawn by query).
base::Result<Query> queryWithID(const std::string& name, uint16_t id);

// What an answer held; Err set on a malformed answer, with what was read
// before it kept.
struct Parsed {
  std::vector<std::string> Addresses;
  int64_t RCode = 0;
  base::Error Err;
  bool Header = false;     // the header was read and carried the query's identifier
  bool Response = false;   // QR: the message is a response, not a query
  bool Truncated = false;  // TC: the server cut the answer short
};
Parsed parse(const uint8_t* msg, size_t len, uint16_t id);

// Why a well-addressed reply answers nothing, so that the lookup failed:
// not a response (an echo of the query), a non-zero response code, cut
// short without an address, or no address at all. Empty when the reply
// gave an address, and when the header could not be read (the parse
// error says why).
std::string refusal(const Parsed& p);

// The offset just past the encoded name at `offset`; pointers are skipped,
// not followed.
base::Result<size_t> skipName(const uint8_t* msg, size_t len, size_t offset);

// Elapsed time in whole microseconds, as milliseconds.
double ms(base::Duration d);

}  // namespace kestrovan::dnsmeasure
