/*
 * Splits absolute addresses and host:port pairs into parts without decoding or normalising them.
 * ParseRequestURL cuts from left to right: scheme, "//", authority up to the first "/", "?" or
 * "#", then the rest as the path. It stores host and port together, and Hostname and Port work
 * them out again at each call. SplitHostPort and JoinHostPort stand apart from URL and handle bare
 * pairs.
 */
#include "base/url.h"

#include "base/format.h"

namespace kestrovan::base {

namespace {
bool IsSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}
}  // namespace

std::string URL::Hostname() const {
  if (!Host.empty() && Host[0] == '[') {
    auto close = Host.find(']');
    return close == std::string::npos ? Host.substr(1) : Host.substr(1, close - 1);
  }
  auto colon = Host.rfind(':');
  return colon == std::string::npos ? Host : Host.substr(0, colon);
}

std::string URL::Port() const {
  auto close = Host.rfind(']');
  auto colon = Host.rfind(':');
  // A colon before the "]" belongs to the IPv6 literal: "[::1]" has no port.
  if (colon == std::string::npos || (close != std::string::npos && colon < close)) return "";
  return Host.substr(colon + 1);
}

const Error& ErrInvalidURL() {
  // Built on first use, so callers do not depend on the order in which files initialise their
  // statics.
  static const Error e(ErrorKind::kInvalidInput, "invalid URL");
  return e;
}

Result<URL> ParseRequestURL(std::string_view raw) {
  auto fail = [&](const char* why) {
    return Error::Wrap(Format("parse %q: %s", raw, why), ErrInvalidURL());
  };
  for (char c : raw) {
    // The cast keeps bytes above 0x7F, negative where char is signed, from counting as control
    // characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return fail("invalid character in URL");
  }
  size_t i = 0;
  while (i < raw.size() && IsSchemeChar(raw[i], i == 0)) ++i;
  if (i == 0 || i >= raw.size() || raw[i] != ':') return fail("missing protocol scheme");
  URL u;
  u.Scheme = std::string(raw.substr(0, i));
  std::string_view rest = raw.substr(i + 1);
  if (rest.substr(0, 2) != "//") return fail("invalid URI for request");
  rest.remove_prefix(2);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  u.Path = end == std::string_view::npos ? "" : std::string(rest.substr(end));
  // The last "@" splits, so an earlier one stays in the user info.
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    u.UserInfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  u.Host = std::string(authority);
  // Without this check "[::1" would pass, since Port would read "1" after its last colon.
  if (!u.Host.empty() && u.Host[0] == '[' && u.Host.find(']') == std::string::npos) {
    return fail("missing ']' in host");
  }
  std::string port = u.Port();
  for (char c : port) {
    if (c < '0' || c > '9') return fail("invalid port");
  }
  return u;
}

bool SplitHostPort(std::string_view s, std::string* host, uint16_t* port) {
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos || colon + 1 >= s.size()) return false;
  std::string_view h = s.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string_view::npos) {
    return false;
  }
  if (h.empty()) return false;
  unsigned long p = 0;
  for (size_t i = colon + 1; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    p = p * 10 + static_cast<unsigned long>(s[i] - '0');
    // Checked at each digit, so p stays at most 655359 and cannot overflow however long the text
    // is.
    if (p > 65535) return false;
  }
  *host = std::string(h);
  *port = static_cast<uint16_t>(p);
  // The outputs are written only after every check has passed.
  return true;
}

std::string JoinHostPort(std::string_view host, uint16_t port) {
  const bool v6 = host.find(':') != std::string_view::npos;
  std::string out;
  if (v6) out.push_back('[');
  out.append(host);
  if (v6) out.push_back(']');
  out.push_back(':');
  out.append(std::to_string(port));
  return out;
}

}  // namespace kestrovan::base
