// Linux half of one echo: an ICMP datagram socket where
// net.ipv4.ping_group_range admits this process, else a raw socket when the
// process may open one, else a sample of kind "not permitted" saying which
// setting refused it.
#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "base/files.h"
#include "base/format.h"
#include "ping/icmp.h"
#include "ping/ping.h"
#include "ping/ping_internal.h"

namespace kestrovan::ping {
namespace {

// Identifiers for raw sockets, which see every echo reply of the host:
// distinct per attempt so concurrent series never take each other's replies.
uint16_t NextID() {
  static std::atomic<uint32_t> next{static_cast<uint32_t>(getpid()) * 2654435761u};
  return static_cast<uint16_t>(next.fetch_add(1) & 0xffff);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

model::PingSample Fail(model::PingSample s, const std::string& why) {
  s.Error = why;
  return s;
}

std::string TimedOut(const std::string& reason) {
  return base::Format("ICMP request failed or timed out: %s", reason);
}

// The sysctl's two group numbers as written, or "" when it cannot be read.
std::string PingGroupRange() {
  auto text = base::ReadFile("/proc/sys/net/ipv4/ping_group_range");
  if (!text.ok()) return "";
  std::string range;
  for (char c : text.value()) {
    if (c == '\t' || c == ' ') {
      if (!range.empty() && range.back() != ' ') range += ' ';
    } else if (c >= '0' && c <= '9') {
      range += c;
    }
  }
  while (!range.empty() && range.back() == ' ') range.pop_back();
  return range;
}

// Why neither ICMP socket may be opened, naming the setting that decided it.
std::string NotPermittedReason() {
  std::string range = PingGroupRange();
  std::string setting = range.empty() ? std::string("net.ipv4.ping_group_range")
                                      : base::Format("net.ipv4.ping_group_range \"%s\"", range);
  return base::Format(
      "ICMP initialization failed: ping is not permitted for this user (group %d is outside %s "
      "and the program lacks CAP_NET_RAW)",
      static_cast<int64_t>(getegid()), setting);
}

}  // namespace

std::string NotPermittedRemedy() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string program = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "kestrovan";
  return base::Format(
      "Allow ping for every user with: sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\" "
      "(keep it in /etc/sysctl.d/), or give this program the capability: sudo setcap "
      "cap_net_raw+ep %s",
      program);
}

model::PingSample nativePingOnce(const std::string& ipv4, int64_t seq, base::Duration timeout) {
  model::PingSample s;
  s.Sequence = seq;
  s.StartedAt = base::Time::Now();
  s.Address = ipv4;
  std::string v4 = IPv4Text(ipv4);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  if (v4.empty() || inet_pton(AF_INET, v4.c_str(), &to.sin_addr) != 1) {
    return Fail(s, "ICMP target is not a valid IPv4 address");
  }

  Fd sock;
  bool raw = false;
  sock.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  int dgram_err = errno;
  if (sock.fd < 0) {
    sock.fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = true;
  }
  if (sock.fd < 0) {
    int err = errno;
    if (err == EPERM || err == EACCES || dgram_err == EACCES) {
      s.ErrorKind = model::kErrorNotPermitted;
      return Fail(s, NotPermittedReason());
    }
    return Fail(s, base::Format("ICMP initialization failed: %s", base::ErrnoText(err)));
  }
  int on = 1;
  setsockopt(sock.fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
  if (raw) {
    // Only echo replies and the errors that can answer an echo.
    icmp_filter filter{};
    filter.data =
        ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_TIME_EXCEEDED));
    setsockopt(sock.fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  } else {
    setsockopt(sock.fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
  }
  if (connect(sock.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    return Fail(s, TimedOut(base::ErrnoText(errno)));
  }

  uint16_t id = raw ? NextID() : 0;  // a datagram socket's identifier is set by the kernel
  auto wire_seq = static_cast<uint16_t>(seq & 0xffff);
  std::vector<uint8_t> req = echoRequest(id, wire_seq);
  auto sent_at = base::MonoNow();
  if (send(sock.fd, req.data(), req.size(), 0) < 0)
    return Fail(s, TimedOut(base::ErrnoText(errno)));
  auto deadline = sent_at + timeout;

  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - base::MonoNow());
    if (left.count() <= 0) return Fail(s, TimedOut("request timed out"));
    pollfd p{sock.fd, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(s, TimedOut("request timed out"));

    uint8_t buf[1500];
    uint8_t control[512];
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    bool errqueue = (p.revents & POLLERR) != 0;
    ssize_t got = recvmsg(sock.fd, &msg, errqueue ? MSG_ERRQUEUE : 0);
    auto rtt = base::MonoNow() - sent_at;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail(s, TimedOut(base::ErrnoText(errno)));
    }
    int ttl = -1;
    std::optional<EchoReply> reply;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
        std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
      } else if (errqueue && c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) {
        sock_extended_err ee;
        std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
        if (ee.ee_origin == SO_EE_ORIGIN_ICMP && (ee.ee_type == 3 || ee.ee_type == 11)) {
          // The queued datagram is our own request; match it by sequence.
          if (static_cast<size_t>(got) >= 8 && buf[6] == (wire_seq >> 8) &&
              buf[7] == (wire_seq & 0xff)) {
            reply = EchoReply{
                ee.ee_type == 3 ? EchoReply::Kind::kUnreachable : EchoReply::Kind::kTimeExceeded,
                ee.ee_code, 0};
          }
        }
      }
    }
    if (!errqueue) reply = matchEcho(buf, static_cast<size_t>(got), raw, id, wire_seq, raw);
    if (!reply) continue;  // someone else's packet: keep waiting until the deadline
    if (reply->kind != EchoReply::Kind::kReply) {
      return Fail(s, base::Format("ICMP status %d", windowsStatusFor(*reply)));
    }
    if (raw) ttl = reply->ttl;
    double ms =
        static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(rtt).count()) /
        1000.0;
    s.Success = true;
    s.DurationMS = ms;
    s.TTL = ttl < 0 ? 0 : ttl;
    s.Raw = replyRaw(v4, static_cast<int64_t>(ms), s.TTL);
    return s;
  }
}

}  // namespace kestrovan::ping
