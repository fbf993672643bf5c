/*
 * Exercises the echo code from the bottom up: building, matching and decoding ICMP bytes, then
 * target text, then single guarded attempts, whole series and real system calls. Fake native calls
 * passed to pingOnce and runFor make delays and failures predictable, while other tests send real
 * echoes to loopback, with skips where ICMP or network namespaces are unavailable. Work that
 * changes the namespace, the sysctl or the user happens in forked children, so the test process
 * keeps its own settings. Those children report through their exit status, where 77 means the
 * setup was impossible and not that a check failed.
 */
#include "ping/ping.h"

#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/format.h"
#include "metrics/metrics.h"
#include "ping/icmp.h"
#include "ping/ping_internal.h"
#include "testutil/testutil.h"

namespace kestrovan::ping {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a minimal IPv4 header: 0x45 is version 4 with a length of five 32-bit words, so 20 bytes
// and no options. The total length is big-endian and includes the header; a 20-byte payload gives
// 40, stored as 0x00 0x28. The header checksum stays zero, and both addresses are 127.0.0.1.
Bytes IPHeader(uint8_t ttl, uint8_t proto, size_t payload) {
  size_t total = 20 + payload;
  return {0x45,
          0,
          static_cast<uint8_t>(total >> 8),
          static_cast<uint8_t>(total & 0xff),
          0,
          0,
          0,
          0,
          ttl,
          proto,
          0,
          0,
          127,
          0,
          0,
          1,
          127,
          0,
          0,
          1};
}

// The first argument is taken by value, so callers can nest calls and reuse their pieces
// unchanged.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The 20 bytes are the 8-byte ICMP header plus 12 bytes of payload. Identifier and sequence are
// big-endian, so byte 4 holds the identifier's high byte and byte 7 the sequence's low byte.
TEST(Icmp, EchoRequestCarriesPayloadAndValidChecksum) {
  Bytes req = echoRequest(0x1234, 7);
  ASSERT_EQ(req.size(), 20u);
  EXPECT_EQ(req[0], 8);
  EXPECT_EQ(std::string(req.begin() + 8, req.end()), "AW Kestrovan");
  EXPECT_EQ(checksum(req.data(), req.size()), 0);  // a correct checksum sums to zero
  EXPECT_EQ(req[4], 0x12);
  EXPECT_EQ(req[7], 7);
  // An odd last byte counts as the high half of a 16-bit word: 0x01 becomes 0x0100, whose
  // complement is 0xfeff.
  Bytes odd = {0x01};
  EXPECT_EQ(checksum(odd.data(), odd.size()), 0xfeff);
}

// Starts from one valid exchange, identifier 0x1234 and sequence 7, and varies it so that each
// rejected message has its own reason to be refused.
TEST(Icmp, MatchesOnlyAnswersToOurEcho) {
  Bytes reply = echoRequest(0x1234, 7);
  reply[0] = 0;  // echo reply (checksum is not examined)
  Bytes own_request = echoRequest(0x1234, 7);
  // An ICMP error quotes the IP header and the start of the datagram that caused it. Here that is
  // 20 + 20 bytes, and the 8-byte error header in front makes 48, the payload length given to the
  // outer IP headers below.
  Bytes quoted = Cat(IPHeader(64, 1, own_request.size()), own_request);
  Bytes unreachable = Cat({3, 1, 0, 0, 0, 0, 0, 0}, quoted);
  Bytes expired = Cat({11, 0, 0, 0, 0, 0, 0, 0}, quoted);
  Bytes other_id = echoRequest(0x9999, 7);
  other_id[0] = 0;
  Bytes other_seq = echoRequest(0x1234, 8);
  other_seq[0] = 0;
  Bytes udp_quoted = quoted;
  // Byte 9 of the quoted IP header is the protocol. Only this byte changes, to 17 for UDP, so the
  // echo behind it would still match if the protocol were ignored.
  udp_quoted[9] = 17;

  // The first flag says that an IP header comes first and the last one that the identifier must
  // match, as for a raw socket. The TTL of 61 can only come from that outer header.
  auto m = matchEcho(Cat(IPHeader(61, 1, reply.size()), reply).data(), 20 + reply.size(), true,
                     0x1234, 7, true);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, EchoReply::Kind::kReply);
  EXPECT_EQ(m->ttl, 61);
  // Without an IP header (datagram sockets) and without identifier check.
  EXPECT_TRUE(matchEcho(reply.data(), reply.size(), false, 0x9999, 7, false));

  // A case without a wanted kind must be ignored, as a packet meant for someone else. The
  // truncated error keeps 30 bytes: 8 of error header, 20 of quoted IP header and 2 of the quoted
  // echo, so its identifier and sequence are gone. The "not IPv4" case starts with 0x65, whose
  // high half says version 6.
  struct Case {
    const char* what;
    Bytes msg;
    bool has_ip;
    std::optional<EchoReply::Kind> want;
  } cases[] = {
      {"other identifier", other_id, false, std::nullopt},
      {"other sequence", other_seq, false, std::nullopt},
      {"our own request seen on loopback", own_request, false, std::nullopt},
      {"host unreachable quoting our echo", Cat(IPHeader(64, 1, 48), unreachable), true,
       EchoReply::Kind::kUnreachable},
      {"ttl expired quoting our echo", Cat(IPHeader(64, 1, 48), expired), true,
       EchoReply::Kind::kTimeExceeded},
      {"error quoting a UDP datagram", Cat({3, 3, 0, 0, 0, 0, 0, 0}, udp_quoted), false,
       std::nullopt},
      {"truncated error", Bytes(unreachable.begin(), unreachable.begin() + 30), false,
       std::nullopt},
      {"not IPv4", Cat({0x65}, Bytes(30, 0)), true, std::nullopt},
      {"empty", {}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = matchEcho(c.msg.data(), c.msg.size(), c.has_ip, 0x1234, 7, true);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.what;
    // The kind is compared only when both sides have one; a mismatch in presence has already been
    // reported by the line above.
    if (got && c.want) EXPECT_EQ(got->kind, *c.want) << c.what;
  }
  // Linux errors are translated to the numbers Windows puts in its reply buffer, so "ICMP status
  // 11003" reads the same on both platforms. For an unreachable target the ICMP code picks the
  // number: 1 gives 11003 and 0 gives 11002.
  EXPECT_EQ(windowsStatusFor({EchoReply::Kind::kUnreachable, 1, 0}), 11003u);
  EXPECT_EQ(windowsStatusFor({EchoReply::Kind::kUnreachable, 0, 0}), 11002u);
  EXPECT_EQ(windowsStatusFor({EchoReply::Kind::kTimeExceeded, 0, 0}), 11013u);
}

TEST(Icmp, DecodesTheWindowsReplyBuffer) {
  // The 0xee filling makes a read from a wrong offset show up as a wrong value instead of a
  // harmless zero.
  Bytes buf(60, 0xee);
  // These 28 bytes follow the 64-bit layout: address at 0, status at 4, round trip at 8, data size
  // at 12, an 8-byte data pointer at 16 and the TTL at 24. Numbers are little-endian.
  Bytes head = {127, 0, 0, 1, 0, 0, 0, 0, 5, 0, 0,   0, 12, 0,
                0,   0, 1, 2, 3, 4, 5, 6, 7, 8, 128, 0, 0,  0};
  std::copy(head.begin(), head.end(), buf.begin());
  auto r = decodeWindowsEchoReply(buf.data(), buf.size());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Status, 0u);
  EXPECT_EQ(r->RoundTripTime, 5u);
  EXPECT_EQ(r->DataSize, 12);
  EXPECT_EQ(r->TTL, 128);
  // The address is checked byte by byte because it lies in memory in network order, whatever the
  // host's own byte order.
  const auto* a = reinterpret_cast<const uint8_t*>(&r->Address);
  EXPECT_EQ(a[0], 127);
  EXPECT_EQ(a[3], 1);
  buf[4] = 0xfb;  // 11003 = 0x2afb
  buf[5] = 0x2a;
  EXPECT_EQ(decodeWindowsEchoReply(buf.data(), buf.size())->Status, 11003u);
  // With 24 bytes the buffer ends just before the TTL at offset 24, so decoding must refuse it and
  // not read past the end.
  EXPECT_FALSE(decodeWindowsEchoReply(buf.data(), 24));
}

// An empty expected text means the form is refused. Leading zeros, missing octets and trailing
// blanks count as refused forms, so such text is not taken for an address.
TEST(Targets, AddressForms) {
  struct Case {
    const char* in;
    const char* v4;
  } cases[] = {
      {"192.168.1.1", "192.168.1.1"},
      {"::ffff:10.0.0.1", "10.0.0.1"},
      {"::FFFF:10.0.0.1", "10.0.0.1"},
      {"::1", ""},
      {"256.1.1.1", ""},
      {"1.2.3", ""},
      {"01.2.3.4", ""},
      {"1.2.3.4 ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(IPv4Text(c.in), c.v4) << c.in;

  auto bg = base::Context::Background();
  EXPECT_EQ(resolveTarget(bg, "::ffff:127.0.0.1").value(), "127.0.0.1");
  EXPECT_EQ(resolveTarget(bg, "localhost").value(), "127.0.0.1");
  EXPECT_EQ(resolveTarget(bg, "2001:db8::1").error().message(),
            "ICMP target is not IPv4: 2001:db8::1");
  auto bad = resolveTarget(bg, "a..b");  // refused by the resolver before any query
  ASSERT_FALSE(bad.ok());
  // rfind with position 0 tests for a prefix; the rest of the message is the resolver's own
  // wording and differs between systems.
  EXPECT_EQ(bad.error().message().rfind("ICMP target resolution failed for a..b: ", 0), 0u);
}

// An unresolvable target still fills the counted series, so the statistics show 100 percent loss
// and not an empty result. A timed series has no count to fill and gives a single failed sample.
TEST(Series, UnresolvableTargetCountsAsTotalLoss) {
  auto bg = base::Context::Background();
  auto run = ping::Run(bg, "a..b", 5, base::Seconds(1));
  ASSERT_EQ(run.size(), 5u);
  for (size_t i = 0; i < run.size(); ++i) {
    EXPECT_EQ(run[i].Sequence, static_cast<int64_t>(i + 1));
    EXPECT_FALSE(run[i].Success);
    EXPECT_EQ(run[i].Address, "a..b");
    EXPECT_EQ(run[i].Error.rfind("ICMP target resolution failed for a..b: ", 0), 0u);
  }
  EXPECT_EQ(metrics::FromPings(run).LossPercent, 100);
  EXPECT_EQ(RunFor(bg, "a..b", base::Seconds(1), base::Seconds(1)).size(), 1u);
  auto v6 = ping::Run(bg, "::1", 2, base::Seconds(1));
  ASSERT_EQ(v6.size(), 2u);
  EXPECT_EQ(v6[1].Error, "ICMP target is not IPv4: ::1");
  // A count of 0 is raised to 1, so the error always has a sample to carry it.
  EXPECT_EQ(failedSamples("x", 0, base::Error("e")).size(), 1u);
}

// Stands in for a system echo call; records what it was given.
struct FakeNative {
  // Atomic because pingOnce makes the call on another thread while the test reads these fields.
  std::atomic<int64_t> timeout_ns{0};
  std::atomic<int> calls{0};
  NativePing fn() {
    // The lambda keeps a pointer to this object, so the object must outlive the attempt; the fake
    // returns at once, which makes a local variable sufficient.
    return [this](const std::string& ip, int64_t seq, base::Duration t) {
      ++calls;
      timeout_ns = t.count();
      model::PingSample s;
      s.Sequence = seq;
      s.Address = ip;
      s.Success = true;
      s.DurationMS = 1.5;
      return s;
    };
  }
};

// A timeout of 0 reaches the native call as 1 ms and one of 2 minutes as 60 s. The fake does not
// wait, so the long timeout costs no time.
TEST(PingOnce, TimeoutIsClampedAndTheSampleDelivered) {
  auto bg = base::Context::Background();
  FakeNative low, high;
  auto s = pingOnce(bg, "127.0.0.1", 3, base::Duration(0), low.fn());
  EXPECT_TRUE(s.Success);
  EXPECT_EQ(s.Sequence, 3);
  EXPECT_EQ(low.timeout_ns, base::Milliseconds(1).count());
  pingOnce(bg, "127.0.0.1", 1, std::chrono::minutes(2), high.fn());
  EXPECT_EQ(high.timeout_ns, base::Seconds(60).count());
}

TEST(PingOnce, HardDeadlineAndContextEndCutTheWaitShort) {
  auto bg = base::Context::Background();
  // Two attempts hang in the system call until the test lets them go (at
  // most 5 s); they own what they touch, so they may outlive this scope.
  struct Stuck {
    // Both hanging attempts wait for the same release, which is why the future is shared.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ended{0};
  };
  auto stuck = std::make_shared<Stuck>();
  // Capturing the shared pointer by value gives each copy of the function a share of the state,
  // which keeps it alive for an attempt that nobody waits for any more.
  auto hang = [stuck](const std::string& ip, int64_t seq, base::Duration) {
    stuck->released.wait_for(std::chrono::seconds(5));
    ++stuck->ended;
    model::PingSample s;
    s.Sequence = seq;
    s.Address = ip;
    s.Success = true;
    return s;
  };
  // The hard deadline is 1 ms + 250 ms = 251 ms, far below the 5 s the call may hang.
  auto s = pingOnce(bg, "127.0.0.1", 1, base::Milliseconds(1), hang);
  EXPECT_FALSE(s.Success);
  EXPECT_EQ(s.Error, "ICMP request exceeded its hard deadline");
  EXPECT_EQ(s.Address, "127.0.0.1");

  // This time the context ends first, after 50 ms against 10.25 s, and the sample carries the
  // context's error text.
  auto [ctx, cancel] = base::WithTimeout(bg, base::Milliseconds(50));
  auto c = pingOnce(ctx, "127.0.0.1", 2, base::Seconds(10), hang);
  EXPECT_EQ(c.Error, "context deadline exceeded");

  FakeNative never;
  // The context has already ended, so the native call must not even be started.
  auto done = pingOnce(ctx, "127.0.0.1", 3, base::Seconds(1), never.fn());
  EXPECT_EQ(done.Error, "context deadline exceeded");
  EXPECT_EQ(never.calls, 0);
  EXPECT_EQ(stuck->ended, 0) << "a caller waited for its stuck attempt";
  stuck->release.set_value();
  // Releases both stuck attempts and waits for them to pass their counter, which also proves that
  // each of them really was running.
  EXPECT_TRUE(testutil::WaitFor([&] { return stuck->ended == 2; }));
}

// A refusal and any other failure to open a socket share this prefix, so either makes the caller
// skip instead of fail.
bool NoICMP(const model::PingSample& s) {
  return s.Error.find("ICMP initialization failed") != std::string::npos;
}

TEST(Native, EchoToLoopback) {
  auto s = nativePingOnce("127.0.0.1", 9, base::Seconds(2));
  if (NoICMP(s)) GTEST_SKIP() << s.Error;
  EXPECT_TRUE(Permitted());
  ASSERT_TRUE(s.Success) << s.Error;
  EXPECT_EQ(s.Sequence, 9);
  // A TTL of 0 stands for a reply whose TTL was not delivered, so this also checks that the socket
  // was asked for it.
  EXPECT_GT(s.TTL, 0);
  EXPECT_EQ(s.Raw.rfind("native ICMP reply from 127.0.0.1: time=", 0), 0u) << s.Raw;
  EXPECT_NE(s.Raw.find("ms ttl=" + std::to_string(s.TTL)), std::string::npos) << s.Raw;
  // A target that is not IPv4 is rejected before a socket is opened.
  EXPECT_EQ(nativePingOnce("::1", 1, base::Seconds(1)).Error,
            "ICMP target is not a valid IPv4 address");
}

TEST(Series, CountedAndTimedSeriesToLoopback) {
  auto bg = base::Context::Background();
  auto run = ping::Run(bg, "localhost", 3, base::Seconds(1));
  ASSERT_EQ(run.size(), 3u);
  if (NoICMP(run[0])) GTEST_SKIP() << run[0].Error;
  for (size_t i = 0; i < run.size(); ++i) {
    EXPECT_TRUE(run[i].Success) << run[i].Error;
    EXPECT_EQ(run[i].Sequence, static_cast<int64_t>(i + 1));
    EXPECT_EQ(run[i].Address, "localhost");  // the caller's text, not the address
  }
  EXPECT_EQ(metrics::FromPings(run).Received, 3);

  auto timed = RunFor(bg, "127.0.0.1", base::Milliseconds(700), base::Seconds(1));
  // With fast replies, attempts leave at about 0, 250 and 500 ms. Requiring only two leaves room
  // for a slow machine.
  ASSERT_GE(timed.size(), 2u);
  for (size_t i = 0; i < timed.size(); ++i) {
    EXPECT_EQ(timed[i].Sequence, static_cast<int64_t>(i + 1));
  }
}

TEST(Series, AnEchoTheEndOfItsPhaseCutOffIsNoLoss) {
  auto bg = base::Context::Background();
  // Replies take 200 ms; the series sends at 0 and about 450 ms.
  auto slow = [](const std::string&, int64_t seq, base::Duration) {
    std::this_thread::sleep_for(base::Milliseconds(200));
    model::PingSample s;
    s.Sequence = seq;
    s.Success = true;
    s.DurationMS = 200;
    return s;
  };
  // Ended 50 ms after the second echo left, sooner than any reply came;
  // a load test ends its own context together with the series.
  auto [phase, end_phase] = base::WithTimeout(bg, base::Milliseconds(500));
  // The first reply arrives at 200 ms and the next echo leaves after the 250 ms pause, at 450 ms.
  // When the phase ends at 500 ms that echo is 50 ms old, less than the 200 ms a reply takes, so
  // it is left out and not counted as lost.
  auto cut = runFor(phase, "127.0.0.1", base::Milliseconds(500), base::Seconds(3), slow);
  end_phase();
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(metrics::FromPings(cut).Lost, 0);

  // An echo still unanswered long after the slowest reply is lost.
  auto lost_second = [slow](const std::string& ip, int64_t seq, base::Duration timeout) {
    if (seq == 2) {
      std::this_thread::sleep_for(timeout);
      model::PingSample s;
      s.Sequence = seq;
      s.Error = "request timed out";
      return s;
    }
    return slow(ip, seq, timeout);
  };
  // The second echo again leaves at about 450 ms, but by 1500 ms it has gone unanswered for some
  // 1050 ms, well over the 200 ms of the first reply. It is therefore kept as a loss.
  auto lost = runFor(bg, "127.0.0.1", base::Milliseconds(1500), base::Seconds(3), lost_second);
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_EQ(metrics::FromPings(lost).Lost, 1);
}

TEST(Series, CancelStopsACountedSeriesEarly) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The cancel function is copied into the thread, which calls it after 400 ms; the full series of
  // 40 would need almost 10 s.
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    c();
  });
  auto run = ping::Run(ctx, "127.0.0.1", 40, base::Seconds(1));
  // Joining is required before the thread object is destroyed, since destroying a joinable
  // std::thread terminates the program.
  t.join();
  EXPECT_LT(run.size(), 40u);
  EXPECT_GE(run.size(), 1u);
}

// Runs `body` in a child process inside a fresh network namespace with
// loopback up and the given ping_group_range; returns its exit status, or -1
// when namespaces are unavailable here.
int InNetns(const char* group_range, int (*body)()) {
  pid_t pid = fork();
  if (pid == 0) {
    // _exit is used throughout the child so that it does not run the parent's exit handlers or
    // flush copied output buffers. Status 77 is reserved for failed setup, so `body` must not
    // return it.
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    // A new network namespace starts with loopback down. Any socket will do here, as it only
    // serves as the handle for the ioctl.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    ifr.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) _exit(77);
    // Opened after unshare, so the write changes the range of the new namespace and not the
    // host's.
    int fd = open("/proc/sys/net/ipv4/ping_group_range", O_WRONLY);
    if (fd < 0 || write(fd, group_range, std::strlen(group_range)) < 0) _exit(77);
    close(fd);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 77) return -1;
  return WEXITSTATUS(status);
}

TEST(Native, DatagramAndRawSocketPathsInANamespace) {
  auto echo = [] {
    auto s = nativePingOnce("127.0.0.1", 1, base::Seconds(2));
    return s.Success && s.TTL > 0 ? 0 : 1;
  };
  // Exit status 2 means the datagram socket was refused, 1 that the echo failed. nativePingOnce
  // tries that socket first, so if it opens here it is also the one used there.
  auto dgram_only = [] {
    // With the datagram socket allowed it must be the one used.
    int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
    if (fd < 0) return 2;
    close(fd);
    auto s = nativePingOnce("127.0.0.1", 1, base::Seconds(2));
    return s.Success && s.TTL > 0 ? 0 : 1;
  };
  // The range "1 0" is empty, its lower end being above its upper one, so no group is admitted and
  // the echo has to go through the raw socket. The plus sign turns the lambda into the plain
  // function pointer InNetns takes.
  int raw = InNetns("1 0", +echo);
  if (raw < 0) GTEST_SKIP() << "network namespaces are not available";
  EXPECT_EQ(raw, 0);
  EXPECT_EQ(InNetns("0 2147483647", +dgram_only), 0);
}

// Runs only in the child the next test starts: as an ordinary user that
// the sysctl keeps from ICMP sockets, every path says "not permitted".
TEST(NotPermitted, DISABLED_InsideTheChild) {
  ASSERT_NE(geteuid(), 0u) << "meant for the child process only";
  auto one = nativePingOnce("127.0.0.1", 1, base::Seconds(1));
  EXPECT_FALSE(one.Success);
  EXPECT_EQ(one.ErrorKind, model::kErrorNotPermitted);
  // The kernel separates the two numbers with a tab; the expected text has the single space that
  // the message puts there.
  EXPECT_EQ(one.Error,
            base::Format("ICMP initialization failed: ping is not permitted for this user (group "
                         "%d is outside net.ipv4.ping_group_range \"1 0\" and the program lacks "
                         "CAP_NET_RAW)",
                         static_cast<int64_t>(getegid())));

  // The counted series stops at the refusal: the rest would be refused alike.
  auto bg = base::Context::Background();
  auto run = ping::Run(bg, "127.0.0.1", 10, base::Seconds(1));
  ASSERT_EQ(run.size(), 1u);
  EXPECT_EQ(run[0].ErrorKind, model::kErrorNotPermitted);
  EXPECT_EQ(run[0].Address, "127.0.0.1");
  // An attempt that was not permitted says nothing about the network, so it counts as neither sent
  // nor lost, and its error text becomes the reason for the missing measurement.
  auto stats = metrics::FromPings(run);
  EXPECT_EQ(stats.Sent, 0);
  EXPECT_EQ(stats.Lost, 0);
  EXPECT_EQ(stats.LossPercent, 0);
  EXPECT_EQ(stats.NotMeasured, one.Error);

  // The timed series makes one attempt, yet lasts until its context ends,
  // so a load beside it keeps its time.
  auto [ctx, cancel] = base::WithTimeout(bg, base::Milliseconds(300));
  // The phase of one hour cannot end first, so returning at all depends on the 300 ms context.
  auto timed = RunFor(ctx, "127.0.0.1", std::chrono::hours(1), base::Seconds(1));
  ASSERT_EQ(timed.size(), 1u);
  EXPECT_EQ(timed[0].ErrorKind, model::kErrorNotPermitted);
  EXPECT_TRUE(ctx.Done()) << "the timed series returned before its context ended";

  EXPECT_FALSE(Permitted());
  EXPECT_THAT(NotPermittedRemedy(), ::testing::HasSubstr("net.ipv4.ping_group_range"));
  // The slash shows that the remedy names an absolute path and not the fallback program name.
  EXPECT_THAT(NotPermittedRemedy(), ::testing::HasSubstr("setcap cap_net_raw+ep /"));
}

// The real echo as an unprivileged user: a child in a network namespace of
// its own (so the sysctl is its alone) drops to "nobody" and runs the test
// above in a fresh process image.
TEST(NotPermitted, OrdinaryUserWithoutICMPPermission) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  // readlink does not terminate its result, hence the byte held back in the call above.
  self[n] = 0;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make the namespace and change user";
  pid_t pid = fork();
  if (pid == 0) {
    constexpr uid_t kNobody = 65534;
    // Loopback can stay down in this namespace, because the refusal comes when the socket is
    // opened, before anything is sent.
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    int fd = open("/proc/sys/net/ipv4/ping_group_range", O_WRONLY);
    if (fd < 0 || write(fd, "1 0", 3) < 0) _exit(77);
    close(fd);
    // The order matters: groups go first and the user last, because without root the process could
    // no longer change its groups. Giving up all three user IDs also drops the capabilities,
    // CAP_NET_RAW among them.
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(77);
    }
    // The namespace and the user survive the exec. The flag is needed because the DISABLED_ prefix
    // otherwise keeps the test from running, and the cast ends the variadic list with a real
    // pointer.
    execl(self, self, "--gtest_also_run_disabled_tests",
          "--gtest_filter=NotPermitted.DISABLED_InsideTheChild", static_cast<char*>(nullptr));
    // Reached only when execl failed, for example because the new user may not execute the binary.
    _exit(77);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "network namespaces are not available here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed (its output is above)";
}

}  // namespace
}  // namespace kestrovan::ping
