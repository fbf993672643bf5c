// Linux half of the system resolver: getaddrinfo and getnameinfo.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "base/ipaddr.h"
#include "dnsmeasure/resolver.h"
#include "dnsmeasure/resolver_internal.h"

namespace kestrovan::dnsmeasure {

SystemAnswer systemLookup(const std::string& name, Family family) {
  addrinfo hints{};
  hints.ai_family = family == Family::kIPv4 ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  addrinfo* res = nullptr;
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res);
  SystemAnswer out;
  if (rc != 0) {
    // Both codes mean that the name has no usable address, which the caller must be able to tell
    // from a failing resolver. The reason is filled in either way.
    out.no_such_host = rc == EAI_NONAME || rc == EAI_NODATA;
    out.reason = gai_strerror(rc);
    return out;
  }
  for (addrinfo* a = res; a; a = a->ai_next) {
    std::string text =
        base::ipaddr::SocketAddressText(a->ai_addr, static_cast<size_t>(a->ai_addrlen));
    // An address that yields no text is dropped, so a successful call can still return an empty
    // list with no_such_host false.
    if (!text.empty()) out.addresses.push_back(std::move(text));
  }
  freeaddrinfo(res);
  return out;
}

// Any size other than 4 takes the IPv6 branch and reads 16 bytes, so the caller must pass exactly
// 4 or 16.
base::Result<std::string> systemReverse(const uint8_t* address, size_t size) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (size == 4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    v4->sin_family = AF_INET;
    std::memcpy(&v4->sin_addr, address, 4);
    len = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    v6->sin6_family = AF_INET6;
    std::memcpy(&v6->sin6_addr, address, 16);
    len = sizeof *v6;
  }
  char host[NI_MAXHOST];
  // NI_NAMEREQD turns an address without a name into an error; otherwise getnameinfo would succeed
  // and give the numeric address back as the name.
  int rc = getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0,
                       NI_NAMEREQD);
  if (rc != 0) {
    return base::Error(rc == EAI_NONAME ? base::ErrorKind::kNameNotFound : base::ErrorKind::kIO,
                       gai_strerror(rc));
  }
  return std::string(host);
}

}  // namespace kestrovan::dnsmeasure
