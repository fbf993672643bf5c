/*
 * Exercises MeasureTCP against loopback sockets, covering success, refusal, malformed targets,
 * cancellation and timeout. Listener supplies the far end: it binds a port chosen by the kernel
 * and can be left unlistening to provoke a refusal. Nothing calls accept while a measurement runs,
 * since the kernel completes handshakes into the listen queue by itself. That same queue, once
 * full, provides the unanswered connect for the timeout case.
 */
#include "httpmeasure/tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "base/format.h"

namespace kestrovan::httpmeasure {
namespace {

// A TCP socket on 127.0.0.1, listening unless told otherwise.
struct Listener {
  int fd = -1;
  int port = 0;
  explicit Listener(bool listening, int backlog = 16) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    // The bind above asked for port 0, so the kernel picked a free one; its number is read back
    // here.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    if (listening) listen(fd, backlog);
  }
  ~Listener() { close(fd); }
  std::string Target(const char* host = "127.0.0.1") const {
    return base::Format("%s:%d", host, port);
  }
};

TEST(MeasureTCP, ConnectsToAListenerAndRecordsBothEnds) {
  Listener l(true);
  // The literal skips the resolver and the name goes through it, yet both must report the same
  // numeric remote address.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto m = MeasureTCP(base::Context::Background(), l.Target(host), base::Seconds(5));
    EXPECT_EQ(m.Error, "") << host;
    EXPECT_EQ(m.Target, l.Target(host));
    EXPECT_EQ(m.RemoteAddress, l.Target());
    EXPECT_EQ(m.LocalAddress.rfind("127.0.0.1:", 0), 0u) << m.LocalAddress;
    EXPECT_NE(m.LocalAddress, m.RemoteAddress);
    EXPECT_GT(m.DurationMS, 0);
    EXPECT_FALSE(m.StartedAt.IsZero());
    EXPECT_TRUE(m.TargetID.empty());
  }
  // The connection was closed at once and nothing was sent.
  int c = accept(l.fd, nullptr, nullptr);
  ASSERT_GE(c, 0);
  char b;
  // A read of 0 is end of stream: the peer closed without having sent a byte.
  EXPECT_EQ(read(c, &b, 1), 0);
  close(c);
}

TEST(MeasureTCP, ClosedPortIsRefusedWithoutAddresses) {
  Listener bound_only(false);  // bound, not listening: connections are refused
  auto m = MeasureTCP(base::Context::Background(), bound_only.Target(), base::Seconds(5));
  EXPECT_EQ(m.Error.rfind("dial tcp " + bound_only.Target() + ": ", 0), 0u) << m.Error;
  EXPECT_NE(m.Error.find("refused"), std::string::npos) << m.Error;
  EXPECT_EQ(m.ErrorKind, "REFUSED");
  EXPECT_TRUE(m.LocalAddress.empty());
  EXPECT_TRUE(m.RemoteAddress.empty());
  EXPECT_GT(m.DurationMS, 0);
}

TEST(MeasureTCP, MalformedTargetsFailWithoutConnecting) {
  // In order: no port, empty port, empty host, IPv6 without brackets, a port above 65535, a port
  // that isn't a number.
  for (const char* bad : {"127.0.0.1", "127.0.0.1:", ":80", "::1:80", "host:99999", "host:x"}) {
    auto m = MeasureTCP(base::Context::Background(), bad, base::Seconds(1));
    EXPECT_NE(m.Error.find("missing or invalid port"), std::string::npos) << bad << m.Error;
    EXPECT_EQ(m.ErrorKind, "INVALID_INPUT") << bad;
  }
  // This one does split into host and port, so it gets as far as the lookup, and the lookup's
  // error kind must reach the record.
  auto unresolved = MeasureTCP(base::Context::Background(), "a..b:80", base::Seconds(1));
  EXPECT_EQ(unresolved.Error.rfind("dial tcp a..b:80: lookup a..b", 0), 0u) << unresolved.Error;
  EXPECT_EQ(unresolved.ErrorKind, "NAME_NOT_FOUND") << unresolved.Error;
}

TEST(MeasureTCP, EndedContextFailsAtOnce) {
  Listener l(true);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Cancelled before the call, so Connect's loop never enters run_one, although the listener would
  // have answered.
  cancel();
  auto m = MeasureTCP(ctx, l.Target(), base::Seconds(5));
  EXPECT_EQ(m.Error, "dial tcp " + l.Target() + ": context canceled");
  EXPECT_EQ(m.ErrorKind, "CANCELLED");
}

TEST(MeasureTCP, UnansweredConnectEndsAtTheTimeout) {
  // A listener whose queue is full drops further handshakes unanswered.
  Listener l(true, 0);
  std::vector<int> fillers;
  // The sockets are non-blocking, so connects left unanswered don't hold up the test itself.
  for (int i = 0; i < 8; ++i) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(l.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(c);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto m = MeasureTCP(base::Context::Background(), l.Target(), base::Milliseconds(300));
  for (int c : fillers) close(c);
  if (m.Error.empty()) GTEST_SKIP() << "this kernel accepted past the backlog";
  EXPECT_EQ(m.Error, "dial tcp " + l.Target() + ": i/o timeout");
  EXPECT_EQ(m.ErrorKind, "TIMED_OUT");
  // Allows 10 ms of slack below the 300 ms timeout.
  EXPECT_GE(m.DurationMS, 290);
}

}  // namespace
}  // namespace kestrovan::httpmeasure
