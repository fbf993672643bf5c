// Linux half: the kernel's routing table and the resolver configuration
// stand in for ipconfig and PowerShell.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>

#include "base/files.h"
#include "base/format.h"
#include "base/ipaddr.h"
#include "gateway/gateway.h"
#include "gateway/gateway_internal.h"

namespace kestrovan::gateway {
namespace {

int PrefixLength(const sockaddr* mask) {
  if (!mask) return 0;
  int bits = 0;
  const unsigned char* p = nullptr;
  size_t n = 0;
  if (mask->sa_family == AF_INET) {
    p = reinterpret_cast<const unsigned char*>(
        &reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else if (mask->sa_family == AF_INET6) {
    p = reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr;
    n = 16;
  }
  for (size_t i = 0; i < n; ++i) bits += std::popcount(static_cast<unsigned>(p[i]));
  return bits;
}

}  // namespace

base::Result<std::string> outboundIPv4() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return base::Error(base::ErrorKind::kIO, base::Format("socket: %s", base::ErrnoText(errno)));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(53);
  inet_pton(AF_INET, "1.1.1.1", &to.sin_addr);
  // Connecting a datagram socket only picks the route; nothing is sent.
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    // close may overwrite errno, so the reason for the failure is saved first.
    int err = errno;
    close(fd);
    return base::Error(base::ErrorKind::kIO,
                       base::Format("connect udp 1.1.1.1:53: %s", base::ErrnoText(err)));
  }
  // The connect above made the kernel choose a source address for the socket; getsockname reads it
  // back. errno is saved before close here too, but means something only when rc is not 0.
  sockaddr_in local{};
  socklen_t len = sizeof local;
  int rc = getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  int err = errno;
  close(fd);
  if (rc != 0)
    return base::Error(base::ErrorKind::kIO, base::Format("getsockname: %s", base::ErrnoText(err)));
  return base::ipaddr::SocketAddressText(&local, len);
}

std::vector<InterfaceCandidate> listInterfaces() {
  std::vector<InterfaceCandidate> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    // getifaddrs gives one entry per address, so an interface with an IPv4 and an IPv6 address
    // appears at least twice. Entries of the same name are merged into one candidate, at the place
    // of the first.
    auto it = std::find_if(out.begin(), out.end(),
                           [&](const InterfaceCandidate& c) { return c.Name == a->ifa_name; });
    if (it == out.end()) {
      out.push_back({a->ifa_name, static_cast<int64_t>(if_nametoindex(a->ifa_name)), {}});
      // push_back may move the elements, so the iterator is taken anew.
      it = out.end() - 1;
    }
    // An interface without an address stays in the list with empty Addresses.
    if (!a->ifa_addr) continue;
    // getifaddrs gives no length: each address is whole for its family.
    std::string text = base::ipaddr::SocketAddressText(a->ifa_addr, sizeof(sockaddr_storage));
    if (text.empty()) continue;
    it->Addresses.push_back(base::Format("%s/%d", text, PrefixLength(a->ifa_netmask)));
  }
  freeifaddrs(list);
  return out;
}

std::pair<model::NetworkInfo, base::Error> discoverPlatform(const base::Context& ctx,
                                                            const std::string& local_ip) {
  // The context is checked only here, before the interfaces are listed; it is not passed on to the
  // file reading.
  if (auto e = ctx.Err()) return {model::NetworkInfo{}, e};
  auto [iface, index] = SelectAdapter(listInterfaces(), local_ip);
  (void)index;
  return discoverFromFiles(iface, LinuxSources{});
}

}  // namespace kestrovan::gateway
