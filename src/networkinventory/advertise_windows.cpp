// Windows half of the advertisement listeners: a Winsock IPv4 UDP socket
// and a select per receive. The socket is not inherited by the tools other
// parts of the program start.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>

#include "base/format.h"
#include "base/ipaddr.h"
#include "base/winsock.h"
#include "networkinventory/advertise_socket.h"

namespace kestrovan::networkinventory {
namespace {

std::string WinsockError(const char* op, int code) {
  return base::Format("%s: Winsock error %d", op, code);
}

// Owns s_ from construction on and closes it in the destructor, so no two objects may hold the
// same handle.
class WindowsDatagramSocket : public DatagramSocket {
 public:
  explicit WindowsDatagramSocket(SOCKET s) : s_(s) {}
  ~WindowsDatagramSocket() override { closesocket(s_); }

  base::Error SendTo(std::string_view payload, const std::string& group, uint16_t port) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // inet_pton takes only dotted IPv4 text and looks nothing up, so a host name or an IPv6 group
    // ends here, before anything is sent.
    if (inet_pton(AF_INET, group.c_str(), &to.sin_addr) != 1) {
      return base::Errorf("send to %s: not an IPv4 address", group);
    }
    int n = sendto(s_, payload.data(), static_cast<int>(payload.size()), 0,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n == SOCKET_ERROR) {
      return base::Error(
          WinsockError(base::Format("send to %s:%d", group, port).c_str(), WSAGetLastError()));
    }
    return base::Error();
  }

  base::Result<std::optional<Datagram>> Receive(size_t capacity, base::Duration timeout) override {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    // A negative timeout becomes zero, which makes select poll once and return immediately.
    if (us < 0) us = 0;
    timeval tv;
    // select wants whole seconds and the remaining microseconds: 2500 ms is 2500000 us, giving
    // tv_sec 2 and tv_usec 500000.
    tv.tv_sec = static_cast<long>(us / 1000000);
    tv.tv_usec = static_cast<long>(us % 1000000);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s_, &readable);
    // Winsock ignores the first argument, so 0 serves where other platforms need the highest
    // descriptor plus one.
    int ready = select(0, &readable, nullptr, nullptr, &tv);
    if (ready == SOCKET_ERROR) return base::Error(WinsockError("select", WSAGetLastError()));
    // Silence until the timeout is a normal outcome: an empty optional, not an error.
    if (ready == 0) return std::optional<Datagram>();
    Datagram d;
    d.bytes.resize(capacity);
    sockaddr_storage from{};
    int from_len = sizeof from;
    int n = recvfrom(s_, d.bytes.data(), static_cast<int>(capacity), 0,
                     reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n == SOCKET_ERROR) {
      int code = WSAGetLastError();
      if (code == WSAEWOULDBLOCK) return std::optional<Datagram>();
      // WSAEMSGSIZE: longer than the buffer; its cut-off start is dropped.
      if (code == WSAEMSGSIZE) {
        return base::Errorf("receive: a datagram exceeds %d bytes", capacity);
      }
      return base::Error(WinsockError("receive", code));
    }
    // Shrinks the buffer to what arrived. UDP allows n to be 0, which yields a Datagram without
    // bytes, distinct from the empty optional.
    d.bytes.resize(static_cast<size_t>(n));
    d.source = base::ipaddr::SocketAddressText(&from, static_cast<size_t>(from_len));
    return std::optional<Datagram>(std::move(d));
  }

 private:
  SOCKET s_;
};

}  // namespace

base::Result<std::unique_ptr<DatagramSocket>> openDatagramSocket() {
  base::StartWinsock();
  // Setting the no-inherit flag at creation leaves no moment in which a process started by another
  // thread could inherit the handle.
  SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return base::Error(WinsockError("open UDP socket", WSAGetLastError()));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the system pick a free port.
  any.sin_port = 0;
  if (bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) == SOCKET_ERROR) {
    // Read before closesocket, which may overwrite the last error.
    int code = WSAGetLastError();
    closesocket(s);
    return base::Error(WinsockError("bind UDP socket", code));
  }
  return std::unique_ptr<DatagramSocket>(new WindowsDatagramSocket(s));
}

}  // namespace kestrovan::networkinventory
