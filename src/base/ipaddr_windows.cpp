/*
 * Turns a Winsock socket address into text by reading its family first and then requiring the
 * length of that family's structure.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "base/ipaddr.h"

namespace kestrovan::base::ipaddr {

std::string SocketAddressText(const void* address, size_t length) {
  ADDRESS_FAMILY family = 0;
  if (address == nullptr || length < sizeof family) return "";
  std::memcpy(&family, address, sizeof family);
  if (family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in a;
    // Copied into a local structure, so address need not be aligned for a sockaddr_in.
    std::memcpy(&a, address, sizeof a);
    return FormatV4(reinterpret_cast<const uint8_t*>(&a.sin_addr));
  }
  if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 a;
    std::memcpy(&a, address, sizeof a);
    return FormatV6(reinterpret_cast<const uint8_t*>(&a.sin6_addr));
  }
  return "";
}

}  // namespace kestrovan::base::ipaddr
