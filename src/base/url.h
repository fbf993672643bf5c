// A small parser for absolute request addresses (scheme://host[:port]/path),
// enough to check user-entered website addresses and to split host and port.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrovan::base {

struct URL {
  std::string Scheme;    // as written (not lower-cased)
  std::string UserInfo;  // before "@" in the authority, if any
  std::string Host;      // host[:port] as written
  std::string Path;      // from the first "/" after the authority, with any query
  // The host without port, and without brackets for an IPv6 literal.
  std::string Hostname() const;
  // The port text, empty when none was given.
  std::string Port() const;
};

// The cause of every error about an address that is not a usable URL
// (compare with Error::Is); its kind is ErrorKind::kInvalidInput.
const Error& ErrInvalidURL();

// Parses an absolute address. Fails on a missing scheme, a missing "//",
// white space or control characters, and a malformed port; the error wraps
// ErrInvalidURL.
Result<URL> ParseRequestURL(std::string_view raw);

// "HOST:PORT" or "[V6]:PORT" into host (without brackets) and port; false
// when the port is missing, not a number of 0..65535, the host is empty, or
// an IPv6 literal lacks its brackets (its last colon would pass for the
// port's).
bool SplitHostPort(std::string_view s, std::string* host, uint16_t* port);
// The reverse: brackets around a host that holds a colon.
std::string JoinHostPort(std::string_view host, uint16_t port);

}  // namespace kestrovan::base
