// Linux half: the kernel's neighbour tables, dumped over rtnetlink, one
// dump per family. No tool is started and nothing needs privileges. Rows
// follow the rules of the Windows tables so both platforms produce the same
// devices: only entries with a physical address the kernel has confirmed
// (or that were configured), the same multicast and broadcast filters, and
// the same discovery-method tags.
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/ipaddr.h"
#include "networkinventory/devices_internal.h"
#include "networkinventory/neighbors_platform.h"
#include "winexec/command.h"

namespace kestrovan::networkinventory {
namespace {

// Reading one datagram: the kernel sizes dump datagrams to the reader's
// buffer, up to 32 KiB unless asked for more.
constexpr size_t kDatagram = 64 * 1024;
// A dump that stays silent this long is abandoned.
constexpr base::Duration kSilence = base::Seconds(5);

template <class T>
T Load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::string HexMAC(std::string_view raw) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (i > 0) out += ':';
    auto b = static_cast<unsigned char>(raw[i]);
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

// The address text of a neighbour, or empty when the row does not belong
// in `family`'s table (an IPv4-mapped address in the IPv6 table included).
std::string AddressText(std::string_view raw, uint8_t family) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(raw.data());
  if (family == AF_INET) return raw.size() == 4 ? base::ipaddr::FormatV4(bytes) : "";
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (raw.size() != 16 || std::memcmp(raw.data(), kMapped, sizeof kMapped) == 0) return "";
  return base::ipaddr::FormatV6(bytes);
}

// One RTM_NEWNEIGH payload: appends its row when it is kept. False when
// the payload does not decode.
bool DecodeNeighbor(std::string_view payload, uint8_t family, base::Time at, Devices& rows) {
  if (payload.size() < sizeof(ndmsg)) return false;
  auto nd = Load<ndmsg>(payload.data());
  std::string_view dst, lladdr;
  bool have_dst = false, have_lladdr = false;
  size_t off = NLMSG_ALIGN(sizeof(ndmsg));
  while (off + sizeof(rtattr) <= payload.size()) {
    auto attr = Load<rtattr>(payload.data() + off);
    if (attr.rta_len < sizeof(rtattr) || attr.rta_len > payload.size() - off) return false;
    std::string_view value = payload.substr(off + RTA_LENGTH(0), attr.rta_len - RTA_LENGTH(0));
    switch (attr.rta_type) {
      case NDA_DST:
        dst = value;
        have_dst = true;
        break;
      case NDA_LLADDR:
        lladdr = value;
        have_lladdr = true;
        break;
      default:
        break;
    }
    off += RTA_ALIGN(attr.rta_len);
  }
  if (nd.ndm_family != family || (nd.ndm_flags & NTF_PROXY) || !have_dst) return true;
  // A row needs a physical address, as in the Windows tables, of at least
  // two bytes (their text rule wants a separator). Entries on interfaces
  // without neighbour resolution (loopback, tunnels, multicast mappings)
  // describe no device; unresolved ones have nothing to show.
  if (!have_lladdr || lladdr.size() < 2 || (nd.ndm_state & NUD_NOARP)) return true;
  bool reachable = true;
  if (nd.ndm_state & (NUD_INCOMPLETE | NUD_FAILED)) {
    // The ARP tool lists a failed entry that still has an address as
    // "invalid"; the IPv6 listing shows such a neighbour without one.
    if (family != AF_INET || !(nd.ndm_state & NUD_FAILED)) return true;
    reachable = false;
  } else if (!(nd.ndm_state &
               (NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT))) {
    return true;
  }
  std::string address = AddressText(dst, family);
  if (address.empty()) return true;
  std::string mac = normalizeMAC(HexMAC(lladdr));
  if (family == AF_INET) {
    if (!keepARPAddress(mac)) return true;
    rows.push_back(
        neighborDevice(std::move(address), std::move(mac), kARPNeighborTag, reachable, at));
  } else {
    if (!keepIPv6NeighborAddress(mac)) return true;
    rows.push_back(neighborDevice(std::move(address), std::move(mac), kIPv6NeighborTag, true, at));
  }
  return true;
}

base::Error KernelError(int32_t code) {
  return base::Errorf("netlink: %s",
                      winexec::SystemErrorText(static_cast<unsigned long>(-int64_t{code})));
}

// A whole dump of `family`'s table, decoded datagram by datagram.
base::Result<Devices> DumpNeighbors(const base::Context& ctx, uint8_t family) {
  if (base::Error err = ctx.Err()) return err;
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return base::Errorf("netlink socket: %s", winexec::SystemErrorText(errno));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};

  struct {
    nlmsghdr hdr;
    ndmsg nd;
  } req{};
  req.hdr.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
  req.hdr.nlmsg_type = RTM_GETNEIGH;
  req.hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.hdr.nlmsg_seq = 1;
  req.nd.ndm_family = family;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &req, req.hdr.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
      0) {
    return base::Errorf("netlink send: %s", winexec::SystemErrorText(errno));
  }

  // Like the Windows tables' time stamp: when the table was read.
  base::Time at = base::Time::Now();
  Devices rows;
  std::string buf(kDatagram, '\0');
  size_t total = 0;
  base::MonoTime last = base::MonoNow();
  for (;;) {
    if (base::Error err = ctx.Err()) return err;
    if (base::MonoNow() - last > kSilence) return base::Error("netlink: no answer to the dump");
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) {
      return base::Errorf("netlink poll: %s", winexec::SystemErrorText(errno));
    }
    if (ready <= 0) continue;
    ssize_t n = recv(fd, buf.data(), buf.size(), MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return base::Errorf("netlink receive: %s", winexec::SystemErrorText(errno));
    }
    if (static_cast<size_t>(n) > buf.size()) return base::Error("netlink: datagram truncated");
    total += static_cast<size_t>(n);
    if (total > winexec::kMaxOutput) return base::Error("netlink: dump too large");
    last = base::MonoNow();
    neighborDump part =
        decodeNeighborDump(std::string_view(buf.data(), static_cast<size_t>(n)), family, at);
    for (auto& d : part.rows) rows.push_back(std::move(d));
    if (part.err) return part.err;
    if (part.done) return rows;
  }
}

}  // namespace

neighborDump decodeNeighborDump(std::string_view bytes, uint8_t family, base::Time at) {
  neighborDump out;
  while (bytes.size() >= sizeof(nlmsghdr)) {
    auto hdr = Load<nlmsghdr>(bytes.data());
    if (hdr.nlmsg_len < sizeof(nlmsghdr) || hdr.nlmsg_len > bytes.size()) {
      out.err = base::Error("netlink: truncated message");
      return out;
    }
    std::string_view payload = bytes.substr(NLMSG_HDRLEN, hdr.nlmsg_len - NLMSG_HDRLEN);
    switch (hdr.nlmsg_type) {
      case NLMSG_DONE:
        // A dump that failed part-way reports its error here.
        if (payload.size() >= sizeof(int32_t) && Load<int32_t>(payload.data()) < 0) {
          out.err = KernelError(Load<int32_t>(payload.data()));
        }
        out.done = true;
        return out;
      case NLMSG_ERROR: {
        if (payload.size() < sizeof(int32_t)) {
          out.err = base::Error("netlink: truncated error message");
          return out;
        }
        int32_t code = Load<int32_t>(payload.data());
        if (code != 0) {
          out.err = KernelError(code);
          return out;
        }
        break;  // an acknowledgement
      }
      case RTM_NEWNEIGH:
        if (!DecodeNeighbor(payload, family, at, out.rows)) {
          out.err = base::Error("netlink: malformed neighbour message");
          return out;
        }
        break;
      default:
        break;
    }
    size_t next = NLMSG_ALIGN(hdr.nlmsg_len);
    if (next >= bytes.size()) break;
    bytes.remove_prefix(next);
  }
  return out;
}

base::Result<Devices> readIPv4Neighbors(const base::Context& ctx) {
  auto rows = DumpNeighbors(ctx, AF_INET);
  if (!rows.ok()) return base::Errorf("read the IPv4 neighbour table: %w", rows.error());
  return rows;
}

base::Result<Devices> readIPv6Neighbors(const base::Context& ctx) {
  auto rows = DumpNeighbors(ctx, AF_INET6);
  if (!rows.ok()) return base::Errorf("read the IPv6 neighbour table: %w", rows.error());
  return rows;
}

std::string localHostname() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace kestrovan::networkinventory
