// The probe server against real clients on loopback: the agent's own HTTP
// client for the API, raw sockets for clients that misbehave.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/record.h"
#include "config.h"
#include "handlers.h"
#include "httpclient/httpclient.h"
#include "probemodel/probemodel.h"
#include "rate_guard.h"
#include "response.h"
#include "server.h"
#include "testutil/testutil.h"

namespace kestrovan::probe {
namespace {

using httpclient::Client;
using httpclient::Request;
using httpclient::Response;

// The context is built on the first call. Initialising a local static is thread-safe, which
// matters because ServesManyClientsAtOnce calls this from 32 threads.
const base::Context& Bg() {
  static base::Context c = base::Context::Background();
  return c;
}

// The baseline that tests copy and adjust. Port 0 lets the kernel choose a free port, so tests
// must ask the server for its address or port. The upload limit of 10,000,000 is probed from both
// sides: exactly that many bytes are accepted in one test, and 10,000,001 are refused in another.
Config TestConfig() {
  Config c;
  c.Identity.ProbeID = "za-jnb-1";
  c.Identity.DisplayName = "Johannesburg 1";
  c.Identity.City = "Johannesburg";
  c.Identity.Region = "ZA-GP";
  c.Identity.Country = "ZA";
  c.Identity.Provider = "Example Hosting";
  c.Identity.ProviderRegion = "jnb1";
  c.Identity.PublicHostname = "jnb1.probe.example";
  c.Identity.Enabled = true;
  c.Identity.DeploymentID = "dep-42";
  c.Listen = "127.0.0.1:0";
  c.Threads = 2;
  c.MaxUploadBytes = 10'000'000;
  return c;
}

// Records a failure and returns null instead of stopping, since the ASSERT macros cannot be used
// in a function that returns a value. Callers therefore follow up with ASSERT_TRUE on the result.
std::unique_ptr<Server> StartOrDie(const Config& c) {
  auto s = Server::Start(c);
  if (!s.ok()) ADD_FAILURE() << s.error().message();
  return s.ok() ? std::move(s.value()) : nullptr;
}

std::string Base(const Server& s) {
  return "http://" + s.address();
}

// A raw TCP client for requests no well-behaved client would make.
class Raw {
 public:
  // `from`: the loopback address to connect from (127.0.0.0/8 is all
  // local), so that one test can play several clients.
  explicit Raw(uint16_t port, int rcvbuf = 0, const char* from = nullptr, int timeout_s = 5) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // Set before connecting, because the scaling of the TCP receive window is settled in the
    // handshake.
    if (rcvbuf > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    timeval tv{timeout_s, 0};  // a hang becomes a failure, not a stuck test
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (from != nullptr) {
      sockaddr_in src{};
      src.sin_family = AF_INET;
      inet_pton(AF_INET, from, &src.sin_addr);
      // The port in `src` is zero, so only the address is fixed and the kernel picks a free port.
      bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect is remembered, not reported, so that a test can expect the refusal.
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Raw() { close(fd_); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would kill
  // the whole test program. The result is ignored, since tests judge by what comes back.
  void Send(const std::string& s) { (void)send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }
  // Reads until the peer closes (true) or 5 s pass without data (false).
  bool ReadToClose(std::string* out, size_t keep = 4096) {
    // Text is appended to `out` only up to `keep` bytes, while total_ counts everything received.
    // A 50 MB download thus costs 4096 bytes of memory by default. Callers that reuse a string
    // have to clear it first.
    char buf[65536];
    for (;;) {
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n == 0) return true;
      // A reset counts as closed too: a server that closes with input still unread may send one
      // instead of a normal end. A timeout arrives as EAGAIN and gives false.
      if (n < 0) return errno == ECONNRESET;
      total_ += static_cast<size_t>(n);
      if (out->size() < keep)
        out->append(buf, std::min(static_cast<size_t>(n), keep - out->size()));
    }
  }
  size_t total() const { return total_; }
  // True when the peer has closed (or reset) the connection; does not wait.
  bool PeerClosed() {
    char c;
    // Peeking leaves a waiting byte in place for a later ReadToClose. EAGAIN only means that
    // nothing has arrived on a connection that is still open.
    ssize_t n = recv(fd_, &c, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
  // One request on a fresh connection; true for a complete 200 answer.
  static bool HealthOK(uint16_t port, int timeout_s) {
    Raw r(port, 0, nullptr, timeout_s);
    if (!r.connected()) return false;
    // Asking for the close lets ReadToClose return as soon as the answer is complete, instead of
    // waiting for an idle timeout.
    r.Send("GET /v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::string got;
    // rfind with position 0 tries only the start of the string, so it is a prefix test; the tests
    // below use it throughout.
    return r.ReadToClose(&got) && got.rfind("HTTP/1.1 200 OK", 0) == 0 &&
           got.find("\"status\":\"ok\"") != std::string::npos;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  // Bytes received by ReadToClose, including those that were not kept.
  size_t total_ = 0;
};

TEST(ProbeServerTest, AnswersTheApiFromItsConfig) {
  auto srv = StartOrDie(TestConfig());
  ASSERT_TRUE(srv);
  Client c;
  Response r;
  std::string body;

  // The client's calls return an error that converts to true on failure, so ASSERT_FALSE means the
  // request went through. The HTTP status is checked apart from that.
  ASSERT_FALSE(c.Get(Bg(), Base(*srv) + "/v1/health", &r, &body, 1 << 20));
  EXPECT_EQ(r.StatusCode, 200);
  EXPECT_EQ(r.Get("Content-Type"), "application/json");
  probemodel::Health h;
  ASSERT_FALSE(base::json::Unmarshal(body, &h)) << body;
  EXPECT_EQ(h.Status, "ok");
  EXPECT_EQ(h.ProbeID, "za-jnb-1");
  EXPECT_EQ(h.APIVersion, "v1");
  EXPECT_EQ(h.Version, kVersion);
  // Both clocks are the same machine's, so the five seconds only have to cover delay.
  EXPECT_LT(std::abs(h.UTC.Sub(base::Time::Now()).count()), base::Seconds(5).count());

  ASSERT_FALSE(c.Get(Bg(), Base(*srv) + "/v1/meta", &r, &body, 1 << 20));
  probemodel::Meta m;
  ASSERT_FALSE(base::json::Unmarshal(body, &m)) << body;
  // The server adds its own version to the configured identity, so the expected value needs it as
  // well.
  probemodel::Identity want = TestConfig().Identity;
  want.SoftwareVersion = kVersion;
  EXPECT_EQ(m.Identity, want);
  EXPECT_EQ(m.APIVersion, "v1");
  EXPECT_GE(m.UptimeSeconds, 0);
  EXPECT_EQ(m.Protocols, std::vector<std::string>{"http"});

  ASSERT_FALSE(c.Get(Bg(), Base(*srv) + "/v1/capabilities", &r, &body, 1 << 20));
  probemodel::Capabilities caps;
  ASSERT_FALSE(base::json::Unmarshal(body, &caps)) << body;
  EXPECT_EQ(caps.APIVersion, "v1");
  EXPECT_EQ(caps.Tests, (std::vector<std::string>{"latency", "download", "upload"}));
  // The test configuration names no sizes, so these are the six defaults.
  EXPECT_EQ(caps.DownloadSizes.size(), 6u);
  EXPECT_EQ(caps.MaxUploadBytes, 10'000'000);
}

TEST(ProbeServerTest, DownloadsExactSizesFromASharedPattern) {
  auto srv = StartOrDie(TestConfig());
  ASSERT_TRUE(srv);
  Client c;
  struct Case {
    const char* name;
    int64_t bytes;
  };
  std::string first_1m;
  for (Case tc : {Case{"100k", 100'000},
                  {"1m", 1'000'000},
                  {"5m", 5'000'000},
                  {"10m", 10'000'000},
                  {"25m", 25'000'000},
                  {"50m", 50'000'000}}) {
    Request req;
    req.URL = Base(*srv) + "/v1/download/" + tc.name;
    std::string head;  // the first bytes, to check they are not a constant fill
    // Keeps at most the first 1,000,000 bytes and returns true to go on receiving. For the 1m case
    // that is the whole body, which is saved for the byte statistics after the loop.
    req.OnBody = [&](std::string_view chunk) {
      if (head.size() < 1'000'000) head.append(chunk.substr(0, 1'000'000 - head.size()));
      return true;
    };
    Response r;
    ASSERT_FALSE(c.Do(Bg(), req, &r)) << tc.name;
    EXPECT_EQ(r.StatusCode, 200) << tc.name;
    EXPECT_EQ(r.ContentLength, tc.bytes) << tc.name;
    EXPECT_EQ(r.BodyBytes, tc.bytes) << tc.name;
    EXPECT_EQ(r.Get("Content-Type"), "application/octet-stream");
    auto ms = r.Get("X-Kestrovan-Server-Processing-Ms");
    ASSERT_TRUE(ms.has_value()) << tc.name;
    EXPECT_GE(std::strtod(ms->c_str(), nullptr), 0.0);
    if (tc.bytes == 1'000'000) first_1m = head;
  }
  // Random bytes: every byte value occurs, and no long run of one value.
  ASSERT_EQ(first_1m.size(), 1'000'000u);
  int seen[256] = {0};
  for (unsigned char ch : first_1m) seen[ch]++;
  // A million random bytes hold each value about 3906 times (1,000,000 / 256), with a standard
  // deviation of about 62. The bound of 2000 is far below what chance could produce, yet a
  // constant or text-like fill would fail it.
  for (int v = 0; v < 256; ++v) EXPECT_GT(seen[v], 2000) << v;

  // HEAD answers the length without the body.
  Response r;
  Request head;
  head.Method = "HEAD";
  head.URL = Base(*srv) + "/v1/download/5m";
  ASSERT_FALSE(c.Do(Bg(), head, &r));
  EXPECT_EQ(r.ContentLength, 5'000'000);
  EXPECT_EQ(r.BodyBytes, 0);
}

TEST(ProbeServerTest, RefusesUnknownPathsWrongMethodsAndOversizedUploads) {
  Config cfg = TestConfig();
  cfg.DownloadSizes = {100'000, 1'000'000};
  auto srv = StartOrDie(cfg);
  ASSERT_TRUE(srv);
  Client c;
  struct Case {
    std::string method, path;
    int status;
    std::string allow;
  };
  Case cases[] = {
      {"GET", "/v1/download/2m", 404, ""},
      {"GET", "/v1/download/50m", 404, ""},  // not offered by this config
      {"GET", "/v1/download/", 404, ""},
      {"GET", "/v2/health", 404, ""},
      {"GET", "/", 404, ""},
      {"GET", "//v1//health", 200, ""},  // a base address ending in "/"
      {"GET", "/v1/health?x=1", 200, ""},
      {"POST", "/v1/health", 405, "GET, HEAD"},
      {"DELETE", "/v1/meta", 405, "GET, HEAD"},
      {"GET", "/v1/upload", 405, "POST"},
      {"PUT", "/v1/download/1m", 405, "GET, HEAD"},
  };
  for (const auto& tc : cases) {
    Request req;
    req.Method = tc.method;
    req.URL = Base(*srv) + tc.path;
    Response r;
    ASSERT_FALSE(c.Do(Bg(), req, &r)) << tc.method << " " << tc.path;
    EXPECT_EQ(r.StatusCode, tc.status) << tc.method << " " << tc.path;
    // An empty `allow` in the table means that the header is not checked for that case.
    if (!tc.allow.empty()) EXPECT_EQ(r.Get("Allow"), tc.allow) << tc.path;
  }

  // Over the maximum: 413 comes back before any body byte is sent.
  {
    Raw raw(srv->port());
    // One byte over the limit, and only the header is sent. A server that waited for the body
    // would run into the read timeout, and ReadToClose would return false.
    raw.Send("POST /v1/upload HTTP/1.1\r\nHost: x\r\nContent-Length: 10000001\r\n\r\n");
    std::string got;
    EXPECT_TRUE(raw.ReadToClose(&got));
    EXPECT_EQ(got.rfind("HTTP/1.1 413 ", 0), 0u) << got;
  }
  // A real client sending an oversized body still gets the answer.
  {
    Request up;
    up.Method = "POST";
    up.URL = Base(*srv) + "/v1/upload";
    up.BodyLength = 12'000'000;
    up.BodySource = [](char* buf, size_t len) -> int64_t {
      std::memset(buf, 7, len);
      return static_cast<int64_t>(len);
    };
    Response r;
    // The error itself is not asserted, because sending may break off when the server refuses.
    // What counts is that the answer was received and that the client stopped before sending all
    // 12,000,000 bytes.
    base::Error err = c.Do(Bg(), up, &r);
    EXPECT_TRUE(r.Received) << err.message();
    EXPECT_EQ(r.StatusCode, 413) << err.message();
    EXPECT_LT(r.SentBodyBytes, 12'000'000);
  }
  // No Content-Length (chunked): 411.
  {
    Raw raw(srv->port());
    // The body is correctly chunked (five bytes, then the closing zero chunk), so the refusal is
    // due to the missing length and not to broken framing.
    raw.Send(
        "POST /v1/upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
        "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    std::string got;
    EXPECT_TRUE(raw.ReadToClose(&got));
    EXPECT_EQ(got.rfind("HTTP/1.1 411 ", 0), 0u) << got;
  }
  // Garbage: 400 and the connection closes.
  {
    Raw raw(srv->port());
    // The blank line completes the header, so it is the parser that has to reject it and not the
    // header timeout.
    raw.Send("NOT HTTP AT ALL\r\n\r\n");
    std::string got;
    EXPECT_TRUE(raw.ReadToClose(&got));
    EXPECT_EQ(got.rfind("HTTP/1.1 400 ", 0), 0u) << got;
  }
}

TEST(ProbeServerTest, UploadCountsTheBodyAndKeepsTheConnection) {
  auto srv = StartOrDie(TestConfig());
  ASSERT_TRUE(srv);
  Client c;
  // The sizes include both edges: no body at all, and exactly the configured maximum. One client
  // makes all four requests, so that reuse of its connection can be observed.
  for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{100'000}, int64_t{10'000'000}}) {
    Request req;
    req.Method = "POST";
    req.URL = Base(*srv) + "/v1/upload";
    req.Headers = {{"Content-Type", "application/octet-stream"}};
    req.BodyLength = n;
    req.BodySource = [](char* buf, size_t len) -> int64_t {
      std::memset(buf, 0xa5, len);
      return static_cast<int64_t>(len);
    };
    std::string body;
    req.OnBody = [&](std::string_view chunk) {
      body.append(chunk);
      return true;
    };
    Response r;
    ASSERT_FALSE(c.Do(Bg(), req, &r)) << n;
    ASSERT_EQ(r.StatusCode, 200) << n;
    probemodel::UploadResponse u;
    ASSERT_FALSE(base::json::Unmarshal(body, &u)) << body;
    EXPECT_EQ(u.ReceivedBytes, n);
    EXPECT_EQ(u.ProbeID, "za-jnb-1");
    EXPECT_EQ(u.Status, "ok");
    EXPECT_GE(u.ProcessingDurationMS, 0.0);
    // The first request, with n = 0, has no earlier connection to reuse, so reuse is expected from
    // the second on.
    if (n > 0) EXPECT_TRUE(r.Timing.Reused()) << "uploads should keep the connection alive";
  }
  // Expect: 100-continue is honoured.
  Raw raw(srv->port());
  raw.Send(
      "POST /v1/upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: "
      "100-continue\r\nConnection: close\r\n\r\n");
  // The pause lets the server see the header alone and send its interim answer before the body
  // arrives.
  usleep(50000);
  raw.Send("hello");
  std::string got;
  EXPECT_TRUE(raw.ReadToClose(&got));
  // Both answers arrive on the same stream, the interim one first and without a body, so the final
  // status line follows directly after its blank line.
  EXPECT_EQ(got.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK", 0), 0u) << got;
  EXPECT_NE(got.find("\"receivedBytes\":5"), std::string::npos) << got;
}

TEST(ProbeServerTest, MaintenanceTurnsHealthTo503) {
  Config cfg = TestConfig();
  // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters in
  // place.
  char tmpl[] = "/tmp/kv-probe-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  // Only a path so far; the file is created further down, while the server is running.
  cfg.MaintenanceFile = dir + "/maintenance";
  auto srv = StartOrDie(cfg);
  ASSERT_TRUE(srv);
  Client c;
  // Returns the HTTP status and stores the status named in the body. A 503 is still a completed
  // request with the same JSON shape, so both checks inside hold in maintenance as well.
  auto health = [&](std::string* status) {
    Response r;
    std::string body;
    EXPECT_FALSE(c.Get(Bg(), Base(*srv) + "/v1/health", &r, &body, 1 << 20));
    probemodel::Health h;
    EXPECT_FALSE(base::json::Unmarshal(body, &h));
    *status = h.Status;
    return r.StatusCode;
  };
  std::string status;
  EXPECT_EQ(health(&status), 200);
  srv->SetMaintenance(true);
  EXPECT_EQ(health(&status), 503);
  EXPECT_EQ(status, "maintenance");
  Response r;
  std::string body;
  ASSERT_FALSE(c.Get(Bg(), Base(*srv) + "/v1/meta", &r, &body, 1 << 20));
  EXPECT_EQ(r.StatusCode, 200) << "only health reports maintenance";
  // The switch is turned off before the file appears, so that the next 503 can only come from the
  // file.
  srv->SetMaintenance(false);
  EXPECT_EQ(health(&status), 200);
  // The file is empty: its presence alone turns maintenance on, and removing it turns it off,
  // without a signal or a restart.
  ASSERT_FALSE(base::WriteFileAtomic(cfg.MaintenanceFile, "", 0644));
  EXPECT_EQ(health(&status), 503);
  unlink(cfg.MaintenanceFile.c_str());
  EXPECT_EQ(health(&status), 200);
  rmdir(dir.c_str());
}

// Holds a connection busy: an upload whose body is still coming.
void StartUpload(Raw* r) {
  // 5,000,000 bytes are within the test limit, so the upload is accepted and not refused with 413.
  // Only 1000 of them are sent, which leaves the server waiting for the rest.
  r->Send("POST /v1/upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5000000\r\n\r\n");
  r->Send(std::string(1000, 'u'));
}

// Gives up after 3 s without reporting it, so a test that depends on the count has to check it
// afterwards.
void WaitForConnections(const Server& srv, int64_t n) {
  testutil::WaitFor([&] { return srv.active_connections() == n; }, std::chrono::seconds(3));
}

TEST(ProbeServerTest, DropsClientsThatStall) {
  Config cfg = TestConfig();
  cfg.Limits.HeaderTimeoutMS = 300;
  cfg.Limits.IdleTimeoutMS = 300;
  cfg.Limits.RateWindowMS = 300;
  // 1,000,000 bytes per second over a 300 ms window require 300,000 bytes. The 1000 bytes sent by
  // the unfinished upload below fall far short of that.
  cfg.Limits.MinRateBytesPerSec = 1'000'000;
  auto srv = StartOrDie(cfg);
  ASSERT_TRUE(srv);

  // Half a request header, then nothing.
  {
    Raw raw(srv->port());
    raw.Send("GET /v1/hea");
    std::string got;
    EXPECT_TRUE(raw.ReadToClose(&got)) << "the server should close a stalled header";
    // The connection ends without any answer, not even an error status.
    EXPECT_EQ(got, "");
  }
  // A kept-alive connection left idle.
  {
    Raw raw(srv->port());
    // The request does not ask for a close, so after the answer it is the idle timeout that has to
    // end the connection.
    raw.Send("GET /v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got;
    EXPECT_TRUE(raw.ReadToClose(&got));
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK", 0), 0u);
  }
  // A download that is never read: the server ends the connection while
  // the client still reads nothing, so the client gets only what the socket
  // buffers held.
  {
    WaitForConnections(*srv, 0);  // the kept-alive connection above has ended
    // The small receive buffer fills quickly, so the server's writes soon stop making progress.
    Raw raw(srv->port(), 4096);
    raw.Send("GET /v1/download/50m HTTP/1.1\r\nHost: x\r\n\r\n");
    // Waits for 1 before waiting for 0, because a count of 0 could also mean that the connection
    // has not been accepted yet.
    WaitForConnections(*srv, 1);
    WaitForConnections(*srv, 0);
    // Checked before the client reads anything: reading would drain the buffers and let the
    // download move on again.
    EXPECT_EQ(srv->active_connections(), 0) << "the server should drop a reader that stops";
    std::string got;
    EXPECT_TRUE(raw.ReadToClose(&got));
    EXPECT_LT(raw.total(), 50'000'000u) << "a reader that stops must not get the whole body";
  }
  // An upload that stops half-way.
  {
    Raw raw(srv->port());
    raw.Send("POST /v1/upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5000000\r\n\r\n");
    raw.Send(std::string(1000, 'u'));
    std::string got;
    EXPECT_TRUE(raw.ReadToClose(&got));
    EXPECT_EQ(got, "") << "no reply to an unfinished upload";
  }
  // Sessions end once their last handler has run.
  EXPECT_TRUE(testutil::WaitFor([&] { return srv->active_connections() == 0; }))
      << srv->active_connections() << " still open";
}

TEST(ProbeServerTest, AtTheCapWaitingConnectionsMakeRoomElseNewOnesAreClosed) {
  Config cfg = TestConfig();
  cfg.Limits.MaxConnections = 2;
  auto srv = StartOrDie(cfg);
  ASSERT_TRUE(srv);
  std::string got;
  // Both slots busy: a third connection is closed unanswered.
  {
    Raw a(srv->port()), b(srv->port());
    StartUpload(&a);
    StartUpload(&b);
    // The pause lets the server read both upload headers. Until then the two connections may count
    // as waiting for a request, and one of them could be closed to make room. The connection count
    // alone does not show the difference.
    usleep(100000);
    WaitForConnections(*srv, 2);
    ASSERT_EQ(srv->active_connections(), 2);
    Raw extra(srv->port());
    extra.Send("GET /v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(extra.ReadToClose(&got));
    EXPECT_EQ(got, "") << "a connection over the cap is closed unanswered";
  }
  // Leaving the block closed both uploads; the second half needs both slots free again.
  WaitForConnections(*srv, 0);
  // Two connections wait for a request (one kept alive after a request,
  // one that never sent anything): the one waiting longest gives way.
  Raw kept(srv->port());
  kept.Send("GET /v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
  // Lets the server answer and start waiting before the next connection opens, so that `kept` has
  // clearly waited longer than `silent`.
  usleep(100000);
  Raw silent(srv->port());
  WaitForConnections(*srv, 2);
  ASSERT_EQ(srv->active_connections(), 2);
  // This is the third connection under a cap of 2, so serving it requires closing one of the two
  // that wait.
  EXPECT_TRUE(Raw::HealthOK(srv->port(), 5)) << "the newcomer is served";
  // ReadToClose appends, and the check below looks at the start of the string.
  got.clear();
  EXPECT_TRUE(kept.ReadToClose(&got)) << "the longest-waiting connection is closed";
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK", 0), 0u) << "after its answer";
  // Only one connection had to go, so the one that has waited for less time stays open.
  EXPECT_FALSE(silent.PeerClosed());
}

TEST(ProbeServerTest, OneClientCannotTakeEverySlot) {
  Config cfg = TestConfig();
  cfg.Limits.MaxConnectionsPerClient = 3;
  auto srv = StartOrDie(cfg);
  ASSERT_TRUE(srv);
  // Held by pointer, because a copied Raw would close the same descriptor twice. Removing an entry
  // closes its connection.
  std::vector<std::unique_ptr<Raw>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(std::make_unique<Raw>(srv->port(), 0, "127.0.0.2"));
    StartUpload(busy.back().get());
  }
  WaitForConnections(*srv, 3);
  ASSERT_EQ(srv->active_connections(), 3);
  Raw more(srv->port(), 0, "127.0.0.2");
  more.Send("GET /v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got;
  EXPECT_TRUE(more.ReadToClose(&got));
  EXPECT_EQ(got, "") << "a fourth connection of that client, its three busy";
  EXPECT_TRUE(Raw::HealthOK(srv->port(), 5)) << "another client is served";
  // Its own waiting connection makes room for its next one.
  busy.pop_back();
  // The slot must be free before `waiting` connects, or that connection would itself be the
  // fourth.
  WaitForConnections(*srv, 2);
  Raw waiting(srv->port(), 0, "127.0.0.2");
  // Gives the server time to accept the connection, so that it is waiting for a request when the
  // next one comes.
  usleep(50000);
  Raw next(srv->port(), 0, "127.0.0.2");
  next.Send("GET /v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  got.clear();
  EXPECT_TRUE(next.ReadToClose(&got));
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK", 0), 0u);
  EXPECT_TRUE(waiting.PeerClosed());
}

// One abusive address keeps `count` connections open in one way or
// another (reopening those the server closes) while a normal client makes
// 100 requests, each on a new connection: nearly all must succeed.
TEST(ProbeServerTest, StaysAvailableToOthersUnderConnectionAbuse) {
  // The first kind completes one request and then goes quiet, the second starts a header that it
  // never finishes, and the third sends no byte at all.
  enum class Kind { kKeptAliveIdle, kSlowloris, kSilent };
  struct Case {
    const char* name;
    Kind kind;
    int count;
  } cases[] = {
      {"600 idle keep-alive connections", Kind::kKeptAliveIdle, 600},
      {"600 dripping request headers", Kind::kSlowloris, 600},
      {"1000 connections that send nothing", Kind::kSilent, 1000},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Config cfg = TestConfig();
    // The limits are left at their defaults, since those are what has to withstand the load here.
    auto srv = StartOrDie(cfg);
    ASSERT_TRUE(srv);
    const uint16_t port = srv->port();
    // Every abusive connection comes from one address, so the per-client limit applies to all of
    // them together.
    auto open = [&]() {
      auto r = std::make_unique<Raw>(port, 0, "127.0.0.2", 1);
      if (tc.kind == Kind::kKeptAliveIdle) {
        r->Send("GET /v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
      } else if (tc.kind == Kind::kSlowloris) {
        r->Send("GET /v1/health HTTP/1.1\r\n");
      }
      return r;
    };
    std::vector<std::unique_ptr<Raw>> abuse;
    // The connections are opened before the thread starts, so the normal client meets the load
    // from its first request.
    for (int i = 0; i < tc.count; ++i) abuse.push_back(open());

    // Atomic, because this thread sets it while the other one polls it.
    std::atomic<bool> done{false};
    std::thread abuser([&] {
      // Bounded: at most 30 s and 20 rounds of reopening.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      for (int round = 0; round < 20 && !done && std::chrono::steady_clock::now() < until;
           ++round) {
        // Only this thread touches `abuse` until it is joined, so the vector needs no lock.
        for (auto& r : abuse) {
          if (done) break;
          if (r->PeerClosed()) {
            r = open();
          } else if (tc.kind == Kind::kSlowloris) {
            // One more byte per round, about every 200 ms, keeps the header in progress without
            // ever completing it.
            r->Send("X");
          }
        }
        usleep(200000);
      }
    });
    int ok = 0;
    for (int i = 0; i < 100; ++i) ok += Raw::HealthOK(port, 2) ? 1 : 0;
    // Set before joining; otherwise the join would wait until the thread has used up its rounds or
    // its 30 s.
    done = true;
    abuser.join();
    EXPECT_GE(ok, 99) << "requests of a normal client that succeeded, of 100";
    // The extra one allows for the normal client's last connection, which the server may not have
    // finished closing yet.
    EXPECT_LE(srv->active_connections(), cfg.Limits.MaxConnectionsPerClient + 1);
  }
}

TEST(ProbeServerTest, ServesManyClientsAtOnce) {
  auto srv = StartOrDie(TestConfig());
  ASSERT_TRUE(srv);
  Client c;
  std::atomic<int> good{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 32; ++i) {
    // The threads share one client and capture the locals by reference. That is sound because they
    // are all joined before the function ends. `r` and the bodies belong to each thread alone.
    ts.emplace_back([&] {
      Request d;
      d.URL = Base(*srv) + "/v1/download/5m";
      Response r;
      // `!` on the returned error means success. The byte count is compared too, because a 200
      // alone would not reveal a truncated body.
      bool ok = !c.Do(Bg(), d, &r) && r.StatusCode == 200 && r.BodyBytes == 5'000'000;
      Request u;
      u.Method = "POST";
      u.URL = Base(*srv) + "/v1/upload";
      u.BodyLength = 1'000'000;
      u.BodySource = [](char* buf, size_t len) -> int64_t {
        std::memset(buf, 1, len);
        return static_cast<int64_t>(len);
      };
      std::string body;
      u.OnBody = [&](std::string_view chunk) {
        body.append(chunk);
        return true;
      };
      // The upload runs only if the download succeeded, so `good` counts the threads for which
      // both worked.
      ok = ok && !c.Do(Bg(), u, &r) && body.find("\"receivedBytes\":1000000") != std::string::npos;
      if (ok) ++good;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(good.load(), 32);
}

TEST(ProbeServerTest, ShutdownFinishesRequestsInFlight) {
  auto srv = StartOrDie(TestConfig());
  ASSERT_TRUE(srv);
  // The variable has the same name as the namespace, yet `base::Error` below still compiles: a
  // name before `::` is looked up only among namespaces, types and templates.
  std::string base = Base(*srv);
  Client c(httpclient::Options{.SharedPool = false});
  std::atomic<bool> started{false};
  Response r;
  base::Error err;
  std::thread t([&] {
    Request req;
    req.URL = base + "/v1/download/10m";
    req.OnBody = [&](std::string_view) {
      // Set by the first piece of the body, so the main thread knows that the answer is being
      // streamed.
      started = true;
      usleep(500);  // a slow reader keeps the request in flight
      return true;
    };
    err = c.Do(Bg(), req, &r);
  });
  // Shutting down earlier might catch the request before it was accepted, and then there would be
  // nothing in flight to finish.
  ASSERT_TRUE(testutil::WaitFor([&] { return started.load(); }));
  srv->Shutdown();
  // The thread writes `r` and `err` without a lock, so they may be read only after the join.
  t.join();
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(r.BodyBytes, 10'000'000);
  // ResponseHead adds "Connection: close" only when the connection will not be kept. This header
  // was sent before the shutdown began, so the field is absent.
  EXPECT_EQ(r.Get("Connection"), std::nullopt);
  // The server object still exists and still knows its port; it is the listening socket that must
  // be gone.
  Raw after(srv->port());
  EXPECT_FALSE(after.connected()) << "no new connections after shutdown";
}

TEST(ProbeServerTest, ShutdownCutsRequestsThatOutlastTheDrainTimeout) {
  Config cfg = TestConfig();
  // Much shorter than the stuck download could ever take, so Shutdown has to give up on it.
  cfg.Limits.DrainTimeoutMS = 200;
  cfg.Limits.MinRateBytesPerSec = 0;  // only the drain timeout may end it
  cfg.Limits.RateWindowMS = 60'000;
  auto srv = StartOrDie(cfg);
  ASSERT_TRUE(srv);
  // With a 4096-byte buffer and nobody reading, the download stalls and remains in flight.
  Raw stuck(srv->port(), 4096);
  stuck.Send("GET /v1/download/50m HTTP/1.1\r\nHost: x\r\n\r\n");
  Raw idle(srv->port());
  WaitForConnections(*srv, 2);
  // Both must be accepted before the shutdown, or the idle connection might simply be refused.
  ASSERT_EQ(srv->active_connections(), 2);
  srv->Shutdown();  // returns although the download never finishes
  // Connections still open after the timeout end with the server.
  srv.reset();
  std::string got;
  EXPECT_TRUE(idle.ReadToClose(&got));
  EXPECT_EQ(got, "") << "a connection without a request is closed unanswered";
  // `got` is not checked again; only the total matters, which shows that the download was cut
  // short.
  EXPECT_TRUE(stuck.ReadToClose(&got));
  EXPECT_LT(stuck.total(), 50'000'000u);
}

TEST(ProbeServerTest, AccessLogHasOneLinePerRequest) {
  char tmpl[] = "/tmp/kv-probe-log-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  Config cfg = TestConfig();
  cfg.AccessLog = dir + "/access.log";
  auto srv = StartOrDie(cfg);
  ASSERT_TRUE(srv);
  Raw raw(srv->port());
  // The query string is there to show that the log records the request target in full.
  raw.Send("GET /v1/meta?from=test HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string got;
  ASSERT_TRUE(raw.ReadToClose(&got));
  // The log is read only after the server has shut down, so that the request's entry has been
  // written.
  srv->Shutdown();
  auto text = base::ReadFile(cfg.AccessLog);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 1) << text.value();
  for (const char* want : {"\"msg\":\"request\"", "\"remote\":\"127.0.0.1:", "\"tls\":false",
                           "\"method\":\"GET\"", "\"path\":\"/v1/meta?from=test\"",
                           "\"status\":200", "\"bytes_in\":0", "\"duration_ms\":"}) {
    EXPECT_NE(text->find(want), std::string::npos) << want << " in " << text.value();
  }
  // Length of the body: everything after the blank line, whose four characters are subtracted. An
  // 8-character "H\r\n\r\nabc" gives 8 - 1 - 4 = 3. This relies on the whole answer fitting into
  // the 4096 bytes that ReadToClose keeps.
  const size_t body = got.size() - got.find("\r\n\r\n") - 4;
  // The log counts the body without its header. The comma in the search text keeps a count of 38
  // from matching 380.
  EXPECT_NE(text->find("\"bytes_out\":" + std::to_string(body) + ","), std::string::npos)
      << text.value();
  std::system(("rm -rf " + dir).c_str());
}

// The exact header block: peers may match the status line's text.
TEST(ProbeResponseTest, HeadIsByteExact) {
  // The last argument is keep-alive: false adds "Connection: close", while true adds nothing,
  // since HTTP/1.1 connections persist by default.
  EXPECT_EQ(ResponseHead(413, 38, kJSONType, "", false),
            "HTTP/1.1 413 Payload Too Large\r\nServer: kestrovan-probe/1.0.0\r\n"
            "Content-Type: application/json\r\nContent-Length: 38\r\nCache-Control: no-store\r\n"
            "Connection: close\r\n\r\n");
  // Extra header lines come after the fixed ones and bring their own line ends, so the closing
  // blank line still follows directly.
  EXPECT_EQ(ResponseHead(200, 5'000'000, kOctetStreamType, "X-A: 1\r\n", true),
            "HTTP/1.1 200 OK\r\nServer: kestrovan-probe/1.0.0\r\n"
            "Content-Type: application/octet-stream\r\nContent-Length: 5000000\r\n"
            "Cache-Control: no-store\r\nX-A: 1\r\n\r\n");
  struct Case {
    int status;
    const char* line;
  } cases[] = {{200, "HTTP/1.1 200 OK\r\n"},
               {400, "HTTP/1.1 400 Bad Request\r\n"},
               {404, "HTTP/1.1 404 Not Found\r\n"},
               {405, "HTTP/1.1 405 Method Not Allowed\r\n"},
               {411, "HTTP/1.1 411 Length Required\r\n"},
               {413, "HTTP/1.1 413 Payload Too Large\r\n"},
               {431, "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
               {503, "HTTP/1.1 503 Service Unavailable\r\n"},
               {599, "HTTP/1.1 599 Unknown\r\n"}};
  for (const auto& tc : cases) {
    // Only the status line is compared here. A status without a known text, such as 599, still
    // gives a well-formed line.
    EXPECT_EQ(ResponseHead(tc.status, 0, kJSONType, "", true).rfind(tc.line, 0), 0u) << tc.status;
  }
}

TEST(ProbeHandlersTest, DecideTheAnswerFromTheHeader) {
  // A bare state with no running server is enough, since Handle only looks at the header and the
  // state.
  ServerState st;
  st.config = TestConfig();
  // A small limit lets the table test both sides of it, with 1000 accepted and 1001 refused.
  st.config.MaxUploadBytes = 1000;
  using K = Answer::Kind;
  struct Case {
    const char* name;
    // The values follow the order of the fields: method, target, chunked, length, keep-alive. An
    // empty `{}` as the length means that no Content-Length was sent, which for an upload differs
    // from 0: the first gives 411, the second is accepted as an upload of nothing.
    RequestHead req;
    bool maintenance;
    K kind;
    int status;  // for kSmall
    int64_t length;
    bool keep_alive, head_only, unread_body;
    std::string extra_headers, body_has;
  } cases[] = {
      {"health",
       {"GET", "/v1/health", false, {}, true},
       false,
       K::kSmall,
       200,
       0,
       true,
       false,
       false,
       "",
       "\"status\":\"ok\""},
      {"health in maintenance",
       {"GET", "/v1/health", false, {}, true},
       true,
       K::kSmall,
       503,
       0,
       true,
       false,
       false,
       "Retry-After: 60\r\n",
       "\"status\":\"maintenance\""},
      {"connection: close",
       {"GET", "/v1/meta", false, {}, false},
       false,
       K::kSmall,
       200,
       0,
       false,
       false,
       false,
       "",
       "\"probeId\":\"za-jnb-1\""},
      {"a body nobody reads",
       {"GET", "/v1/capabilities", false, 10, true},
       false,
       K::kSmall,
       200,
       0,
       false,
       false,
       true,
       "",
       "\"maxUploadBytes\":1000"},
      {"wrong method",
       {"POST", "/v1/health", false, {}, true},
       false,
       K::kSmall,
       405,
       0,
       true,
       false,
       false,
       "Allow: GET, HEAD\r\n",
       "{\"error\":\"method not allowed\"}"},
      {"unknown path",
       {"GET", "/v1/nothing", true, {}, true},
       false,
       K::kSmall,
       404,
       0,
       false,
       false,
       true,
       "",
       "{\"error\":\"not found\"}"},
      {"HEAD download",
       {"HEAD", "/v1/download/1m", false, {}, true},
       false,
       K::kDownload,
       200,
       1'000'000,
       true,
       true,
       false,
       "",
       ""},
      {"upload",
       {"POST", "/v1/upload", false, 1000, true},
       false,
       K::kUpload,
       0,
       1000,
       true,
       false,
       false,
       "",
       ""},
      {"upload of nothing",
       {"POST", "/v1/upload", false, 0, true},
       false,
       K::kUpload,
       0,
       0,
       true,
       false,
       false,
       "",
       ""},
      {"upload without a length",
       {"POST", "/v1/upload", false, {}, true},
       false,
       K::kSmall,
       411,
       0,
       false,
       false,
       true,
       "",
       "{\"error\":\"Content-Length required\"}"},
      {"chunked upload",
       {"POST", "/v1/upload", true, {}, true},
       false,
       K::kSmall,
       411,
       0,
       false,
       false,
       true,
       "",
       "{\"error\":\"Content-Length required\"}"},
      {"oversized upload",
       {"POST", "/v1/upload", false, 1001, true},
       false,
       K::kSmall,
       413,
       0,
       false,
       false,
       true,
       "",
       "{\"error\":\"upload exceeds 1000 bytes\"}"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The state is shared by all cases, so the flag is set anew each time and cannot leak from one
    // case into the next.
    st.maintenance = tc.maintenance;
    Answer a = Handle(tc.req, st);
    EXPECT_EQ(a.kind, tc.kind);
    // An upload has no status yet, and a small answer has no length, so each is compared only
    // where it carries meaning.
    if (tc.kind != K::kUpload) EXPECT_EQ(a.status, tc.status);
    if (tc.kind != K::kSmall) EXPECT_EQ(a.length, tc.length);
    EXPECT_EQ(a.keep_alive, tc.keep_alive);
    EXPECT_EQ(a.head_only, tc.head_only);
    EXPECT_EQ(a.unread_body, tc.unread_body);
    EXPECT_EQ(a.extra_headers, tc.extra_headers);
    EXPECT_NE(a.body.find(tc.body_has), std::string::npos) << a.body;
  }
}

TEST(ProbeRateGuardTest, JudgesWholeWindows) {
  Limits l;
  l.RateWindowMS = 1000;
  l.MinRateBytesPerSec = 1000;
  using std::chrono::milliseconds;
  // The times are passed in, so the test jumps through nine seconds without sleeping.
  const RateGuard::Clock::time_point t0{};
  RateGuard g;
  g.Start(t0);
  EXPECT_TRUE(g.Add(10, l, t0 + milliseconds(500))) << "a window still open is not judged";
  // The window now holds 10 + 990 = 1000 bytes in exactly one second. Meeting the minimum is
  // enough.
  EXPECT_TRUE(g.Add(990, l, t0 + milliseconds(1000))) << "1000 bytes in 1 s";
  // Judging a window starts the next one from zero, so only these 999 bytes count, one too few.
  EXPECT_FALSE(g.Add(999, l, t0 + milliseconds(2000))) << "999 bytes in the next second";
  // The window started at 2 s, also after the failed one, and is judged by its real length: three
  // seconds at 1000 bytes per second require 3000.
  EXPECT_TRUE(g.Add(3000, l, t0 + milliseconds(5000))) << "3000 bytes in 3 s";
  l.MinRateBytesPerSec = 0;
  EXPECT_TRUE(g.Add(0, l, t0 + milliseconds(9000))) << "no minimum";
}

// Gives each TLS test its own directory with a fresh certificate and key. It needs the openssl
// command-line tool.
class TLSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv-probe-tls-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
        "-days 2 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 "
        "-keyout " +
        dir_ + "/key.pem -out " + dir_ + "/cert.pem 2>/dev/null";
    // A fatal failure in SetUp keeps the test body from running, so a missing tool shows up here
    // and not as a TLS error later.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string dir_;
};

TEST_F(TLSTest, ServesHttpsAndClientsVerifyThePeer) {
  Config cfg = TestConfig();
  cfg.TLS.Cert = dir_ + "/cert.pem";
  cfg.TLS.Key = dir_ + "/key.pem";
  auto srv = StartOrDie(cfg);
  ASSERT_TRUE(srv);
  std::string url = "https://" + srv->address() + "/v1/health";

  // The self-signed certificate is its own root, so naming it as the CA file makes verification
  // succeed.
  Client trusting(httpclient::Options{.SharedPool = false, .CAFile = dir_ + "/cert.pem"});
  Response r;
  std::string body;
  ASSERT_FALSE(trusting.Get(Bg(), url, &r, &body, 1 << 20));
  EXPECT_EQ(r.StatusCode, 200);
  EXPECT_EQ(r.Proto, "HTTP/1.1") << "h2 is offered but this server speaks HTTP/1.1";
  // A handshake time above zero shows that this request really opened a TLS connection.
  EXPECT_GT(r.Timing.TLSHandshake.count(), 0);
  // The body is limited to 10 bytes of a 10 MB download. The client reports no error but stops
  // reading, which leaves the rest of the body on the connection.
  base::Error cut =
      trusting.Get(Bg(), "https://" + srv->address() + "/v1/download/10m", &r, &body, 10);
  ASSERT_FALSE(cut) << cut.message();
  ASSERT_FALSE(trusting.Get(Bg(), url, &r, &body, 1 << 20));
  // The remains of the cut-off body would be read as the next answer, so that connection cannot be
  // used again. The request after this one shows that reuse works once a body has been read
  // completely.
  EXPECT_FALSE(r.Timing.Reused()) << "a body cut off drops its connection";
  ASSERT_FALSE(trusting.Get(Bg(), url, &r, &body, 1 << 20));
  EXPECT_TRUE(r.Timing.Reused());

  // No CA file is given here, so nothing vouches for the self-signed certificate and the handshake
  // must fail.
  Client strict(httpclient::Options{.SharedPool = false});
  base::Error err = strict.Get(Bg(), url, &r, &body, 1 << 20);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("tls: certificate verification failed"), std::string::npos)
      << err.message();

  // A key that does not match the certificate is a start-up error.
  Config bad = cfg;
  // A well-formed key on the same curve, so the mismatch with the certificate is the only reason
  // left to refuse it.
  std::string other = dir_ + "/other.pem";
  ASSERT_EQ(std::system(("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                         other + " 2>/dev/null")
                            .c_str()),
            0);
  bad.TLS.Key = other;
  auto started = Server::Start(bad);
  ASSERT_FALSE(started.ok());
  // The message starts with the configuration key and the path, which tells the operator what to
  // correct.
  EXPECT_EQ(started.error().message().rfind("tls.key " + other + ": ", 0), 0u)
      << started.error().message();
}

TEST(ProbeConfigTest, ErrorsNameTheKey) {
  struct Case {
    std::string json;
    // Compared as a prefix, so an entry may stop before the part of a message that is not worth
    // fixing in a test.
    std::string error;  // empty: valid
  };
  // Each faulty entry breaks one rule. Positions in lists count from zero: in [100000,2000000] the
  // bad size is entry 1.
  Case cases[] = {
      {R"({"identity":{"probeId":"p1"}})", ""},
      {R"({"identity":{"probeId":"p1","enabled":"yes"}})",
       "cannot decode string into field identity.enabled (boolean expected)"},
      {R"({"identity":{"probeID":"p1"},"maxUploadByte":5})",
       "maxUploadByte: unknown key (expected one of: identity, apiVersion, tests, httpVersions, "
       "downloadSizes, maxUploadBytes, listen, tls, maintenance, maintenanceFile, accessLog, "
       "threads, limits)"},
      {R"({"identity":{"probeId":"p1","town":"x"}})", "identity.town: unknown key"},
      {R"({"identity":{"displayName":"x"}})", "identity.probeId: required"},
      {R"({"identity":{"probeId":"p1"},"downloadSizes":[100000,2000000]})",
       "downloadSizes: entry 1 is 2000000 (expected one of 100000"},
      {R"({"identity":{"probeId":"p1"},"listen":"8080"})", "listen: \"8080\": expected HOST:PORT"},
      {R"({"identity":{"probeId":"p1"},"listen":"0.0.0.0:99999"})",
       "listen: \"0.0.0.0:99999\": port"},
      {R"({"identity":{"probeId":"p1"},"tls":{"cert":"/c.pem"}})", "tls.key: tls.cert and tls.key"},
      {R"({"identity":{"probeId":"p1"},"limits":{"idleTimeoutMs":0}})",
       "limits.idleTimeoutMs: must be a positive integer, got 0"},
      {R"({"identity":{"probeId":"p1"},)", "invalid JSON"},
  };
  for (const auto& tc : cases) {
    auto c = ParseConfig(tc.json);
    if (tc.error.empty()) {
      EXPECT_TRUE(c.ok()) << tc.json << ": " << c.error().message();
    } else {
      // Fatal, because the next line reads the error, which a valid configuration does not have.
      ASSERT_FALSE(c.ok()) << tc.json;
      EXPECT_EQ(c.error().message().rfind(tc.error, 0), 0u) << c.error().message();
    }
  }
  // Only the required key is given, so the values checked here are the defaults.
  auto defaults = ParseConfig(R"({"identity":{"probeId":"p1"}})");
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->APIVersion, "v1");
  EXPECT_EQ(defaults->DownloadSizes.size(), 6u);
}

TEST(ProbeConfigTest, ShippedExampleLoads) {
  // The directory comes from the build as a string macro. Since unknown keys are errors, renaming
  // a key in the parser without updating the example makes this test fail.
  auto c = LoadConfig(std::string(KV_PROBE_SOURCE_DIR) + "/probe.example.json");
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_FALSE(c->Identity.ProbeID.empty());
}

// The program itself: start-up errors, serving, and a clean stop on SIGTERM.
TEST(ProbeBinaryTest, StartsServesAndStopsOnSigterm) {
  char tmpl[] = "/tmp/kv-probe-bin-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string bad = dir + "/bad.json", good = dir + "/good.json", err_path = dir + "/stderr";
  // `enabled` is a number where a boolean is required, so the file is valid JSON but not a valid
  // configuration.
  ASSERT_FALSE(base::WriteFileAtomic(bad, R"({"identity":{"probeId":"p","enabled":1}})", 0644));
  ASSERT_FALSE(
      base::WriteFileAtomic(good, R"({"identity":{"probeId":"bin-1","enabled":true}})", 0644));

  std::string cmd = std::string(KV_PROBE_BINARY) + " --config " + bad + " 2>" + err_path;
  int rc = std::system(cmd.c_str());
  // std::system returns a wait status, from which the macro extracts the exit status; 2 stands for
  // a bad configuration.
  EXPECT_EQ(WEXITSTATUS(rc), 2);
  auto text = base::ReadFile(err_path);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("config " + bad + ": cannot decode number into field identity.enabled"),
            std::string::npos)
      << text.value();

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child's stderr goes to the same file, and opening it with "w" drops the message left by
    // the first run.
    FILE* f = std::freopen(err_path.c_str(), "w", stderr);
    (void)f;
    // The path of the program is given twice: as the file to run and as its argv[0]. Port 0 avoids
    // clashes with other processes, so the real port has to be read from the start-up line.
    execl(KV_PROBE_BINARY, KV_PROBE_BINARY, "--config", good.c_str(), "--listen", "127.0.0.1:0",
          static_cast<char*>(nullptr));
    // Reached only if execl failed. _exit skips the exit handlers and the buffered output that the
    // child inherited from the test program; the shell uses 127 too when a command cannot be run.
    _exit(127);
  }
  std::string address;
  testutil::WaitFor([&] {
    auto t = base::ReadFile(err_path);
    if (!t.ok()) return false;
    auto at = t->find("listening on ");
    if (at == std::string::npos) return false;
    auto end = t->find(' ', at + 13);
    if (end != std::string::npos) address = t->substr(at + 13, end - at - 13);
    return !address.empty();
  });
  ASSERT_FALSE(address.empty());
  Client c;
  Response r;
  std::string body;
  ASSERT_FALSE(c.Get(Bg(), "http://" + address + "/v1/health", &r, &body, 4096));
  EXPECT_NE(body.find("\"probeId\":\"bin-1\""), std::string::npos);
  kill(pid, SIGUSR1);
  // The signal is handled at some later moment, so health is asked up to 100 times, 10 ms apart,
  // until it reports maintenance.
  for (int i = 0; i < 100; ++i) {
    ASSERT_FALSE(c.Get(Bg(), "http://" + address + "/v1/health", &r, &body, 4096));
    if (r.StatusCode == 503) break;
    usleep(10000);
  }
  EXPECT_EQ(r.StatusCode, 503);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // Tells a normal return from main apart from death by the signal itself, for which the exit
  // status would mean nothing.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace kestrovan::probe
