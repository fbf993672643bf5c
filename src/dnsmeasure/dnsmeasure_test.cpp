#include "dnsmeasure/dnsmeasure.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/format.h"
#include "dnsmeasure/dnsmeasure_internal.h"
#include "dnsmeasure/resolver.h"
#include "dnsmeasure/resolver_internal.h"
#include "testutil/testutil.h"

namespace kestrovan::dnsmeasure {
namespace {

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

// Binds to port 0, so the kernel picks a free port and getsockname reads back which one; tests
// running side by side do not collide. The caller owns the descriptor and closes it. A null `port`
// means the number is not wanted.
int LoopbackSocket(int* port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (port) *port = ntohs(a.sin_port);
  return fd;
}

// One datagram a test server sends back; `stranger` sends it from another
// port than the one the query went to.
struct Datagram {
  // Sent exactly as given, so it may be shorter than a DNS header, like the one-byte datagram in
  // the table below.
  Bytes bytes;
  bool stranger = false;
};

// A DNS server on 127.0.0.1 that answers each datagram with what `reply`
// makes of it (nothing when it returns nullopt), or with the datagrams
// `replies` makes of it, in order. Stops when destroyed.
class Responder {
 public:
  using Reply = std::function<std::optional<Bytes>(const Bytes& query)>;
  using Replies = std::function<std::vector<Datagram>(const Bytes& query)>;
  // Adapts the one-reply form to the list form: nullopt becomes an empty list, so Serve has a
  // single path. Which constructor a lambda selects follows from its return type, since Bytes does
  // not convert to a list of Datagram.
  explicit Responder(Reply reply)
      : Responder(Replies([reply = std::move(reply)](const Bytes& q) {
          std::vector<Datagram> out;
          if (auto r = reply(q)) out.push_back({*r});
          return out;
        })) {}
  explicit Responder(Replies replies) : replies_(std::move(replies)) {
    // Both sockets and the port are set before the thread starts and stay unchanged until it is
    // joined, so Serve and Address read them without a lock.
    fd_ = LoopbackSocket(&port_);
    stranger_fd_ = LoopbackSocket(nullptr);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Responder() {
    // The order matters: the thread is joined before the sockets are closed, otherwise Serve could
    // poll or send on a descriptor that is already gone. An idle Serve sees the flag within one
    // poll interval of about 20 ms.
    stop_ = true;
    thread_.join();
    close(fd_);
    close(stranger_fd_);
  }
  std::string Address() const { return base::Format("127.0.0.1:%d", port_); }
  int queries() const { return queries_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short poll timeout is what lets the loop look at stop_ again while no query arrives; a
      // plain blocking recvfrom would leave the destructor waiting in join.
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t buf[2048];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      // Counted before the reply is made and sent, so a client that has its answer also finds its
      // query in the count. Queries left unanswered count too, which the timeout tests rely on.
      ++queries_;
      for (const auto& d : replies_(Bytes(buf, buf + n))) {
        // Both sockets send to the address the query came from. Only the source port differs, and
        // that is how a stranger's reply can be told from the server's.
        sendto(d.stranger ? stranger_fd_ : fd_, d.bytes.data(), d.bytes.size(), 0,
               reinterpret_cast<sockaddr*>(&from), len);
      }
    }
  }
  Replies replies_;
  int fd_ = -1;
  int stranger_fd_ = -1;
  int port_ = 0;
  // Written by the destroying thread and read by Serve; queries_ goes the other way, hence both
  // are atomic.
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

// An answer to `q`: its header with the answer flag and the given code and
// counts, its question, then `records`.
Bytes Answer(const Bytes& q, int rcode, int ancount, const Bytes& records) {
  // Starting from a copy keeps the query's identifier, question count and question. `q` must hold
  // a full header, as bytes 2 to 7 are indexed without a check.
  Bytes a = q;
  // 0x81 sets QR (response) and keeps RD, the recursion bit of the query.
  a[2] = 0x81;
  // The high bit is RA; the response code takes the low four bits, so NXDOMAIN (3) gives 0x83.
  a[3] = static_cast<uint8_t>(0x80 | rcode);
  // The count goes in as told and is not compared with `records`, so a test can announce two
  // answers and supply one.
  a[6] = static_cast<uint8_t>(ancount >> 8);
  a[7] = static_cast<uint8_t>(ancount & 0xff);
  a.insert(a.end(), records.begin(), records.end());
  return a;
}

// The name is the pointer 0xc00c, offset 12, where the question's name starts right after the
// header. Then come type A, class IN, a TTL of 60 and a data length of 4, which makes 16 bytes in
// all.
Bytes ARecord(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, a, b, c, d};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The 29 bytes are a 12-byte header, 13 for the name (1+7, 1+3 and the closing zero) and 4 for
// type and class. A trailing dot must give the same bytes.
TEST(Query, EncodesOneQuestionForTheARecord) {
  auto q = queryWithID("example.com", 0xbeef);
  ASSERT_TRUE(q.ok());
  Bytes want = {0xbe, 0xef, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                0x00, 0x00, 7,    'e',  'x',  'a',  'm',  'p',  'l',  'e',
                3,    'c',  'o',  'm',  0,    0x00, 0x01, 0x00, 0x01};
  EXPECT_EQ(q.value().Bytes, want);
  EXPECT_EQ(q.value().Bytes.size(), 29u);
  EXPECT_EQ(queryWithID("example.com.", 0xbeef).value().Bytes, want);
  auto r = query("example.com");
  ASSERT_TRUE(r.ok());
  // The random identifier must reach the message high byte first, or a reply carrying it would not
  // match.
  EXPECT_EQ(r.value().Bytes[0], r.value().ID >> 8);
  EXPECT_EQ(r.value().Bytes[1], r.value().ID & 0xff);
}

// 63 bytes is the longest label allowed, so the pair 63 and 64 pins the limit. One trailing dot is
// accepted elsewhere, but in "a.b.." the second dot leaves an empty label, and "." leaves no label
// at all.
TEST(Query, RejectsEmptyAndOverlongLabels) {
  std::string label63(63, 'a'), label64(64, 'a');
  EXPECT_TRUE(query(label63 + ".example").ok());
  for (const std::string& bad : {label64 + ".example", std::string("a..b"), std::string(""),
                                 std::string("."), std::string(".a"), std::string("a.b..")}) {
    auto q = query(bad);
    ASSERT_FALSE(q.ok()) << bad;
    EXPECT_EQ(q.error().message(), "invalid DNS name");
  }
}

TEST(SkipName, LabelsPointersAndTruncation) {
  Bytes m = {3, 'w', 'w', 'w', 0, 0xc0, 0x0c, 0xc0};
  // The label takes bytes 0 to 3 and the zero byte 4, so the next field starts at 5. The pointer
  // fills bytes 5 and 6, and the lone 0xc0 at 7 lacks its second byte.
  EXPECT_EQ(skipName(m.data(), m.size(), 0).value(), 5u);
  EXPECT_EQ(skipName(m.data(), m.size(), 5).value(), 7u);  // pointer: two bytes, not followed
  EXPECT_EQ(skipName(m.data(), m.size(), 7).error().message(), "truncated DNS pointer");
  // With only 3 bytes visible the label announces more than is there; starting at 8, the array's
  // size, finds no length byte at all.
  EXPECT_EQ(skipName(m.data(), 3, 0).error().message(), "truncated DNS name");
  EXPECT_EQ(skipName(m.data(), m.size(), 8).error().message(), "truncated DNS name");
  Bytes big = {200, 0};  // 200 >= 192: a pointer
  EXPECT_EQ(skipName(big.data(), big.size(), 0).value(), 2u);
}

// Every message derives from one query with identifier 0x1234. Addresses and response code are
// compared even where an error is expected, because what was read before the damage must survive:
// a good record followed by a cut one still yields 1.2.3.4.
TEST(Parse, AnswersAndMalformedMessages) {
  Bytes q = queryWithID("example.com", 0x1234).value().Bytes;
  // A type 5 record whose data is the label "x" and a pointer. It must be stepped over by its data
  // length to reach the A records behind it.
  Bytes cname = {0xc0, 0x0c, 0, 5, 0, 1, 0, 0, 0, 60, 0, 4, 1, 'x', 0xc0, 0x0c};
  // Type A but with 16 bytes of data, so the type alone must not be enough to take a record as an
  // address.
  Bytes aaaa_as_a = Concat({{0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 16}, Bytes(16, 9)});
  struct Case {
    const char* what;
    Bytes msg;
    Strings addresses;
    int64_t rcode;
    const char* err;
  } cases[] = {
      {"nxdomain", Answer(q, 3, 0, {}), {}, 3, ""},
      {"cname then two A",
       Answer(q, 0, 3, Concat({cname, ARecord(192, 0, 2, 1), ARecord(192, 0, 2, 2)})),
       {"192.0.2.1", "192.0.2.2"},
       0,
       ""},
      {"A with 16 data bytes skipped",
       Answer(q, 0, 2, Concat({aaaa_as_a, ARecord(10, 0, 0, 1)})),
       {"10.0.0.1"},
       0,
       ""},
      {"other identifier",
       [&] {
         Bytes a = Answer(q, 0, 1, ARecord(1, 2, 3, 4));
         // Turns the identifier into 0x1235. Nothing of the message may then be reported, neither
         // its address nor its code.
         a[1] ^= 1;
         return a;
       }(),
       {},
       0,
       "invalid DNS response"},
      {"short header", Bytes(q.begin(), q.begin() + 11), {}, 0, "invalid DNS response"},
      {"question runs off the end", Bytes(q.begin(), q.begin() + 20), {}, 0, "truncated DNS name"},
      {"answer name cut",
       Concat({Answer(q, 0, 2, ARecord(1, 2, 3, 4)), {0xc0}}),
       {"1.2.3.4"},
       0,
       "truncated DNS pointer" /* placeholder, replaced below */},
      {"fewer than 10 bytes after the name",
       Answer(q, 2, 1, {0xc0, 0x0c, 0, 1, 0, 1}),
       {},
       2,
       "truncated DNS answer"},
      {"data cut short",
       Concat(
           {Answer(q, 0, 2, ARecord(1, 2, 3, 4)), {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 5}}),
       {"1.2.3.4"},
       0,
       "truncated DNS data"},
      {"more answers announced than present",
       Answer(q, 0, 2, ARecord(1, 2, 3, 4)),
       {"1.2.3.4"},
       0,
       "truncated DNS answer"},
  };
  cases[6].err = "truncated DNS answer";  // answer-name failures all read the same
  for (const auto& c : cases) {
    auto p = parse(c.msg.data(), c.msg.size(), 0x1234);
    EXPECT_EQ(p.Addresses, c.addresses) << c.what;
    EXPECT_EQ(p.RCode, c.rcode) << c.what;
    // Err is tested first so that a parse without error compares as the empty string.
    EXPECT_EQ(p.Err ? p.Err.message() : "", c.err) << c.what;
  }
}

model::DNSTarget Server(const std::string& addr) {
  return model::DNSTarget{"test", addr, "t1"};
}

TEST(Measure, DirectQueryToARealServerOnLoopback) {
  Responder server([](const Bytes& q) {
    return Answer(q, 0, 2, Concat({ARecord(192, 0, 2, 10), ARecord(192, 0, 2, 11)}));
  });
  auto m = Measure(base::Context::Background(), Server(server.Address()), base::Seconds(5),
                   "www.example.com");
  EXPECT_EQ(m.Error, "");
  EXPECT_EQ(m.Addresses, (Strings{"192.0.2.10", "192.0.2.11"}));
  EXPECT_EQ(m.RCode, 0);
  EXPECT_EQ(m.Target, Server(server.Address()));
  EXPECT_EQ(m.Name, "www.example.com");
  EXPECT_GT(m.DurationMS, 0);
  EXPECT_FALSE(m.StartedAt.IsZero());
  ASSERT_GE(m.RawResponseHex.size(), 24u);
  // Hex digits 4 to 11 are bytes 2 to 5: the flags 0x81 0x80 set by Answer, then the question
  // count 1 copied from the query.
  EXPECT_EQ(m.RawResponseHex.substr(4, 8), "81800001");  // lowercase hex of what was sent
  EXPECT_EQ(m.RawResponseHex.size() % 2, 0u);
}

// Replies that answer nothing are failed lookups that name the reason and
// keep the response code; replies not meant for this query are passed over.
TEST(Measure, RepliesWithoutAnAnswerFail) {
  auto with_id = [](Bytes a, uint16_t id) {
    a[0] = static_cast<uint8_t>(id >> 8);
    a[1] = static_cast<uint8_t>(id & 0xff);
    return a;
  };
  auto flags = [](Bytes a, uint8_t set, uint8_t clear) {
    // Bits are set before others are cleared. From Answer's 0x81, setting 0x02 (TC) gives 0x83,
    // and clearing 0x80 (QR) gives 0x01.
    a[2] = static_cast<uint8_t>((a[2] | set) & ~clear);
    return a;
  };
  auto other_id = [&](const Bytes& q) {
    // Flipping the lowest bit guarantees an identifier that differs from the query's, whatever
    // random one was drawn.
    return with_id(Answer(q, 0, 1, ARecord(6, 6, 6, 6)),
                   static_cast<uint16_t>(q[0] << 8 | q[1]) ^ 1);
  };
  using Make = std::function<std::vector<Datagram>(const Bytes& q)>;
  struct Case {
    const char* what;
    Make replies;
    const char* error;  // after "read udp SERVER: "; empty: answered
    Strings addresses;
    int64_t rcode;
    const char* kind;  // stored beside the error
  } cases[] = {
      {"the query echoed back",
       [](const Bytes& q) { return std::vector<Datagram>{{q}}; },
       "reply is not a response (QR bit clear)",
       {},
       0,
       "INVALID_INPUT"},
      {"an answer with the QR bit clear",
       [&](const Bytes& q) {
         return std::vector<Datagram>{{flags(Answer(q, 0, 1, ARecord(1, 2, 3, 4)), 0, 0x80)}};
       },
       "reply is not a response (QR bit clear)",
       {"1.2.3.4"},
       0,
       "INVALID_INPUT"},
      {"SERVFAIL",
       [](const Bytes& q) { return std::vector<Datagram>{{Answer(q, 2, 0, {})}}; },
       "server answered SERVFAIL",
       {},
       2,
       "IO"},
      {"NXDOMAIN",
       [](const Bytes& q) { return std::vector<Datagram>{{Answer(q, 3, 0, {})}}; },
       "server answered NXDOMAIN: no such name",
       {},
       3,
       "NAME_NOT_FOUND"},
      {"REFUSED",
       [](const Bytes& q) { return std::vector<Datagram>{{Answer(q, 5, 0, {})}}; },
       "server answered REFUSED",
       {},
       5,
       "REFUSED"},
      {"an unnamed response code",
       [](const Bytes& q) { return std::vector<Datagram>{{Answer(q, 9, 0, {})}}; },
       "server answered response code 9",
       {},
       9,
       "IO"},
      {"truncated without an answer",
       [&](const Bytes& q) { return std::vector<Datagram>{{flags(Answer(q, 0, 0, {}), 0x02, 0)}}; },
       "reply truncated (TC) without an answer",
       {},
       0,
       "IO"},
      {"truncated in the middle of its only record",
       [&](const Bytes& q) {
         Bytes a = flags(Answer(q, 0, 1, ARecord(1, 2, 3, 4)), 0x02, 0);
         // Leaves one of the four address bytes, so the record cannot be parsed. The expected
         // error still names the truncation, not the parse failure.
         a.resize(a.size() - 3);
         return std::vector<Datagram>{{a}};
       },
       "reply truncated (TC) without an answer",
       {},
       0,
       "IO"},
      {"truncated after an address is an answer",
       [&](const Bytes& q) {
         return std::vector<Datagram>{{flags(Answer(q, 0, 1, ARecord(1, 2, 3, 4)), 0x02, 0)}};
       },
       "",
       {"1.2.3.4"},
       0,
       ""},
      {"NOERROR with only a CNAME",
       [](const Bytes& q) {
         Bytes cname = {0xc0, 0x0c, 0, 5, 0, 1, 0, 0, 0, 60, 0, 2, 0xc0, 0x0c};
         return std::vector<Datagram>{{Answer(q, 0, 1, cname)}};
       },
       "no address in the answer",
       {},
       0,
       "NAME_NOT_FOUND"},
      {"NOERROR and empty",
       [](const Bytes& q) { return std::vector<Datagram>{{Answer(q, 0, 0, {})}}; },
       "no address in the answer",
       {},
       0,
       "NAME_NOT_FOUND"},
      {"another identifier first, then the answer",
       [&](const Bytes& q) {
         // The second datagram is one byte long, too short to hold an identifier. It must be
         // passed over like the first, leaving the third as the answer.
         return std::vector<Datagram>{
             {other_id(q)}, {Bytes{0x00}}, {Answer(q, 0, 1, ARecord(192, 0, 2, 7))}};
       },
       "",
       {"192.0.2.7"},
       0,
       ""},
      {"another port first, then the answer",
       [](const Bytes& q) {
         // The stranger's NXDOMAIN carries the right identifier, so only its source port shows
         // that it is not the server's. Were it accepted, the case would end with code 3.
         return std::vector<Datagram>{{Answer(q, 3, 0, {}), true},
                                      {Answer(q, 0, 1, ARecord(192, 0, 2, 8))}};
       },
       "",
       {"192.0.2.8"},
       0,
       ""},
      {"only another identifier, until the timeout",
       [&](const Bytes& q) { return std::vector<Datagram>{{other_id(q)}}; },
       "i/o timeout (ignored 1 reply with another identifier)",
       {},
       0,
       "TIMED_OUT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server per case keeps the query count at one and stops late datagrams from reaching
    // the next case. Only the last case has to sit out the full 400 ms.
    Responder server(Responder::Replies(c.replies));
    auto m = Measure(base::Context::Background(), Server(server.Address()), base::Milliseconds(400),
                     "example.com");
    std::string want = *c.error ? "read udp " + server.Address() + ": " + c.error : "";
    EXPECT_EQ(m.Error, want);
    EXPECT_EQ(m.Addresses, c.addresses);
    EXPECT_EQ(m.RCode, c.rcode);
    EXPECT_EQ(m.ErrorKind, c.kind);
    // What the server sent is kept whenever a reply for this query came.
    EXPECT_EQ(m.RawResponseHex.empty(), std::string(c.error).find("timeout") != std::string::npos);
    EXPECT_EQ(server.queries(), 1);
  }
}

// The lower bound allows 10 ms of clock slack under the 200 ms timeout; the upper one is wide, to
// tolerate a slow machine.
TEST(Measure, SilentServerTimesOutAfterTheTimeout) {
  Responder server([](const Bytes&) { return std::nullopt; });
  auto m = Measure(base::Context::Background(), Server(server.Address()), base::Milliseconds(200),
                   "example.com");
  EXPECT_EQ(m.Error, "read udp " + server.Address() + ": i/o timeout");
  EXPECT_EQ(m.ErrorKind, "TIMED_OUT");
  EXPECT_GE(m.DurationMS, 190);
  EXPECT_LT(m.DurationMS, 10000);
  EXPECT_EQ(server.queries(), 1);  // no retry
}

// The timeout is 30 s and the cancel comes after about 100 ms, so a duration under 10 s shows that
// the cancel, not the timeout, ended the wait.
TEST(Measure, CancelEndsTheWaitWithTheContextError) {
  Responder server([](const Bytes&) { return std::nullopt; });
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c();
  });
  auto m = Measure(ctx, Server(server.Address()), base::Seconds(30), "example.com");
  canceller.join();
  EXPECT_EQ(m.Error, "read udp " + server.Address() + ": context canceled");
  EXPECT_EQ(m.ErrorKind, "CANCELLED");
  EXPECT_LT(m.DurationMS, 10000);
}

// A duration of 0 shows that the failure came before the clock was started. The bad servers lack a
// port, exceed 65535, or have a port that is not a number.
TEST(Measure, InvalidNameAndBadServerFailBeforeTiming) {
  Responder server([](const Bytes& q) { return Answer(q, 0, 0, {}); });
  auto m = Measure(base::Context::Background(), Server(server.Address()), base::Seconds(5),
                   "a..example");
  EXPECT_EQ(m.Error, "invalid DNS name");
  EXPECT_EQ(m.ErrorKind, "INVALID_INPUT");
  EXPECT_EQ(m.DurationMS, 0);
  // Gives the server thread time to pick up and count a datagram, had one been sent; without the
  // pause a count of 0 would prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server.queries(), 0);  // nothing was sent
  for (const char* bad : {"127.0.0.1", "127.0.0.1:99999", "127.0.0.1:x"}) {
    auto b = Measure(base::Context::Background(), Server(bad), base::Seconds(1), "example.com");
    EXPECT_FALSE(b.Error.empty()) << bad;
    EXPECT_EQ(b.ErrorKind, "INVALID_INPUT") << bad;
    EXPECT_EQ(b.DurationMS, 0) << bad;
  }
}

TEST(Measure, ClosedPortIsRefused) {
  // Bind a port, then free it: nothing listens there any more.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  std::string addr = base::Format("127.0.0.1:%d", ntohs(a.sin_port));
  // A datagram to a port without a socket draws an ICMP port unreachable, which a connected UDP
  // socket reports as a refused connection. The error is therefore expected well before the 5 s
  // are over.
  auto m = Measure(base::Context::Background(), Server(addr), base::Seconds(5), "example.com");
  EXPECT_NE(m.Error.find("read udp " + addr), std::string::npos) << m.Error;
  EXPECT_EQ(m.ErrorKind, "REFUSED") << m.Error;
  EXPECT_TRUE(m.RawResponseHex.empty());
}

// The address is searched for rather than compared as a list, since localhost may also resolve to
// others such as ::1. The raw reply stays empty because the system resolver hands over no DNS
// message.
TEST(Measure, SystemResolverAnswersFromTheHostsFile) {
  auto m = Measure(base::Context::Background(), model::DNSTarget{"system", "system", ""},
                   base::Seconds(5), "localhost");
  EXPECT_EQ(m.Error, "");
  EXPECT_NE(std::find(m.Addresses.begin(), m.Addresses.end(), "127.0.0.1"), m.Addresses.end());
  EXPECT_EQ(m.RCode, 0);
  EXPECT_EQ(m.RawResponseHex, "");
}

TEST(Resolver, ReturnsAtTheDeadlineWhileTheWorkerFinishesAlone) {
  // The worker holds on until the test lets it go (at most 5 s, so a lookup
  // that waits for it fails instead of hanging); what it touches is its
  // own, so it may outlive the test's locals.
  auto release = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), base::Milliseconds(50));
  auto r = boundedLookup(ctx, "slow.example", [released = release->get_future().share(), finished] {
    released.wait();
    *finished = true;
    return base::Result<std::vector<std::string>>(std::vector<std::string>{"192.0.2.1"});
  });
  EXPECT_FALSE(*finished) << "the lookup waited for the worker";
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "lookup slow.example: context deadline exceeded");
  EXPECT_EQ(r.error().kind(), base::ErrorKind::kDeadline);
  // The context's error is wrapped, not just printed, so callers can test for it by identity as
  // well as by kind.
  EXPECT_TRUE(r.error().Is(base::DeadlineExceeded()));
  release->set_value();
  EXPECT_TRUE(testutil::WaitFor([&] { return finished->load(); })) << "the worker never ended";
}

TEST(Resolver, ForwardAndReverseFromTheHostsFile) {
  auto bg = base::Context::Background();
  auto v4 = LookupHost(bg, "localhost", Family::kIPv4);
  ASSERT_TRUE(v4.ok()) << v4.error().message();
  // A colon appears only in IPv6 text, so this shows that the family filter held.
  for (const auto& a : v4.value()) EXPECT_EQ(a.find(':'), std::string::npos) << a;
  EXPECT_EQ(LookupHost(bg, "127.0.0.1").value(), Strings{"127.0.0.1"});
  auto names = LookupAddr(bg, "127.0.0.1");
  ASSERT_TRUE(names.ok()) << names.error().message();
  EXPECT_FALSE(names.value().empty());
  EXPECT_FALSE(LookupAddr(bg, "not-an-address").ok());
}

}  // namespace
}  // namespace kestrovan::dnsmeasure
