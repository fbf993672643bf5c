/*
 * Looks up the IPv4 address of a name and records how long that took. Measure either asks the
 * system resolver through LookupHost or lets Direct send a hand-built query over UDP; there the
 * reply is matched by identifier, decoded by parse and judged by refusal. Failures are not
 * returned but written into the measurement as text and kind. The clock starts in Measure, so
 * resolving a server given by name counts towards both the duration and the deadline. Each direct
 * query has its own event loop and socket, and shares only the locked identifier generator with
 * others.
 */
#include "dnsmeasure/dnsmeasure.h"

#include <utility>  // before Asio under GCC 12

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <random>

#include "base/format.h"
#include "base/url.h"
#include "dnsmeasure/dnsmeasure_internal.h"
#include "dnsmeasure/resolver.h"

namespace kestrovan::dnsmeasure {
namespace asio = boost::asio;

// Whole microseconds as fractional milliseconds: 1234567 ns becomes 1234 us and then 1.234.
double ms(base::Duration d) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) /
         1000.0;
}

// Taking the identifier as an argument makes the bytes predictable. One trailing dot is accepted,
// so "a.example." and "a.example" give the same query; an empty name or an empty label, as in
// "a..b", is an error.
base::Result<Query> queryWithID(const std::string& name, uint16_t id) {
  std::string n = name;
  if (!n.empty() && n.back() == '.') n.pop_back();
  Query q;
  q.ID = id;
  // The 12-byte header: identifier with the high byte first, flags with only "recursion desired"
  // set, one question, and zero for the three other counts.
  q.Bytes = {static_cast<uint8_t>(id >> 8),
             static_cast<uint8_t>(id & 0xff),
             0x01,
             0x00,
             0x00,
             0x01,
             0x00,
             0x00,
             0x00,
             0x00,
             0x00,
             0x00};
  size_t start = 0;
  for (;;) {
    size_t dot = n.find('.', start);
    size_t end = dot == std::string::npos ? n.size() : dot;
    size_t len = end - start;
    if (len < 1 || len > 63) return base::Error(base::ErrorKind::kInvalidInput, "invalid DNS name");
    // Labels go out as a length and then the text, without dots: "a.example" becomes 1, "a", 7,
    // "example". The limit of 63 keeps the top two bits of the length clear, which mark a pointer
    // in DNS.
    q.Bytes.push_back(static_cast<uint8_t>(len));
    q.Bytes.insert(q.Bytes.end(), n.begin() + static_cast<ptrdiff_t>(start),
                   n.begin() + static_cast<ptrdiff_t>(end));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // The zero byte ends the name; type 1 (A) and class 1 (IN) follow.
  q.Bytes.insert(q.Bytes.end(), {0x00, 0x00, 0x01, 0x00, 0x01});
  return q;
}

namespace {

// Seeded when the program starts, not at the first query: seeding costs a
// fresh process a tenth of a millisecond, which would land in that query's
// time.
struct IDSource {
  // Queries may run on several threads, and the generator changes its state with each draw.
  std::mutex mu;
  std::mt19937 gen{std::random_device{}()};

  uint16_t Next() {
    std::lock_guard lock(mu);
    return static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 0xffff)(gen));
  }
};
IDSource ids;

}  // namespace

base::Result<Query> query(const std::string& name) {
  return queryWithID(name, ids.Next());
}

// Returns the offset just past the name. A pointer ends the name where it stands and is not
// followed, so a reply cannot send this in circles. With the bytes 1, "a", 0 at offset 12 the
// result is 15. A label reaching past the end stops the loop and gives the error.
base::Result<size_t> skipName(const uint8_t* msg, size_t len, size_t offset) {
  while (offset < len) {
    uint8_t b = msg[offset];
    if (b >= 192) {
      // The pointer's second byte must lie inside the message as well.
      if (offset + 1 >= len)
        return base::Error(base::ErrorKind::kInvalidInput, "truncated DNS pointer");
      return offset + 2;
    }
    if (b == 0) return offset + 1;
    offset += 1 + static_cast<size_t>(b);
  }
  return base::Error(base::ErrorKind::kInvalidInput, "truncated DNS name");
}

// Err may be set beside useful fields: flags and addresses read before the damaged spot are kept.
// Header stays false only if the message is shorter than a header or carries another identifier.
Parsed parse(const uint8_t* msg, size_t len, uint16_t id) {
  Parsed p;
  if (len < 12 || (static_cast<uint16_t>(msg[0] << 8 | msg[1])) != id) {
    p.Err = base::Error(base::ErrorKind::kInvalidInput, "invalid DNS response");
    return p;
  }
  p.Header = true;
  p.Response = (msg[2] & 0x80) != 0;
  p.Truncated = (msg[2] & 0x02) != 0;
  p.RCode = msg[3] & 0x0f;
  size_t qdcount = static_cast<size_t>(msg[4] << 8 | msg[5]);
  size_t ancount = static_cast<size_t>(msg[6] << 8 | msg[7]);
  size_t off = 12;
  for (size_t i = 0; i < qdcount; ++i) {
    auto end = skipName(msg, len, off);
    if (!end.ok()) {
      p.Err = end.error();
      return p;
    }
    // Steps over the question's type and class. If this passes the end, the next skipName reports
    // it without reading.
    off = end.value() + 4;
  }
  for (size_t i = 0; i < ancount; ++i) {
    auto end = skipName(msg, len, off);
    // Type, class, TTL and data length take 10 bytes, which must be present before they are read
    // below.
    if (!end.ok() || len - std::min(len, end.value()) < 10) {
      p.Err = base::Error(base::ErrorKind::kInvalidInput, "truncated DNS answer");
      return p;
    }
    size_t n = end.value();
    uint16_t type = static_cast<uint16_t>(msg[n] << 8 | msg[n + 1]);
    size_t rdlen = static_cast<size_t>(msg[n + 8] << 8 | msg[n + 9]);
    size_t rec_end = n + 10 + rdlen;
    if (rec_end > len) {
      p.Err = base::Error(base::ErrorKind::kInvalidInput, "truncated DNS data");
      return p;
    }
    // Other records, such as a CNAME ahead of the address, are stepped over by their length.
    if (type == 1 && rdlen == 4) {
      const uint8_t* a = msg + n + 10;
      p.Addresses.push_back(base::Format("%d.%d.%d.%d", a[0], a[1], a[2], a[3]));
    }
    off = rec_end;
  }
  return p;
}

// An empty result means only that there is nothing to refuse; the caller must still look at Err.
// The order matters: an error code refuses even a reply with addresses, while an address outweighs
// the truncation flag.
std::string refusal(const Parsed& p) {
  if (!p.Header) return "";
  if (!p.Response) return "reply is not a response (QR bit clear)";
  switch (p.RCode) {
    case 0:
      break;
    case 1:
      return "server answered FORMERR";
    case 2:
      return "server answered SERVFAIL";
    case 3:
      return "server answered NXDOMAIN: no such name";
    case 4:
      return "server answered NOTIMP";
    case 5:
      return "server answered REFUSED";
    default:
      return base::Format("server answered response code %d", p.RCode);
  }
  if (!p.Addresses.empty()) return "";
  if (p.Truncated) return "reply truncated (TC) without an answer";
  if (p.Err) return "";  // a malformed answer: its own error says more
  return "no address in the answer";
}

namespace {

// The kind of a reply that refusal() finds no answer in. A name without an
// address counts as not found, as the system resolver has it.
base::ErrorKind RefusalKind(const Parsed& p) {
  // Follows the order of the checks in refusal, so that kind and text describe the same cause.
  if (!p.Response) return base::ErrorKind::kInvalidInput;
  if (p.RCode == 3) return base::ErrorKind::kNameNotFound;
  if (p.RCode == 5) return base::ErrorKind::kRefused;
  if (p.RCode != 0 || p.Truncated) return base::ErrorKind::kIO;
  return base::ErrorKind::kNameNotFound;
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    s[2 * i] = digits[p[i] >> 4];
    s[2 * i + 1] = digits[p[i] & 0xf];
  }
  return s;
}

// Sends one query and waits for one datagram. The deadline is a timer of
// the query's own event loop: a context deadline would start the process's
// timer thread on first use, inside the first query's time.
void Direct(const base::Context& parent, model::DNSMeasurement* m, base::Duration timeout,
            base::MonoTime start) {
  // Failures before the wait for a reply return without setting DurationMS.
  auto fail = [m](base::ErrorKind kind, std::string text) {
    m->Error = std::move(text);
    m->ErrorKind = base::ErrorKindCode(kind);
  };
  // A connected UDP socket hears of a closed port as a refused connection.
  auto socketKind = [](const boost::system::error_code& ec) {
    return ec == asio::error::connection_refused ? base::ErrorKind::kRefused : base::ErrorKind::kIO;
  };
  auto q = query(m->Name);
  if (!q.ok()) {
    fail(q.error().kind(), q.error().message());
    return;
  }
  const std::string& server = m->Target.Server;
  std::string host;
  uint16_t port = 0;
  if (!base::SplitHostPort(server, &host, &port)) {
    fail(base::ErrorKind::kInvalidInput,
         base::Format("dial udp %s: missing or invalid port in address", server));
    return;
  }
  // Counted from the caller's start: if resolving the server took 0.5 s of a 2 s timeout, 1.5 s
  // remain for the reply.
  const base::MonoTime deadline = start + timeout;
  boost::system::error_code ec;
  // A literal address needs no lookup; when this fails, the host is taken as a name and its first
  // address is used.
  auto addr = asio::ip::make_address(host, ec);
  if (ec) {
    auto [lctx, cancel] = base::WithTimeout(parent, timeout);
    auto found = LookupHost(lctx, host);
    cancel();
    if (!found.ok()) {
      fail(found.error().kind(), base::Format("dial udp %s: %s", server, found.error().message()));
      return;
    }
    addr = asio::ip::make_address(found.value().front(), ec);
  }
  asio::ip::udp::endpoint to(addr, port);

  // Shared because the hook below keeps a copy and may stop the loop from another thread.
  auto io = std::make_shared<asio::io_context>();
  asio::ip::udp::socket sock(*io);
  sock.open(to.protocol(), ec);
  // Connecting a UDP socket sends nothing; it fixes the peer.
  if (!ec) sock.connect(to, ec);
  if (ec) {
    fail(socketKind(ec), base::Format("dial udp %s: %s", server, ec.message()));
    return;
  }
  sock.send(asio::buffer(q.value().Bytes), 0, ec);
  if (ec) {
    fail(socketKind(ec), base::Format("write udp %s: %s", server, ec.message()));
    return;
  }
  bool timed_out = false;
  asio::steady_timer timer(*io, deadline);
  timer.async_wait([&](const boost::system::error_code& e) {
    // An error here means the timer was cancelled, not that it ran out.
    if (!e) timed_out = true;
  });
  // The caller's context ending stops the wait from any thread.
  base::DoneHook hook = parent.OnDone([io] { io->stop(); });
  std::vector<uint8_t> buf(4096);
  size_t got = 0;
  bool done = false;
  int ignored = 0;
  boost::system::error_code rx_ec;
  const uint16_t id = q.value().ID;
  // The connected socket only takes datagrams from the server's address and
  // port. One with another identifier answers some other query (or is
  // forged): it is passed over and the wait for ours goes on.
  std::function<void()> receive = [&] {
    sock.async_receive(asio::buffer(buf), [&](const boost::system::error_code& e, size_t n) {
      // The length is checked first, so a datagram of 0 or 1 bytes is not matched against old
      // buffer contents. A socket error ends the wait.
      if (!e && (n < 2 || static_cast<uint16_t>(buf[0] << 8 | buf[1]) != id)) {
        ++ignored;
        receive();
        return;
      }
      rx_ec = e;
      got = n;
      done = true;
    });
  };
  // The loop runs one handler at a time and checks its conditions in between. Handlers run only on
  // this thread, so the plain local flags need no lock.
  receive();
  while (!done && !timed_out && !parent.Done() && !io->stopped()) io->run_one();
  // Taken before decoding, so that work is not counted in the duration.
  m->DurationMS = ms(base::MonoNow() - start);
  hook.Release();
  if (!done) {
    if (timed_out) {
      fail(base::ErrorKind::kTimedOut, base::Format("read udp %s: i/o timeout", server));
    } else {
      base::Error e = parent.Err();
      fail(e ? e.kind() : base::ErrorKind::kCancelled,
           base::Format("read udp %s: %s", server, e ? e.message() : "interrupted"));
    }
    // A timeout after stray datagrams then reads, for instance, "(ignored 2 replies with another
    // identifier)".
    if (ignored > 0) {
      m->Error += base::Format(" (ignored %d %s with another identifier)", ignored,
                               ignored == 1 ? "reply" : "replies");
    }
    return;
  }
  if (rx_ec) {
    fail(socketKind(rx_ec), base::Format("read udp %s: %s", server, rx_ec.message()));
    return;
  }
  // Stored before the reply is judged, so a refused or malformed one can still be examined.
  m->RawResponseHex = Hex(buf.data(), got);
  auto p = parse(buf.data(), got, q.value().ID);
  // Must come before the addresses are moved out, because refusal looks at them; RefusalKind,
  // called afterwards, reads only the flags and the code.
  std::string why = refusal(p);
  m->Addresses = std::move(p.Addresses);
  m->RCode = p.RCode;
  if (!why.empty()) {
    fail(RefusalKind(p), base::Format("read udp %s: %s", server, why));
  } else if (p.Err) {
    // Reached when a reply is too short for a header or its records are damaged; addresses found
    // before the damage stay in the measurement.
    fail(p.Err.kind(), p.Err.message());
  }
}

}  // namespace

model::DNSMeasurement Measure(const base::Context& ctx, const model::DNSTarget& target,
                              base::Duration timeout, const std::string& name) {
  model::DNSMeasurement m;
  m.Target = target;
  m.Name = name;
  m.StartedAt = base::Time::Now();
  auto start = base::MonoNow();
  if (target.Server == "system") {
    auto [lctx, cancel] = base::WithTimeout(ctx, timeout);
    auto found = LookupHost(lctx, name);
    // Read before cancel, and set for failed lookups too.
    m.DurationMS = ms(base::MonoNow() - start);
    cancel();
    if (found.ok()) {
      m.Addresses = found.value();
    } else {
      m.Error = found.error().message();
      m.ErrorKind = base::ErrorKindCode(found.error().kind());
    }
    return m;
  }
  Direct(ctx, &m, timeout, start);
  return m;
}

}  // namespace kestrovan::dnsmeasure
