// Linux half: the native tracer. Every probe has a UDP socket of its own
// with the hop's TTL and IP_RECVERR, so the ICMP answer (time exceeded from
// a router, port unreachable from the target) lands in that socket's error
// queue without any privilege. All probes leave at once and share one
// reply wait, so a silent tail costs one timeout, not hops x 3 x timeout.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/files.h"
#include "base/format.h"
#include "base/ipaddr.h"
#include "dnsmeasure/resolver.h"
#include "ping/ping.h"
#include "traceroute/traceroute_internal.h"

namespace kestrovan::traceroute {
namespace {

constexpr int kProbesPerHop = 3;
constexpr int kMaxHopsCap = 64;  // bounds the sockets one trace holds
constexpr char kProbeData[] = "AW Kestrovan trace";

struct Probe {
  int fd = -1;
  int hop = 0;
  base::MonoTime sent;
  bool answered = false;
  double rtt_ms = 0;
  std::string from;
  bool final = false;  // an unreachable: the target itself, or a router refusing
};

// Woken when the context ends; shared with the hook, which may outlive the trace.
struct Wake {
  int r = -1, w = -1;
  ~Wake() {
    if (r >= 0) close(r);
    if (w >= 0) close(w);
  }
};

std::string Column(const Probe& p) {
  if (!p.answered) return "     *   ";
  if (p.rtt_ms < 1) return "    <1 ms";
  return base::Format("%6d ms", static_cast<int64_t>(p.rtt_ms));
}

// Reads one queued ICMP answer of a probe's socket.
void ReadAnswer(Probe& p) {
  for (;;) {
    char data[512];
    char control[512];
    sockaddr_in peer{};
    iovec iov{data, sizeof data};
    msghdr msg{};
    msg.msg_name = &peer;
    msg.msg_namelen = sizeof peer;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (recvmsg(p.fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    auto now = base::MonoNow();
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
      sock_extended_err ee;
      std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
      if (ee.ee_origin != SO_EE_ORIGIN_ICMP) continue;
      if (ee.ee_type != 11 && ee.ee_type != 3) continue;
      sockaddr_in from;
      std::memcpy(&from, reinterpret_cast<const char*>(CMSG_DATA(c)) + sizeof ee, sizeof from);
      p.answered = true;
      p.from = base::ipaddr::SocketAddressText(&from, sizeof from);
      p.final = ee.ee_type == 3;
      p.rtt_ms = static_cast<double>(
                     std::chrono::duration_cast<std::chrono::microseconds>(now - p.sent).count()) /
                 1000.0;
    }
  }
}

}  // namespace

winexec::Output runPlatform(const base::Context& ctx, const std::string& target, int max_hops,
                            base::Duration timeout) {
  return nativeTrace(ctx, target, max_hops, timeout);
}

winexec::Output nativeTrace(const base::Context& ctx, const std::string& target, int max_hops,
                            base::Duration timeout, int base_port) {
  winexec::Output out;
  if (auto e = ctx.Err()) {
    out.Err = e;
    return out;
  }
  max_hops = std::clamp(max_hops, 1, kMaxHopsCap);
  std::string ip = ping::IPv4Text(target);
  if (ip.empty()) {
    auto found = dnsmeasure::LookupHost(ctx, target, dnsmeasure::Family::kIPv4);
    if (found.ok()) ip = ping::IPv4Text(found.value().front());
    if (ip.empty()) {
      out.Text = base::Format("Unable to resolve target system name %s.\n", target);
      // The tool's own words; the lookup says what went wrong.
      base::ErrorKind kind = found.ok() ? base::ErrorKind::kNameNotFound : found.error().kind();
      out.Err = ctx.Err() ? ctx.Err() : base::Error(kind, "exit status 1");
      return out;
    }
  }
  if (ip == target) {
    out.Text = base::Format("\nTracing route to %s over a maximum of %d hops\n\n", ip, max_hops);
  } else {
    out.Text = base::Format("\nTracing route to %s [%s]\nover a maximum of %d hops:\n\n", target,
                            ip, max_hops);
  }

  auto wake = std::make_shared<Wake>();
  int wp[2];
  if (pipe2(wp, O_CLOEXEC | O_NONBLOCK) != 0) {
    out.Err = base::Error(base::ErrorKind::kIO, base::Format("trace: %s", base::ErrnoText(errno)));
    return out;
  }
  wake->r = wp[0];
  wake->w = wp[1];

  sockaddr_in to{};
  to.sin_family = AF_INET;
  inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
  std::vector<Probe> probes(static_cast<size_t>(max_hops * kProbesPerHop));
  struct Closer {
    std::vector<Probe>* p;
    ~Closer() {
      for (auto& x : *p)
        if (x.fd >= 0) close(x.fd);
    }
  } closer{&probes};
  for (size_t i = 0; i < probes.size(); ++i) {
    Probe& p = probes[i];
    p.hop = static_cast<int>(i) / kProbesPerHop + 1;
    p.fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (p.fd < 0) {
      out.Err = base::Error(base::ErrorKind::kIO,
                            base::Format("trace: socket: %s", base::ErrnoText(errno)));
      return out;
    }
    int ttl = p.hop, on = 1;
    setsockopt(p.fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    setsockopt(p.fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    to.sin_port = htons(static_cast<uint16_t>(base_port + static_cast<int>(i)));
    p.sent = base::MonoNow();
    // A probe that cannot leave (no route) stays unanswered, as a lost probe would.
    if (connect(p.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      [[maybe_unused]] ssize_t n = send(p.fd, kProbeData, sizeof kProbeData - 1, 0);
    }
  }

  base::DoneHook hook = ctx.OnDone([wake] {
    char b = 1;
    [[maybe_unused]] ssize_t n = write(wake->w, &b, 1);
  });
  auto deadline = base::MonoNow() + timeout;
  // Done once every probe up to the first hop that ended the path has answered.
  auto finished = [&] {
    int last = max_hops;
    for (const auto& p : probes) {
      if (p.answered && p.final) last = std::min(last, p.hop);
    }
    return std::all_of(probes.begin(), probes.end(),
                       [&](const Probe& p) { return p.hop > last || p.answered; });
  };
  while (!finished() && !ctx.Done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - base::MonoNow());
    if (left.count() <= 0) break;
    std::vector<pollfd> fds;
    std::vector<Probe*> owners;
    fds.push_back({wake->r, POLLIN, 0});
    for (auto& p : probes) {
      if (p.answered) continue;
      fds.push_back({p.fd, 0, 0});  // errors are always reported
      owners.push_back(&p);
    }
    int n = poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (fds[0].revents) break;
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents & POLLERR) ReadAnswer(*owners[i - 1]);
    }
  }
  hook.Release();

  int last = max_hops;
  int highest_answered = 0;
  bool ended_path = false;
  for (const auto& p : probes) {
    if (p.answered) highest_answered = std::max(highest_answered, p.hop);
    if (p.answered && p.final) {
      last = std::min(last, p.hop);
      ended_path = true;
    }
  }
  // Cut short by the context: show only what was learnt.
  if (ctx.Done() && !ended_path) last = highest_answered;
  for (int hop = 1; hop <= last; ++hop) {
    std::string line = base::Format("%3d ", hop);
    std::string from;
    for (int k = 0; k < kProbesPerHop; ++k) {
      const Probe& p = probes[static_cast<size_t>((hop - 1) * kProbesPerHop + k)];
      line += Column(p);
      if (p.answered) from = p.from;
    }
    line += from.empty() ? "  Request timed out." : "  " + from;
    out.Text += line + "\n";
  }
  if (auto e = ctx.Err()) {
    out.Err = e;
  } else {
    out.Text += "\nTrace complete.\n";
  }
  return out;
}

}  // namespace kestrovan::traceroute
