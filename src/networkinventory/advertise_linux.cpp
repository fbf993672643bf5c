// Linux half of the advertisement listeners: a plain IPv4 UDP socket and a
// poll per receive.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/files.h"
#include "base/format.h"
#include "base/ipaddr.h"
#include "networkinventory/advertise_socket.h"

namespace kestrovan::networkinventory {
namespace {

// Owns the descriptor it is given: the destructor closes it, so a descriptor must belong to one
// object only.
class LinuxDatagramSocket : public DatagramSocket {
 public:
  explicit LinuxDatagramSocket(int fd) : fd_(fd) {}
  ~LinuxDatagramSocket() override { close(fd_); }

  base::Error SendTo(std::string_view payload, const std::string& group, uint16_t port) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // inet_pton takes dotted IPv4 text and nothing else, so a host name or an IPv6 address fails
    // here before anything is sent.
    if (inet_pton(AF_INET, group.c_str(), &to.sin_addr) != 1) {
      return base::Errorf("send to %s: not an IPv4 address", group);
    }
    ssize_t n = sendto(fd_, payload.data(), payload.size(), MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n < 0) return base::Errorf("send to %s:%d: %s", group, port, base::ErrnoText(errno));
    return base::Error();
  }

  base::Result<std::optional<Datagram>> Receive(size_t capacity, base::Duration timeout) override {
    // Rounded up: a wait of less than a millisecond must not become a spin.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    pollfd p{fd_, POLLIN, 0};
    // 250 ms stays 250, 300 microseconds become 1, and zero or less becomes 0, which makes poll
    // return at once. A negative count passed through would wait without end.
    int ready = poll(&p, 1, static_cast<int>(ms > 0 ? ms : 0));
    if (ready < 0) {
      if (errno == EINTR) return std::optional<Datagram>();
      return base::Errorf("poll: %s", base::ErrnoText(errno));
    }
    if (ready == 0) return std::optional<Datagram>();
    Datagram d;
    d.bytes.resize(capacity);
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    // MSG_TRUNC: the datagram's real length, so a longer one is known as such.
    ssize_t n = recvfrom(fd_, d.bytes.data(), capacity, MSG_TRUNC | MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      // A readable poll doesn't bind the receive: the kernel may still drop the datagram, for
      // example on a bad checksum. MSG_DONTWAIT then gives EAGAIN instead of blocking past the
      // timeout, and that counts as nothing received.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return std::optional<Datagram>();
      }
      return base::Errorf("receive: %s", base::ErrnoText(errno));
    }
    // With MSG_TRUNC n can be larger than the buffer: 20,000 bytes into a capacity of 16,384 give
    // n = 20000, and resizing to n would pass off zero bytes as received data.
    if (static_cast<size_t>(n) > capacity) {
      return base::Errorf("receive: a datagram of %d bytes exceeds %d", static_cast<int64_t>(n),
                          capacity);
    }
    d.bytes.resize(static_cast<size_t>(n));
    d.source = base::ipaddr::SocketAddressText(&from, from_len);
    return std::optional<Datagram>(std::move(d));
  }

 private:
  int fd_;
};

}  // namespace

base::Result<std::unique_ptr<DatagramSocket>> openDatagramSocket() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return base::Errorf("open UDP socket: %s", base::ErrnoText(errno));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    // close may overwrite errno, so the bind failure is saved first for the message.
    int e = errno;
    close(fd);
    return base::Errorf("bind UDP socket: %s", base::ErrnoText(e));
  }
  return std::unique_ptr<DatagramSocket>(new LinuxDatagramSocket(fd));
}

}  // namespace kestrovan::networkinventory
