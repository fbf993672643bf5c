// Windows half: ipconfig /all, then PowerShell, for the adapter settings;
// Winsock for the outbound address; GetAdaptersAddresses for the interfaces.
#include <winsock2.h>
#include <ws2tcpip.h>
// iphlpapi.h needs the Winsock headers first.
#include <iphlpapi.h>

#include "base/format.h"
#include "base/ipaddr.h"
#include "base/wide.h"
#include "base/winsock.h"
#include "gateway/gateway.h"
#include "gateway/gateway_internal.h"

namespace kestrovan::gateway {
namespace {

std::string SocketErrorText(int code) {
  return base::Format("winsock error %d", code);
}

}  // namespace

base::Result<std::string> outboundIPv4() {
  base::StartWinsock();
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    return base::Error(base::ErrorKind::kIO,
                       base::Format("socket: %s", SocketErrorText(WSAGetLastError())));
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(53);
  inet_pton(AF_INET, "1.1.1.1", &to.sin_addr);
  // Connecting a datagram socket only picks the route; nothing is sent.
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    // closesocket may replace the thread's last Winsock error, so the code is saved first.
    int err = WSAGetLastError();
    closesocket(s);
    return base::Error(base::ErrorKind::kIO,
                       base::Format("connect udp 1.1.1.1:53: %s", SocketErrorText(err)));
  }
  // After the connect the socket has a local address chosen by the routing table; getsockname
  // reads it. The error code taken below is used only when rc reports a failure.
  sockaddr_in local{};
  int len = sizeof local;
  int rc = getsockname(s, reinterpret_cast<sockaddr*>(&local), &len);
  int err = WSAGetLastError();
  closesocket(s);
  if (rc != 0)
    return base::Error(base::ErrorKind::kIO, base::Format("getsockname: %s", SocketErrorText(err)));
  return base::ipaddr::SocketAddressText(&local, static_cast<size_t>(len));
}

std::vector<InterfaceCandidate> listInterfaces() {
  std::vector<InterfaceCandidate> out;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  // Starting from the overflow code lets the loop run its first pass. When the buffer is too
  // small, the call writes the needed size into size and the next pass resizes to it. The adapter
  // list can grow between two calls, hence several attempts, at most four.
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  // Covers other errors as well as a fourth overflow; the caller then gets an empty list.
  if (rc != NO_ERROR) return out;
  // The entries and the strings and addresses they point to lie inside buf, so buf must stay
  // untouched during the walk.
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    InterfaceCandidate c;
    c.Name = a->FriendlyName ? base::Utf8(a->FriendlyName) : "";
    // IfIndex is 0 when the interface has no IPv4, in which case the IPv6 index is used.
    c.Index = a->IfIndex ? a->IfIndex : a->Ipv6IfIndex;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      std::string text = base::ipaddr::SocketAddressText(
          u->Address.lpSockaddr, static_cast<size_t>(u->Address.iSockaddrLength));
      // An address without a text form is left out, but its adapter is still listed.
      if (text.empty()) continue;
      c.Addresses.push_back(base::Format("%s/%d", text, static_cast<int>(u->OnLinkPrefixLength)));
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::pair<model::NetworkInfo, base::Error> discoverPlatform(const base::Context& ctx,
                                                            const std::string& local_ip) {
  // Both tools run under the same ctx, so its end bounds them together. The lambda holds ctx by
  // reference and must not be kept beyond this call.
  return discoverWithTools(local_ip,
                           [&ctx](const std::string& tool, const std::vector<std::string>& args) {
                             return winexec::CommandContext(ctx, tool, args).Combined();
                           });
}

}  // namespace kestrovan::gateway
