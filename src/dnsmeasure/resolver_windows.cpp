// Windows half of the system resolver: getaddrinfo and getnameinfo of
// Winsock, started once per process.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

#include "base/format.h"
#include "dnsmeasure/resolver.h"

namespace kestrovan::dnsmeasure {
namespace {

// Winsock calls fail until WSAStartup has run, so both lookups come through here first. With
// call_once, threads that arrive together wait until the one start has finished.
void StartWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

}  // namespace

base::Result<std::vector<std::string>> platformLookup(const std::string& name, Family family) {
  StartWinsock();
  addrinfo hints{};
  hints.ai_family = family == Family::kIPv4 ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    // An unknown name and a name without addresses get the same text; other codes keep the
    // system's own words.
    if (rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA) {
      return base::Error(base::Format("lookup %s: no such host", name));
    }
    return base::Error(base::Format("lookup %s: %s", name, gai_strerrorA(rc)));
  }
  std::vector<std::string> out;
  for (addrinfo* a = res; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
    } else if (a->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text,
                sizeof text);
    } else {
      continue;
    }
    // The first occurrence keeps its place, so the resolver's order survives the removal of
    // repeats: A, B, A gives A, B.
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  freeaddrinfo(res);
  // An answer made up only of other address families is reported like an unknown name, so a
  // successful result holds at least one entry.
  if (out.empty()) return base::Error(base::Format("lookup %s: no such host", name));
  return out;
}

base::Result<std::vector<std::string>> platformReverse(const std::string& ip) {
  StartWinsock();
  sockaddr_storage ss{};
  int len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  // Both pointers view the same zeroed storage. The text is tried as IPv4 first, and the family is
  // set only by the parse that succeeds, which also decides the length.
  if (inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    len = sizeof *v6;
  } else {
    return base::Error(base::Format("lookup %s: unrecognized address", ip));
  }
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes a missing name an error instead of returning the address text as if it were
  // a name.
  int rc = getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0,
                       NI_NAMEREQD);
  if (rc != 0) return base::Error(base::Format("lookup %s: %s", ip, gai_strerrorA(rc)));
  return std::vector<std::string>{host};
}

}  // namespace kestrovan::dnsmeasure
